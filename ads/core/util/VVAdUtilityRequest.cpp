/*
 * Builds and parses query strings, assembles the user agent and reads the device's identifiers.
 * createQueryStringFromParameters flattens a map and leaves the escaping to
 * createQueryParameterFromKey, while parseQueryString goes the other way. The user agent is shared
 * by the whole process: currentUserAgent starts computeUserAgent once, on the main thread, and
 * returns whatever has been stored so far. testHashForSelf depends on getAdvertiserID, which in
 * turn depends on the tracking setting.
 */
#include <mutex>

#include "ads/core/util/VVAdDictionary.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVDevice.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/Pasteboard.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/ui/WebView.h"

namespace {

struct UserAgent {
  platform::OnceFlag once;
  std::mutex mutex;
  std::optional<std::string> value;
};

// The state is allocated once and not deleted, so it stays valid for threads still running while
// static objects are destroyed at exit.
UserAgent& userAgent() {
  static auto* state = new UserAgent;
  return *state;
}

std::string bundleText(const platform::Value& value) {
  if (value.isNull()) return "(null)";
  return value.description();
}

// Has to run on the main thread, which currentUserAgent arranges, since it creates a web view to
// ask for the browser's own agent. The lock is taken just for the final store, so readers do not
// wait on the JavaScript and see either no value or a complete one.
void computeUserAgent() {
  auto webView = std::make_shared<platform::ui::WebView>();
  webView->setHidden(true);
  std::string base = webView->stringByEvaluatingJavaScript("navigator.userAgent");
  auto bundle = platform::Bundle::mainBundle();
  const auto& info = bundle->infoDictionary();
  // The device fields and the locale pass through cleanUAStr because '/' and ';' separate names,
  // values and fields in this string.
  std::string agent = base + " [VVAN/AdNetworkForiOS;VVDV/" +
                      VVAdUtility::cleanUAStr(VVDevice::machine().value_or("(null)")) +
                      ";VVMD/" + VVAdUtility::cleanUAStr(VVDevice::model()) +
                      ";VVSN/" + VVAdUtility::cleanUAStr(VVDevice::systemName()) +
                      ";VVSV/" + VVAdUtility::cleanUAStr(VVDevice::systemVersion()) +
                      ";VVLC/" + VVAdUtility::cleanUAStr(VVAdUtility::currentLocale()) +
                      ";VVAB/" + bundleText(info["CFBundleIdentifier"]) +
                      ";VVAV/" + bundleText(info["CFBundleShortVersionString"]) +
                      ";VVBV/" + bundleText(info["CFBundleVersion"]) + "]";
  auto& state = userAgent();
  std::lock_guard lock(state.mutex);
  state.value = std::move(agent);
}

}  // namespace

// A list becomes one "key[]" pair per element, so K with a and b gives K%5B%5D=a&K%5B%5D=b, and an
// empty list gives nothing. Anything other than a map yields an empty string. Testing the query
// for emptiness is enough to place the &, because every pair holds at least an "=".
std::string VVAdUtility::createQueryStringFromParameters(const platform::Value& parameters) {
  std::string query;
  const auto* map = parameters.asMap();
  if (!map) return query;
  auto append = [&query](std::string_view key, const platform::Value& value) {
    if (!query.empty()) query += '&';
    query += createQueryParameterFromKey(key, value);
  };
  for (const auto& [key, value] : *map) {
    if (const auto* list = value.asList()) {
      for (const auto& element : *list) append(key + "[]", element);
    } else {
      append(key, value);
    }
  }
  return query;
}

// Key and value are both escaped down to the unreserved characters, so separators inside the data
// cannot split a pair: x&y=z becomes x%26y%3Dz.
std::string VVAdUtility::createQueryParameterFromKey(std::string_view key,
                                                     const platform::Value& object) {
  const auto& strict = platform::URLCharacterSet::unreserved();
  return platform::PercentEncoding::encode(key, strict) + "=" +
         platform::PercentEncoding::encode(object.description(), strict);
}

