#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Image.h"

namespace platform::ui {

// What can be shared: text, a URL (as text, kept apart from plain text) or an image.
struct ActivityURL {
  std::string url;
};
using ActivityItem = std::variant<std::string, ActivityURL, ImagePtr>;

enum class ActivityCategory { Action = 0, Share = 1 };

// A service of the app's own that the share sheet offers beside the system's. The sheet asks
// canPerformWithActivityItems() before offering it; when the user picks it the sheet calls
// prepareWithActivityItems() and then performActivity(). The activity must end every run with
// one activityDidFinish(completed) call, when its outcome is known: completed is false for a
// cancellation or a failure. Main thread only; make activities with std::make_shared.
class Activity : public std::enable_shared_from_this<Activity> {
 public:
  using FinishHandler = std::function<void(bool completed)>;

  virtual ~Activity() = default;

  virtual ActivityCategory activityCategory() const { return ActivityCategory::Action; }
  virtual std::string activityType() const = 0;
  virtual std::string activityTitle() const = 0;
  // The name of the activity's image in the app bundle.
  virtual std::string activityImageName() const { return {}; }
  virtual bool canPerformWithActivityItems(const std::vector<ActivityItem>& items) const = 0;
  virtual void prepareWithActivityItems(const std::vector<ActivityItem>& items) {}
  virtual void performActivity() { activityDidFinish(false); }

  // Tells the sheet the run has ended; later calls in the same run are ignored.
  void activityDidFinish(bool completed);
  // The sheet listens here for the run it starts.
  void setFinishHandler(FinishHandler handler) { finish_ = std::move(handler); }

 private:
  FinishHandler finish_;
};

using ActivityPtr = std::shared_ptr<Activity>;

}  // namespace platform::ui
