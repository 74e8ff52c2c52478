/*
 * Decides whether an incoming URL is one of the messenger's and, if so, turns it into the current
 * messenger context. recognizedExtras does the whole test, from the calling application and the
 * scheme to the JSON in the query; canOpenURL and openURL both rest on it. openURL then builds the
 * context that fits, stores it in VVSDKMessengerApplicationStateManager, and only afterwards tells
 * the delegate, so a delegate that shares at once can answer with that context.
 */
#include "messenger/VVSDKMessengerURLHandler.h"

#include <algorithm>

#include "messenger/VVSDKMessengerApplicationStateManager.h"
#include "messenger/VVSDKMessengerSharer.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PercentEncoding.h"

using platform::Value;

namespace {

constexpr const char* kReplyContext = "messenger-share-reply";
constexpr const char* kOpenFromComposerContext = "messenger-share-open-from-composer";
constexpr const char* kCancelContext = "messenger-share-cancel";

// The truth value the platform reads from a number or a text: a number is true when not zero;
// a text when, after blanks, a sign and zeros, it starts with "Y", "y", "T", "t" or a digit 1-9.
// Anything else is false.
bool truthValue(const Value& value) {
  if (auto b = value.boolean()) return *b;
  const std::string* text = value.string();
  if (!text) return false;
  std::size_t i = text->find_first_not_of(" \t\n\r");
  if (i == std::string::npos) return false;
  // Only one sign is skipped. "-007" is true because of its 7, while "0", "+" and "no" end up
  // false.
  if ((*text)[i] == '+' || (*text)[i] == '-') ++i;
  while (i < text->size() && (*text)[i] == '0') ++i;
  return i < text->size() &&
         std::string_view("YyTt123456789").find((*text)[i]) != std::string::npos;
}

std::optional<std::string> stringMember(const Value& extras, const char* key) {
  if (const std::string* text = extras[key].string()) return *text;
  return std::nullopt;
}

// The pieces of "other_user_app_scoped_ids" split at ",", untrimmed.
std::set<std::string> userIDs(const Value& extras) {
  std::set<std::string> ids;
  auto text = stringMember(extras, "other_user_app_scoped_ids");
  if (!text) return ids;
  std::string_view rest = *text;
  while (true) {
    auto comma = rest.find(',');
    // At the last piece comma is npos and substr takes all that is left. The set merges repeats
    // and blanks stay: "1, 2,1" gives "1" and " 2".
    ids.emplace(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return ids;
}

// Hands the pointer back with its concrete type, by which the compiler picks the delegate overload
// for reply, composer or cancel.
template <class Context>
std::shared_ptr<const Context> makeCurrent(std::shared_ptr<const Context> context) {
  VVSDKMessengerApplicationStateManager::sharedInstance().setCurrentContext(context);
  return context;
}

}  // namespace

Value VVSDKMessengerURLHandler::recognizedExtras(const platform::URL& url,
                                                 const std::string& sourceApplication) {
  if (std::find(std::begin(kSourceApplications), std::end(kSourceApplications),
                sourceApplication) == std::end(kSourceApplications)) {
    return {};
  }
  auto scheme = VVSDKMessengerAppURLScheme();
  // With app id 123 only "vv123" passes; an app without an id recognizes nothing.
  if (!scheme || url.scheme() != *scheme) return {};
  auto appLinkData = valueForKey("al_applink_data", url.components());
  if (!appLinkData) return {};
  auto appLinks = platform::JSON::parse(*appLinkData);
  if (!appLinks) return {};
  const Value& extras = (*appLinks)["extras"];
  if (!truthValue(extras["is_messenger_content_platform"])) return {};
  auto context = stringMember(extras, "context");
  // A missing or non-text context is nullopt, which differs from all three names and is rejected
  // here. openURL depends on this when it dereferences the member without a test.
  if (context != kReplyContext && context != kOpenFromComposerContext &&
      context != kCancelContext) {
    return {};
  }
  return extras;
}

bool VVSDKMessengerURLHandler::canOpenURL(const platform::URL& url,
                                          const std::string& sourceApplication) const {
  return !recognizedExtras(url, sourceApplication).isNull();
}

bool VVSDKMessengerURLHandler::openURL(const platform::URL& url,
                                       const std::string& sourceApplication) {
  Value extras = recognizedExtras(url, sourceApplication);
  if (extras.isNull()) return false;
  const std::string context = *extras["context"].string();
  // The delegate is looked up after the context is current, as it may be gone by then.
  if (context == kReplyContext) {
    auto reply = makeCurrent(std::make_shared<const VVSDKMessengerURLHandlerReplyContext>(
        stringMember(extras, "metadata"), userIDs(extras)));
    // delegate() locks a weak pointer, so d keeps the delegate alive during the call. With no
    // delegate the context stays current and the URL still counts as handled.
    if (auto d = delegate()) d->messengerURLHandler(*this, reply);
  } else if (context == kOpenFromComposerContext) {
    auto composer =
        makeCurrent(std::make_shared<const VVSDKMessengerURLHandlerOpenFromComposerContext>(
            stringMember(extras, "metadata"), userIDs(extras)));
    if (auto d = delegate()) d->messengerURLHandler(*this, composer);
  } else {
    // Metadata and user ids are not read for a cancel, even if the URL has them.
    auto cancel = makeCurrent(std::make_shared<const VVSDKMessengerURLHandlerCancelContext>());
    if (auto d = delegate()) d->messengerURLHandler(*this, cancel);
  }
  return true;
}

std::optional<std::string> VVSDKMessengerURLHandler::valueForKey(
    std::string_view key, const platform::URLComponents& components) {
  auto items = components.queryItems();
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    if (item.name == key) return item.value;
  }
  return std::nullopt;
}

std::optional<std::string> VVSDKMessengerURLHandler::valueForKeyInQuery(
    std::string_view key, std::string_view percentEncodedQuery) {
  std::string_view rest = percentEncodedQuery;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = piece.find('=');
    // A piece without "=" cannot supply a value, so it is skipped even if its text equals the key.
    if (eq == std::string_view::npos) continue;
    if (platform::PercentEncoding::decode(piece.substr(0, eq)) != key) continue;
    // Text after a second "=" is not part of the value.
    std::string_view value = piece.substr(eq + 1);
    // Cutting before decoding keeps an escaped "=" in the value: "k=a%3Db=c" is cut to "a%3Db",
    // which decodes to "a=b".
    return platform::PercentEncoding::decodeForm(value.substr(0, value.find('=')));
  }
  return std::nullopt;
}