// Returns nothing without a URL or query, but an empty map when no piece qualifies. Pieces need
// exactly one '=', so a=1&c&d=e=f&a=2 gives just a=2. Values are form-decoded; keys stay as
// written.
std::optional<platform::Value> VVAdUtility::parseQueryString(
    const std::optional<platform::URL>& url) {
  if (!url) return std::nullopt;
  auto query = url->query();
  if (!query) return std::nullopt;
  platform::Value::Map arguments;
  std::size_t start = 0;
  // The last piece sets end to the query's size, so start becomes size + 1 and the loop stops. An
  // empty query or a trailing & makes one pass over an empty piece, which has no '=' and is
  // skipped.
  while (start <= query->size()) {
    auto end = query->find('&', start);
    if (end == std::string::npos) end = query->size();
    std::string_view piece(query->data() + start, end - start);
    auto equals = piece.find('=');
    if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
      // A repeated key keeps its last value; a value that is not UTF-8 drops its pair.
      if (auto value = platform::PercentEncoding::decodeForm(piece.substr(equals + 1))) {
        arguments.set(std::string(piece.substr(0, equals)), std::move(*value));
      }
    }
    start = end + 1;
  }
  return platform::Value(std::move(arguments));
}

// Uses a looser set than createQueryParameterFromKey: & stays as it is, while a space or # is
// escaped.
std::optional<std::string> VVAdUtility::urlEncode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return platform::PercentEncoding::encode(*text, platform::URLCharacterSet::uriAllowed());
}

// Form decoding turns + into a space; bytes that are not UTF-8 give no value.
std::optional<std::string> VVAdUtility::urlDecode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return platform::PercentEncoding::decodeForm(*text);
}

// On the main thread the first call computes the agent before returning. Elsewhere it queues the
// work on the main thread and does not wait, so callers must expect no value until the main run
// loop has run it.
std::optional<std::string> VVAdUtility::currentUserAgent() {
  auto& state = userAgent();
  platform::dispatchOnce(state.once, [] {
    if (platform::RunLoop::isMainThread()) {
      computeUserAgent();
    } else {
      platform::dispatchMain(computeUserAgent);
    }
  });
  std::lock_guard lock(state.mutex);
  return state.value;
}

std::string VVAdUtility::cleanUAStr(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == ';') c = '-';
  }
  return text;
}

std::string VVAdUtility::currentLocale() {
  auto languages = platform::DeviceFacts::shared().preferredLanguages();
  return languages.empty() || languages.front().empty() ? "en" : languages.front();
}

bool VVAdUtility::isTrackingEnabled() {
  return platform::DeviceFacts::shared().isAdvertisingTrackingEnabled();
}

// An empty string stands for both tracking switched off and no identifier available, and
// testHashForSelf then hashes that empty string.
std::string VVAdUtility::getAdvertiserID() {
  if (!isTrackingEnabled()) return "";
  return platform::DeviceFacts::shared().advertisingIdentifier().value_or("");
}

std::string VVAdUtility::getAttributionID() {
  // Passing false looks the pasteboard up without creating it, so reading leaves no empty one
  // behind.
  auto pasteboard = platform::Pasteboard::withName("vv_app_attribution", false);
  if (!pasteboard) return "";
  return pasteboard->string().value_or("");
}

std::string VVAdUtility::testHashForAdvertiserID(std::string_view advertiserID) {
  return platform::Digest::sha1Hex(advertiserID);
}

std::string VVAdUtility::testHashForSelf() { return testHashForAdvertiserID(getAdvertiserID()); }

std::vector<std::string> VVAdUtility::mimeTypePriorityList() {
  return {"application/x-mpegURL", "application/vnd.apple.mpegURL", "video/mp4", "video/3gpp"};
}
