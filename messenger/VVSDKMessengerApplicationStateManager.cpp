/*
 * Ties the remembered messenger context to the application's life: the constructor subscribes the
 * one instance to the resign-active notification, whose handler drops the context.
 */
#include "messenger/VVSDKMessengerApplicationStateManager.h"

#include "platform/app/Application.h"
#include "platform/foundation/NotificationCenter.h"

VVSDKMessengerApplicationStateManager& VVSDKMessengerApplicationStateManager::sharedInstance() {
  // Lives for the process, like its observer registration.
  static auto* instance = new VVSDKMessengerApplicationStateManager();
  return *instance;
}

// Runs inside the first sharedInstance() call, so the notification is not observed before that.
VVSDKMessengerApplicationStateManager::VVSDKMessengerApplicationStateManager() {
  platform::NotificationCenter::defaultCenter().addObserver(
      this, platform::kApplicationWillResignActiveNotification, nullptr,
      [this](const platform::Notification&) { applicationWillResignActive(); });
}
