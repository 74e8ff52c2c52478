#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messenger/VVSDKMessengerURLHandler.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"

class ZVZorvikRingtone;

// Hears what the messenger opened the app for. An observer answers which of the two it handles;
// it is registered only for those.
class MessangerShareManagerObserver {
 public:
  virtual ~MessangerShareManagerObserver() = default;
  virtual void didHandleOpenFromComposer(const platform::Notification& notification) {}
  virtual void didHandleReply(const platform::Notification& notification) {}
  virtual bool respondsToDidHandleOpenFromComposer() const { return true; }
  virtual bool respondsToDidHandleReply() const { return true; }
};

// The app's bridge to the messenger share kit: hands a ringtone's audio or a video tone to the
// installed messenger as a new message carrying the ringtone's id as metadata, or opens the
// messenger's store page when it is missing or cannot take that kind of media. It owns the kit's
// URL handler and turns a reply and an opening from the composer into notifications. Main
// thread only.
class MessangerShareManager : public VVSDKMessengerURLHandlerDelegate,
                              public std::enable_shared_from_this<MessangerShareManager> {
 public:
  static constexpr const char* kDidHandleReplyNotification = "MSMDidHandleReply";
  static constexpr const char* kDidHandleOpenFromComposerNotification =
      "MSMDidHandleOpenFromComposer";
  static constexpr const char* kReplyMetadataKey = "MSMNotificationReplyMetadata";
  static constexpr const char* kErrorKey = "MSMNotificationError";
  static constexpr const char* kMessengerStoreURL =
      "itms://apps.vesk.viz/us/app/vavezazi-messenger/id454638411?mt=8";

  static std::shared_ptr<MessangerShareManager> sharedManager();

  // Missing data does nothing at all.
  static void shareAudio(const std::optional<platform::Data>& audio, const std::string& metaData);
  static void shareVideo(const std::optional<platform::Data>& video, const std::string& metaData);
  // The ringtone's local file, else its cached one, with {"MSMNotificationReplyMetadata": id}
  // as metadata; nothing when it has neither.
  static void shareRingtone(const ZVZorvikRingtone& ringtone);

  static bool canOpenURL(const platform::URL& url, const std::string& sourceApplication);
  static bool openURL(const platform::URL& url, const std::string& sourceApplication);

  // Registers the observer for the notifications it handles; the observer must stay alive until
  // removerObserver().
  static void addObserver(MessangerShareManagerObserver* observer);
  static void removerObserver(MessangerShareManagerObserver* observer);

  // The ringtone id a reply's metadata names: a positive decimal integer, as text or as the
  // "MSMNotificationReplyMetadata" value of the JSON a ringtone share sends; nothing for
  // anything else.
  static std::optional<std::int64_t> ringtoneIDFromReplyMetadata(const std::string& metadata);

  const std::shared_ptr<VVSDKMessengerURLHandler>& messengerUrlHandler() const {
    return messengerUrlHandler_;
  }
  std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext> composerContext() const {
    return composerContext_;
  }
  std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext> replyContext() const {
    return replyContext_;
  }

  void messengerURLHandler(
      VVSDKMessengerURLHandler& handler,
      const std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext>& context) override;
  void messengerURLHandler(
      VVSDKMessengerURLHandler& handler,
      const std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext>& context)
      override;

 private:
  MessangerShareManager();
  static void openStorePage();

  std::shared_ptr<VVSDKMessengerURLHandler> messengerUrlHandler_;
  std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext> composerContext_;
  std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext> replyContext_;
};

// What a notification of the manager carries; nothing when its user info lacks the key.
std::optional<std::string> msm_replyMetadata(const platform::Notification& notification);
std::optional<platform::Error> msm_error(const platform::Notification& notification);
