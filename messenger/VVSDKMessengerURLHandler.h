#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messenger/VVSDKMessengerContext.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

class VVSDKMessengerURLHandler;

// Told what the messenger opened the app for. Every method is optional; each runs synchronously
// on the thread that handed the URL to the handler, after the context became the current one.
class VVSDKMessengerURLHandlerDelegate {
 public:
  virtual ~VVSDKMessengerURLHandlerDelegate() = default;
  virtual void messengerURLHandler(
      VVSDKMessengerURLHandler& handler,
      const std::shared_ptr<const VVSDKMessengerURLHandlerReplyContext>& context) {}
  virtual void messengerURLHandler(
      VVSDKMessengerURLHandler& handler,
      const std::shared_ptr<const VVSDKMessengerURLHandlerOpenFromComposerContext>& context) {}
  virtual void messengerURLHandler(
      VVSDKMessengerURLHandler& handler,
      const std::shared_ptr<const VVSDKMessengerURLHandlerCancelContext>& context) {}
};

// Recognises the URLs with which the messenger opens the app (a reply to a shared item, an
// opening from its composer, a cancelled share) and turns them into the current context of
// VVSDKMessengerApplicationStateManager. Such a URL comes from the messenger app itself, uses the
// app's "vv<app id>" scheme and carries JSON in its "al_applink_data" query value. Main thread.
class VVSDKMessengerURLHandler {
 public:
  static constexpr const char* kSourceApplications[] = {"viz.vavezazi.Messenger",
                                                        "viz.vavezazi.OrcaDevelopment"};

  // Whether the URL is a messenger reply, composer or cancel URL for this app. No side effect.
  bool canOpenURL(const platform::URL& url, const std::string& sourceApplication) const;
  // Handles such a URL (context made current, delegate told); false, changing nothing, for any
  // other URL.
  bool openURL(const platform::URL& url, const std::string& sourceApplication);

  std::shared_ptr<VVSDKMessengerURLHandlerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVSDKMessengerURLHandlerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // The first query value with that name, decoded ("+" stays "+"); nullopt when there is none.
  static std::optional<std::string> valueForKey(std::string_view key,
                                                const platform::URLComponents& components);
  // The same lookup over query text that was not parsed into items: the text is split into
  // pairs first and each name and value decoded once after, so escaped "&" and "=" stay inside
  // their value; "+" reads as a space, as in a form.
  static std::optional<std::string> valueForKeyInQuery(std::string_view key,
                                                       std::string_view percentEncodedQuery);

 private:
  // The "extras" object of a messenger URL for this app; null when the URL is not one.
  static platform::Value recognizedExtras(const platform::URL& url,
                                          const std::string& sourceApplication);

  std::weak_ptr<VVSDKMessengerURLHandlerDelegate> delegate_;
};
