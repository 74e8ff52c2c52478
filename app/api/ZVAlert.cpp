/*
 * Keeps the process-wide presenter that alerts are handed to, creating one that writes to the log
 * when none is set.
 */
#include "app/api/ZVAlert.h"

#include <mutex>

#include "platform/foundation/Log.h"

namespace {

class LogAlertPresenter : public ZVAlertPresenter {
 public:
  void present(const ZVAlert& alert) override {
    platform::Log::info("Alert: " + alert.title + ": " + alert.message);
  }
};

// Guards gPresenter.
std::mutex gMutex;
std::shared_ptr<ZVAlertPresenter> gPresenter;

}  // namespace

// current releases the lock before present runs, so a presenter may itself call setCurrent.
void ZVAlert::show() const { ZVAlertPresenter::current()->present(*this); }

std::shared_ptr<ZVAlertPresenter> ZVAlertPresenter::current() {
  std::lock_guard lock(gMutex);
  if (!gPresenter) gPresenter = std::make_shared<LogAlertPresenter>();
  return gPresenter;
}

void ZVAlertPresenter::setCurrent(std::shared_ptr<ZVAlertPresenter> presenter) {
  std::lock_guard lock(gMutex);
  // Storing null is enough to restore the default: the next call of current creates it.
  gPresenter = std::move(presenter);
}
