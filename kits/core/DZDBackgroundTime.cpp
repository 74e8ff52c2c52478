/*
 * Holds a background task open for as long as the returned pointer lives. The constructor begins
 * the task, and either the expiry handler or the destructor ends it. A closed application yields
 * null, whereas a null application yields a holder that holds nothing.
 */
#include "kits/core/DZDBackgroundTime.h"

#include <atomic>

namespace {

class BackgroundTime {
 public:
  BackgroundTime(const std::string& name, const std::shared_ptr<platform::Application>& application)
      : application_(application) {
    if (!application) return;
    // The handler captures the shared identifier and a weak application, not this object, so it
    // may run after the holder is gone.
    auto identifier = identifier_;
    std::weak_ptr<platform::Application> weak = application;
    auto begun = application->beginBackgroundTaskUnlessClosed(
        name, [identifier, weak] { end(*identifier, weak); });
    closed_ = !begun;
    if (begun) identifier_->store(*begun);
  }
  bool closed() const { return closed_; }
  ~BackgroundTime() { end(*identifier_, application_); }
  BackgroundTime(const BackgroundTime&) = delete;
  BackgroundTime& operator=(const BackgroundTime&) = delete;

 private:
  using Identifier = std::atomic<platform::BackgroundTaskIdentifier>;
  static void end(Identifier& identifier, const std::weak_ptr<platform::Application>& weak) {
    // The exchange lets one caller take the identifier; the other finds the invalid value and does
    // not end the task twice.
    const auto taken = identifier.exchange(platform::kBackgroundTaskInvalid);
    if (auto application = weak.lock(); application && taken != platform::kBackgroundTaskInvalid)
      application->endBackgroundTask(taken);
  }
  std::weak_ptr<platform::Application> application_;
  bool closed_ = false;
  std::shared_ptr<Identifier> identifier_ =
      std::make_shared<Identifier>(platform::kBackgroundTaskInvalid);
};

}  // namespace

std::shared_ptr<void> DZDHoldBackgroundTime(
    const std::string& name, const std::shared_ptr<platform::Application>& application) {
  auto held = std::make_shared<BackgroundTime>(name, application);
  if (held->closed()) return nullptr;
  return held;
}
