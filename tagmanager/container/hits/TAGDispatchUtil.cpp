/*
 * Provides the single thread that serialises the hit work, a queue view of it, the paths of store
 * files and the user agent text. The thread and the queue are made on first use and deliberately
 * leaked, so they outlast static destruction. Blocks given to background() run inline on the hit
 * thread, while tasks given to the queue are queued even there. The user agent is put together
 * from device facts by helpers that take plain values.
 */
#include "tagmanager/container/hits/TAGDispatchUtil.h"

#include <algorithm>
#include <cctype>

#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/home/Sandbox.h"

namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 may have as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Tasks go to the hit thread's run loop; delayed ones are timed on the Clock.
class HitThreadQueue : public platform::DispatchQueue {
 public:
  HitThreadQueue() : DispatchQueue("TAGThread") {}
  void async(Task task) override { TAGDispatchUtil::thread().perform(std::move(task)); }
  // The queue's own address is the key of the delayed request, so cancelling requests under
  // another key leaves it alone.
  void after(double seconds, Task task) override {
    TAGDispatchUtil::thread().runLoop().performAfterDelay(this, seconds, std::move(task));
  }
  bool isCurrent() const override { return TAGDispatchUtil::thread().isCurrent(); }
};

}  // namespace

platform::Thread& TAGDispatchUtil::thread() {
  // Never destroyed: hits may still be queued there while the process exits.
  static platform::Thread* thread = [] {
    auto* made = new platform::Thread("TAGThread");
    // The records of hits the server took are written here: an interrupt that waits for them
    // runs on another thread.
    made->perform([] { platform::PendingRecords::keepInterruptsOffThisThread(); });
    // The task above is queued before anyone else can get the thread, so it runs ahead of all
    // other work.
    return made;
  }();
  return *thread;
}

platform::QueuePtr TAGDispatchUtil::queue() {
  static platform::QueuePtr* queue = new platform::QueuePtr(std::make_shared<HitThreadQueue>());
  return *queue;
}

// Waiting on the hit thread for a block queued behind the running one would never end, hence the
// inline run. It also means a nested block overtakes those already queued.
void TAGDispatchUtil::background(std::function<void()> block, bool wait) {
  auto& hitThread = thread();
  if (hitThread.isCurrent()) {
    block();
    return;
  }
  hitThread.perform(std::move(block), wait);
}

std::optional<std::string> TAGDispatchUtil::databaseFullPath(std::string_view fileName) {
  auto path = platform::Sandbox::file(platform::SandboxFolder::Library, fileName);
  if (!path) return std::nullopt;
  return path.value();
}

std::optional<platform::URL> TAGDispatchUtil::databaseFullURL(std::string_view fileName) {
  auto path = databaseFullPath(fileName);
  if (!path) return std::nullopt;
  return platform::URL::fileURLWithPath(*path);
}

std::string TAGDispatchUtil::userAgentString() {
  auto& device = platform::DeviceFacts::shared();
  return userAgentStringWithProduct(
      "TagManager", "3.12", device.model(), device.systemName(), device.systemVersion(),
      systemLanguageFromLanguages(device.preferredLanguages()),
      systemCountryFromLocale(platform::Locale(device.localeIdentifier())));
}

// With model "iPhone", system "iPhone OS" "9.0", language "en" and no country, the end reads
// "(iPhone; U; CPU iPhone OS 9.0 like Mac OS X; en-(null))".
std::string TAGDispatchUtil::userAgentStringWithProduct(
    std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    const std::optional<std::string>& systemCountry) {
  std::string agent;
  agent.append(product).append("/").append(version).append(" (").append(deviceModel);
  agent.append("; U; CPU ").append(systemName).append(" ").append(systemVersion);
  agent.append(" like Mac OS X; ").append(systemLanguage).append("-");
  agent.append(systemCountry.value_or("(null)")).append(")");
  return agent;
}

// A region within the language tag is kept: "en-GB" gives "en-gb".
std::string TAGDispatchUtil::systemLanguageFromLanguages(
    const std::vector<std::string>& languages) {
  return languages.empty() ? "en" : lower(languages.front());
}

std::optional<std::string> TAGDispatchUtil::systemCountryFromLocale(
    const platform::Locale& locale) {
  std::string country = locale.countryCode();
  if (country.empty()) return std::nullopt;
  return lower(std::move(country));
}
