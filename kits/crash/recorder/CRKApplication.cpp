/*
 * Wraps the application services the crash kit uses so that they also work inside an app
 * extension, where there is no shared application to call. The Info.plist lookup decides which
 * case applies, and the shared application, URL opening and background activity all follow from
 * its answer. The delayed dispatch helpers and the alert builder stand apart from that check.
 */
#include "kits/crash/recorder/CRKApplication.h"

#include "kits/crash/recorder/CRKFile.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/ui/AlertView.h"

// A missing bundle or NSExtension entry gives none silently, as in a plain app; an entry of the
// wrong type also gives none but is logged. Callers can't tell these cases apart by the result.
std::optional<std::string> CRKApplicationExtensionPointIdentifier() {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const platform::Value& extension = bundle->objectForInfoDictionaryKey("NSExtension");
  if (extension.isNull()) return std::nullopt;
  if (!extension.isMap()) {
    CRKSDKLog("%s: Error: NSExtension Info.plist entry is mal-formed\n", __func__);
    return std::nullopt;
  }
  const std::string* identifier = extension["NSExtensionPointIdentifier"].string();
  if (identifier == nullptr) {
    CRKSDKLog("%s: Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n", __func__);
    return std::nullopt;
  }
  return *identifier;
}

bool CRKApplicationIsExtension() { return CRKApplicationExtensionPointIdentifier().has_value(); }

std::shared_ptr<platform::Application> CRKApplicationSharedApplication() {
  if (CRKApplicationIsExtension()) return nullptr;
  return platform::Application::sharedApplication();
}

// The completion runs before this returns, and gets false when there is no shared application. An
// empty completion is skipped.
void CRKApplicationOpenURL(const platform::URL& url, const std::function<void(bool)>& completion) {
  auto application = CRKApplicationSharedApplication();
  bool opened = application && application->openURL(url);
  if (completion) completion(opened);
}

CRKApplicationActivity::CRKApplicationActivity(const std::string& reason)
    : application_(CRKApplicationSharedApplication()) {
  if (application_) task_ = application_->beginBackgroundTask(reason, {});
}

// Ends the task on the same application object that began it. Copying is deleted in the class, so
// one task is not ended by two objects.
CRKApplicationActivity::~CRKApplicationActivity() {
  if (application_) application_->endBackgroundTask(task_);
}

void CRKDispatchAfterSeconds(float seconds, const platform::QueuePtr& queue,
                             platform::DispatchQueue::Task block) {
  // Cuts the delay to whole nanoseconds: 0.1f is slightly above 0.1 and becomes 0.100000001.
  const double whole = static_cast<double>(static_cast<std::int64_t>(seconds * 1e9)) / 1e9;
  queue->after(whole, std::move(block));
}

void CRKDispatchAfterRetryInterval(double seconds,
                                   const std::shared_ptr<platform::OperationQueue>& queue,
                                   std::function<void()> block) {
  // The wait is spent on the global queue, and the captured pointer keeps the operation queue
  // alive until the block is added to it.
  platform::DispatchQueue::global()->after(seconds, [queue, block = std::move(block)] {
    queue->addOperation(block);
  });
}

std::shared_ptr<platform::ui::AlertView> CRKAlert::alertWithTitle(
    const std::string& title, const std::string& message,
    std::weak_ptr<platform::ui::AlertViewDelegate> delegate,
    const std::optional<std::string>& cancelButtonTitle,
    const std::optional<std::string>& otherButtonTitle) {
  auto alert = platform::ClassRegistry::shared().make<platform::ui::AlertView>("UIAlertView");
  if (!alert) return nullptr;
  alert->setTitle(title);
  alert->setMessage(message);
  alert->setDelegate(std::move(delegate));
  // The index comes from addButton, so it stays right wherever the button lands. Without a cancel
  // title the alert's cancel index is left untouched.
  if (cancelButtonTitle) alert->setCancelButtonIndex(alert->addButton({*cancelButtonTitle, {}}));
  if (otherButtonTitle) alert->addButton({*otherButtonTitle, {}});
  return alert;
}
