/*
 * Passes media to the messenger once its capability mask covers that kind of media, and opens the
 * store page otherwise. URLs coming in go to the shared instance's handler, which reports back
 * through the two messengerURLHandler() callbacks; these keep the context and then post a
 * notification with the manager as sender. Observers are registered for that same sender, and the
 * msm_ functions take the payload out again. The metadata written by shareRingtone() and read by
 * ringtoneIDFromReplyMetadata() must keep the same key and the same text form of the id.
 */
#include "app/sharing/MessangerShareManager.h"

#include <charconv>

#include "app/model/ZVZorvikRingtone.h"
#include "messenger/VVSDKMessengerSharer.h"
#include "platform/app/Application.h"
#include "platform/foundation/JSON.h"

namespace {

// All three shares take their options from here. The broadcast context overrides any other, which
// makes the share a new message and not an answer to a conversation.
VVSDKMessengerShareOptions broadcastOptions(const std::string& metaData) {
  VVSDKMessengerShareOptions options;
  options.setMetadata(metaData);
  options.setContextOverride(std::make_shared<VVSDKMessengerBroadcastContext>());
  return options;
}

// The mask is asked for on every call and not kept, so a share goes by what the kit reports at
// that moment.
bool hasCapability(std::uint64_t capability) {
  return (VVSDKMessengerSharer::messengerPlatformCapabilities() & capability) != 0;
}

// The whole text has to be the number. For "42abc" the parse stops at the "a", short of the end,
// and is refused; "-3" parses but fails the sign check; a value beyond 64 bits sets the error even
// though all its digits were consumed. Spaces and a leading plus are refused too, since from_chars
// skips neither.
std::optional<std::int64_t> positiveInteger(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::shared_ptr<MessangerShareManager> MessangerShareManager::sharedManager() {
  static const std::shared_ptr<MessangerShareManager> manager = [] {
    std::shared_ptr<MessangerShareManager> made(new MessangerShareManager());
    // The delegate is set here and not in the constructor, because no shared pointer to the
    // manager exists until construction is over.
    made->messengerUrlHandler_->setDelegate(made);
    return made;
  }();
  return manager;
}

MessangerShareManager::MessangerShareManager()
    : messengerUrlHandler_(std::make_shared<VVSDKMessengerURLHandler>()) {}

void MessangerShareManager::openStorePage() {
  // The parsed URL is dereferenced unchecked, so kMessengerStoreURL has to remain a well-formed
  // URL.
  platform::Application::sharedApplication()->openURL(
      *platform::URL::fromString(kMessengerStoreURL));
}

void MessangerShareManager::shareAudio(const std::optional<platform::Data>& audio,
                                       const std::string& metaData) {
  // Tested before the capability, so that a call without data does not send the user to the store.
  if (!audio) return;
  if (!hasCapability(VVSDKMessengerSharer::kCapabilityAudio)) return openStorePage();
  VVSDKMessengerSharer::shareAudio(audio, broadcastOptions(metaData));
}

void MessangerShareManager::shareVideo(const std::optional<platform::Data>& video,
                                       const std::string& metaData) {
  if (!video) return;
  if (!hasCapability(VVSDKMessengerSharer::kCapabilityVideo)) return openStorePage();
  VVSDKMessengerSharer::shareVideo(video, broadcastOptions(metaData));
}

void MessangerShareManager::shareRingtone(const ZVZorvikRingtone& ringtone) {
  // Here the capability comes first, before any file is looked at: without it the store page opens
  // even for a ringtone that has no audio file.
  if (!hasCapability(VVSDKMessengerSharer::kCapabilityAudio)) return openStorePage();
  // The id travels as text in a one-key object, written as the messenger's peers expect it.
  const std::string id = ringtone.item_id() ? std::to_string(*ringtone.item_id()) : "";
  // Built without escaping, which holds because the value is only a number's text. Id 42 gives {
  // "MSMNotificationReplyMetadata" : "42" }; the quotes matter, since the reading side accepts a
  // string value and turns down a bare number.
  const std::string metaData = std::string("{ \"") + kReplyMetadataKey + "\" : \"" + id + "\" }";
  std::optional<platform::Data> audio;
  // An existing local file settles the choice: the cached one is not tried after it, even if
  // reading the local one yields nothing.
  if (ringtone.localFileExist()) {
    audio = ringtone.ringtoneData();
  } else if (ringtone.cachedFileExist()) {
    audio = ringtone.cachedRingtoneData();
  }
  if (!audio) return;
  VVSDKMessengerSharer::shareAudio(audio, broadcastOptions(metaData));
}

bool MessangerShareManager::canOpenURL(const platform::URL& url,
                                       const std::string& sourceApplication) {
  return sharedManager()->messengerUrlHandler_->canOpenURL(url, sourceApplication);
}

bool MessangerShareManager::openURL(const platform::URL& url,
                                    const std::string& sourceApplication) {
  return sharedManager()->messengerUrlHandler_->openURL(url, sourceApplication);
}

void MessangerShareManager::addObserver(MessangerShareManagerObserver* observer) {
  auto manager = sharedManager();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observer is asked only now, at registration; an answer that changes later has no effect
  // until it is added again. Passing the manager as sender limits the blocks to its own
  // notifications.
  if (observer->respondsToDidHandleReply()) {
    center.addObserver(
        observer, kDidHandleReplyNotification, manager.get(),
        [observer](const platform::Notification& n) { observer->didHandleReply(n); });
  }
  if (observer->respondsToDidHandleOpenFromComposer()) {
    center.addObserver(
        observer, kDidHandleOpenFromComposerNotification, manager.get(),
        [observer](const platform::Notification& n) { observer->didHandleOpenFromComposer(n); });
  }
}

void MessangerShareManager::removerObserver(MessangerShareManagerObserver* observer) {
  auto manager = sharedManager();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Both names are removed without asking the observer, so no registration stays behind if its
  // answers changed in the meantime.
  center.removeObserver(observer, kDidHandleReplyNotification, manager.get());
  center.removeObserver(observer, kDidHandleOpenFromComposerNotification, manager.get());
}

std::optional<std::int64_t> MessangerShareManager::ringtoneIDFromReplyMetadata(
    const std::string& metadata) {
  // Plain digits are tried first; other text must be a JSON object. So "42" returns here, while
  // {"MSMNotificationReplyMetadata":"7"} is parsed and its string goes through the same check,
  // giving 7.
  if (auto id = positiveInteger(metadata)) return id;
  auto parsed = platform::JSON::parse(metadata);
  if (!parsed.ok()) return std::nullopt;
  const platform::Value& value = (*parsed)[kReplyMetadataKey];
  if (const std::string* text = value.string()) return positiveInteger(*text);
  return std::nullopt;
}

void MessangerShareManager::messengerURLHandler(
    VVSDKMessengerURLHandler&,
    const std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext>& context) {
  // Stored before posting, so an observer that calls composerContext() while being notified gets
  // this context. The notification itself carries no user info.
  composerContext_ = context;
  platform::NotificationCenter::defaultCenter().post(kDidHandleOpenFromComposerNotification,
                                                     shared_from_this());
}

void MessangerShareManager::messengerURLHandler(
    VVSDKMessengerURLHandler&,
    const std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext>& context) {
  // The context is kept even when nothing is posted, so replyContext() can be null or lack
  // metadata. Only a reply with metadata is announced, and an observer can then count on the key
  // being there.
  replyContext_ = context;
  if (!context || !context->metadata()) return;
  platform::NotificationCenter::defaultCenter().post(
      kDidHandleReplyNotification, shared_from_this(),
      platform::Value::map({{kReplyMetadataKey, *context->metadata()}}));
}

// Gives nothing for a value that is not a string as well; the text is copied, so it may outlive
// the notification.
std::optional<std::string> msm_replyMetadata(const platform::Notification& notification) {
  const platform::Value& value = notification.userInfo[MessangerShareManager::kReplyMetadataKey];
  return value.string() ? std::optional<std::string>(*value.string()) : std::nullopt;
}

std::optional<platform::Error> msm_error(const platform::Notification& notification) {
  const platform::Value& value = notification.userInfo[MessangerShareManager::kErrorKey];
  // An error travels as a map whose "domain" must be a string. A lacking "code" becomes 0, and
  // "userInfo" is passed on as found.
  if (!value.isMap() || !value["domain"].isString()) return std::nullopt;
  return platform::Error(*value["domain"].string(), value["code"].intOr(0), value["userInfo"]);
}
