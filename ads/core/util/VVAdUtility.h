#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

// The ad SDK's class-level utilities. Members are defined per concern in VVAdUtility*.cpp files.
class VVAdUtility {
 public:
  using NotificationBlock = std::function<void(const platform::Notification&)>;

  // --- Exceptions, app-state observers and the status bar ---------------------------------

  // Records an "error" client event of the exception, then throws it as a platform::Exception.
  [[noreturn]] static void throwExceptionWithName(const std::string& name,
                                                  const std::string& reason,
                                                  const platform::Value& userInfo = {});
  // Registers, through the observer's notification centre, the background block for the
  // application's entering the background and the foreground block for its becoming active.
  static void startObservingNotifications(const std::shared_ptr<const void>& observer,
                                          NotificationBlock backgroundBlock,
                                          NotificationBlock foregroundBlock);
  // Removes every registration of the observer (its address is enough: destructors call it).
  static void stopObservingNotifications(const void* observer);
  // Hides the status bar with a fade, shows it without animation. Main thread.
  static void setApplicationStatusBarHidden(bool hidden);

  // --- Encoding ---------------------------------------------------------------------------

  // Compact JSON text; none for a null value.
  static std::optional<std::string> getJSONStringFromObject(const platform::Value& object);
};
