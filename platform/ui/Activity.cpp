/*
 * Reports a run's end once, clearing the stored handler before calling it so that the handler may
 * install another.
 */
#include "platform/ui/Activity.h"

namespace platform::ui {

void Activity::activityDidFinish(bool completed) {
  auto handler = std::move(finish_);
  finish_ = nullptr;
  if (handler) handler(completed);
}

}  // namespace platform::ui
