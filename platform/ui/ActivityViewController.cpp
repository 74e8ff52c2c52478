#include "platform/ui/ActivityViewController.h"

#include <algorithm>

namespace platform::ui {

bool ActivityViewController::isExcluded(const std::string& type) const {
  return std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end();
}

ActivityPtr ActivityViewController::applicationActivity(const std::string& type) const {
  for (const auto& activity : applicationActivities_) {
    if (activity->activityType() == type) return activity;
  }
  return nullptr;
}

std::vector<std::string> ActivityViewController::offeredActivityTypes() const {
  std::vector<std::string> types;
  for (const auto& activity : applicationActivities_) {
    if (activity->canPerformWithActivityItems(items_)) types.push_back(activity->activityType());
  }
  for (const auto& type : systemActivityTypes()) {
    if (!isExcluded(type)) types.push_back(type);
  }
  return types;
}

bool ActivityViewController::choose(const std::string& type, bool completed, OptionalError error) {
  if (isExcluded(type)) return false;
  auto keep = shared_from_this();
  if (auto activity = applicationActivity(type)) {
    if (!activity->canPerformWithActivityItems(items_)) return false;
    activity->prepareWithActivityItems(items_);
    activity->setFinishHandler([completion = completion_, type](bool done) {
      if (completion) completion(type, done, std::nullopt);
    });
    dismissViewController(true);
    activity->performActivity();
    return true;
  }
  dismissViewController(true);
  if (completion_) completion_(type, completed, std::move(error));
  return true;
}

void ActivityViewController::cancel() {
  auto keep = shared_from_this();
  dismissViewController(true);
  if (completion_) completion_(std::nullopt, false, std::nullopt);
}

}  // namespace platform::ui
