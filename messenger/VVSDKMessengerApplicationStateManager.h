#pragma once

#include "messenger/VVSDKMessengerContext.h"

// Remembers the context of the last messenger URL that opened the app, for the next share. The
// context is forgotten when the app resigns active and after every share URL the sharer opens.
// One per process, made on first use; main thread only (its field is not locked).
class VVSDKMessengerApplicationStateManager {
 public:
  static VVSDKMessengerApplicationStateManager& sharedInstance();

  const VVSDKMessengerContextPtr& currentContext() const { return currentContext_; }
  void setCurrentContext(VVSDKMessengerContextPtr context) { currentContext_ = std::move(context); }

  void applicationWillResignActive() { currentContext_.reset(); }

 private:
  VVSDKMessengerApplicationStateManager();
  VVSDKMessengerContextPtr currentContext_;
};
