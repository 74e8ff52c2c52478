#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/URL.h"

namespace platform {
class Application;
namespace ui {
class AlertView;
class AlertViewDelegate;
}  // namespace ui
}  // namespace platform

// The main bundle's "NSExtension" "NSExtensionPointIdentifier": none in an app.
std::optional<std::string> CRKApplicationExtensionPointIdentifier();
bool CRKApplicationIsExtension();
// None inside an extension.
std::shared_ptr<platform::Application> CRKApplicationSharedApplication();
// Opens the URL through the shared application (nothing inside an extension) and tells the
// completion whether it opened.
void CRKApplicationOpenURL(const platform::URL& url, const std::function<void(bool)>& completion);

// Keeps the process from being ended while it lives: a background task of the shared
// application named by the reason (none inside an extension).
class CRKApplicationActivity {
 public:
  explicit CRKApplicationActivity(const std::string& reason);
  ~CRKApplicationActivity();
  CRKApplicationActivity(const CRKApplicationActivity&) = delete;
  CRKApplicationActivity& operator=(const CRKApplicationActivity&) = delete;

 private:
  std::shared_ptr<platform::Application> application_;
  std::uint64_t task_ = 0;
};

// Runs the block on the queue after the seconds (on the Clock).
void CRKDispatchAfterSeconds(float seconds, const platform::QueuePtr& queue,
                             platform::DispatchQueue::Task block);
// After the seconds on the global queue, adds the block to the operation queue.
void CRKDispatchAfterRetryInterval(double seconds,
                                   const std::shared_ptr<platform::OperationQueue>& queue,
                                   std::function<void()> block);

// An alert of the class registered as "UIAlertView", not shown yet; none without that class.
class CRKAlert {
 public:
  static std::shared_ptr<platform::ui::AlertView> alertWithTitle(
      const std::string& title, const std::string& message,
      std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
      const std::optional<std::string>& cancelButtonTitle,
      const std::optional<std::string>& otherButtonTitle);
};
