/*
 * Connects the SDK to application-wide services: error events, app-state notifications and the
 * status bar. Observers are registered through a notification centre looked up per observer
 * object, and the same object's address later removes them.
 */
#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVNotificationCenter.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Exception.h"

void VVAdUtility::throwExceptionWithName(const std::string& name, const std::string& reason,
                                         const platform::Value& userInfo) {
  platform::Exception exception(name, reason, userInfo);
  // The event is added before the throw, so it is recorded even when a caller catches and swallows
  // the exception.
  VVAdClientEventManager::addClientEvent(
      VVAdClientEventManager::createErrorEventWithException(exception));
  throw exception;
}

void VVAdUtility::startObservingNotifications(const std::shared_ptr<const void>& observer,
                                              NotificationBlock backgroundBlock,
                                              NotificationBlock foregroundBlock) {
  auto centre = VVNotificationCenter::notificationCenterForObject(observer);
  // Without a centre for the observer, neither block is registered and the caller is not told.
  if (!centre) return;
  // The shared application is given as the notifications' object, which ties both registrations to
  // that instance.
  const void* application = platform::Application::sharedApplication().get();
  centre->addNotificationWithName(platform::kApplicationDidEnterBackgroundNotification,
                                  application, std::move(backgroundBlock));
  centre->addNotificationWithName(platform::kApplicationDidBecomeActiveNotification, application,
                                  std::move(foregroundBlock));
}

void VVAdUtility::stopObservingNotifications(const void* observer) {
  VVNotificationCenter::removeAllObserversForObject(observer);
}

void VVAdUtility::setApplicationStatusBarHidden(bool hidden) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  platform::Application::sharedApplication()->setStatusBarHidden(
      hidden, hidden ? platform::StatusBarAnimation::Fade : platform::StatusBarAnimation::None);
}
