/*
 * Chooses the server the app talks to and finds out whether the store has a newer version. A
 * server URL saved in the user defaults wins if it is a usable web URL; otherwise the built-in one
 * applies. The store lookup feeds its version through setActualVersion into compareVersions and
 * keeps the store link.
 */
#include "app/api/ZVAppConfig.h"

#include "app/api/ZVServiceSettings.h"
#include "platform/app/Bundle.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/URL.h"
#include "platform/net/HTTPSessionManager.h"

namespace {

// The next dotted component's digits without leading zeros; advances past the component.
std::string_view nextComponent(std::string_view& text) {
  // Text after the digits is dropped up to the next dot: "3b.2" yields "3" and leaves "2". A
  // component of zeros, or without leading digits, yields an empty view.
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string_view digits = text.substr(0, end);
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  std::size_t dot = text.find('.', end);
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  return digits;
}

bool isWebURL(const std::string& text) {
  auto url = platform::URL::fromString(text);
  if (!url || !url->host() || url->host()->empty()) return false;
  auto scheme = url->scheme().value_or("");
  return scheme == "https" || scheme == "http";
}

}  // namespace

std::optional<std::string> ZVAppConfig::choosenDebugURL() {
  // Only a value that was found is kept; while there is none, each call asks the defaults again.
  if (!choosenDebugURL_)
    choosenDebugURL_ =
        platform::UserDefaults::standardUserDefaults()->stringForKey(kServerURLDefaultsKey);
  return choosenDebugURL_;
}

void ZVAppConfig::setChoosenDebugURL(const std::optional<std::string>& url) {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setObject(url ? platform::Value(*url) : platform::Value(), kServerURLDefaultsKey);
  defaults->synchronize();
  choosenDebugURL_ = url;
}

std::string ZVAppConfig::serverURL() {
  // Reads the defaults directly, not the cached choosenDebugURL_.
  auto chosen = platform::UserDefaults::standardUserDefaults()->stringForKey(kServerURLDefaultsKey);
  if (chosen && isWebURL(*chosen)) {
    std::string url = *chosen;
    // Callers append relative paths such as "api/v2/", so the slash must be there. back() has a
    // character to read, because isWebURL requires a host.
    if (url.back() != '/') url += '/';
    return url;
  }
  return ZVServiceSettings::defaultServerURL();
}

std::string ZVAppConfig::apiV2BaseURL() { return serverURL() + "api/v2/"; }

// Compares digit strings, so long numbers cannot overflow. Without leading zeros the longer string
// is the larger number: in "1.10" against "1.9", "10" beats "9". A missing component counts as
// zero, so "1.0" equals "1".
int ZVAppConfig::compareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    std::string_view x = nextComponent(a), y = nextComponent(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

void ZVAppConfig::setActualVersion(const std::optional<std::string>& storeVersion) {
  if (!storeVersion) return;
  const std::string local = platform::Bundle::mainBundle()->shortVersionString();
  // Only ever sets the flag; an equal or older store version leaves it as it was.
  if (compareVersions(local, *storeVersion) < 0) isNewVersionAvailable_ = true;
}

void ZVAppConfig::checkNewestVersion(std::function<void()> completion) {
  const std::string bundleID = platform::Bundle::mainBundle()->bundleIdentifier();
  // Lets the callbacks notice that this object is gone, as they hold only a plain pointer to it.
  std::weak_ptr<int> alive = alive_;
  auto finish = [completion] {
    if (completion) completion();
  };
  // The reply is fetched and parsed off the main queue; only the result comes back to it.
  std::make_shared<platform::net::HTTPSessionManager>(
      std::nullopt, ZVServiceSettings::replySessionConfiguration())
      ->GET(
          ZVServiceSettings::storeLookupURL(), platform::Value::map({{"bundleId", bundleID}}),
          nullptr,
          [this, alive, finish](auto*, const platform::Value& reply) {
            // Must come before any use of members. The completion is not called either in that
            // case.
            if (alive.expired()) return;
            const platform::Value& first = reply["results"][0];
            // Without a usable first result the version flag and the link keep their values, but
            // the completion still runs.
            if (reply["resultCount"].intOr(0) > 0 && first.isMap()) {
              setActualVersion(first["version"].string() ? std::optional(*first["version"].string())
                                                         : std::nullopt);
              // Each "&uo=4", five characters long, is cut out of the link. A result without a
              // link stores an empty one.
              std::string link = first["trackViewUrl"].stringOr("");
              for (auto at = link.find("&uo=4"); at != std::string::npos; at = link.find("&uo=4"))
                link.erase(at, 5);
              appiTunesLink_ = link;
            }
            finish();
          },
          [alive, finish](auto*, const platform::Error&) {
            // A failed lookup changes nothing and reports no error; the caller only learns that
            // the check is over.
            if (!alive.expired()) finish();
          });
}
