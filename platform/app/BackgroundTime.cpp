/*
 * Ties one background task to the lifetime of a shared handle. The task begins when the handle is
 * made and ends when its last owner lets go or when the time expires, whichever comes first. Both
 * paths share one atomic identifier, and the application is held weakly, so a handle does not keep
 * it alive.
 */
#include "platform/app/BackgroundTime.h"

#include <atomic>

namespace platform {
namespace {

class BackgroundTime {
 public:
  BackgroundTime(const std::string& name, const std::shared_ptr<Application>& application)
      : application_(application) {
    // closed_ stays false here, so without an application the caller still gets a non-null handle.
    if (!application) return;
    // The handler shares the identifier instead of capturing `this`, so it stays usable after the
    // guard is destroyed.
    auto identifier = identifier_;
    std::weak_ptr<Application> weak = application;
    auto begun = application->beginBackgroundTaskUnlessClosed(
        name, [identifier, weak] { end(*identifier, weak); });
    closed_ = !begun;
    if (begun) identifier_->store(*begun);
  }
  bool closed() const { return closed_; }
  ~BackgroundTime() { end(*identifier_, application_); }
  BackgroundTime(const BackgroundTime&) = delete;
  BackgroundTime& operator=(const BackgroundTime&) = delete;

 private:
  using Identifier = std::atomic<BackgroundTaskIdentifier>;
  static void end(Identifier& identifier, const std::weak_ptr<Application>& weak) {
    // The exchange gives the identifier to one caller only; a second one gets the invalid value
    // and does nothing.
    const auto taken = identifier.exchange(kBackgroundTaskInvalid);
    if (auto application = weak.lock(); application && taken != kBackgroundTaskInvalid)
      application->endBackgroundTask(taken);
  }
  std::weak_ptr<Application> application_;
  bool closed_ = false;
  std::shared_ptr<Identifier> identifier_ = std::make_shared<Identifier>(kBackgroundTaskInvalid);
};

}  // namespace

std::shared_ptr<void> holdBackgroundTime(const std::string& name,
                                         const std::shared_ptr<Application>& application) {
  auto held = std::make_shared<BackgroundTime>(name, application);
  if (held->closed()) return nullptr;
  return held;
}

}  // namespace platform
