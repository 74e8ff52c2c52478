#include "platform/ui/ActivityViewController.h"

#include <algorithm>

namespace platform::ui {

bool ActivityViewController::isExcluded(const std::string& type) const {
  return std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end();
}

bool ActivityViewController::choose(const std::string& type, bool completed, OptionalError error) {
  if (isExcluded(type)) return false;
  auto keep = shared_from_this();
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
