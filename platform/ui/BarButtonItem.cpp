/*
 * Translates the platform's item numbers into SystemItem values.
 */
#include "platform/ui/BarButtonItem.h"

namespace platform::ui {

BarButtonItem::SystemItem BarButtonItem::systemItemWithNumber(int number) {
  constexpr int kLastNumbered = static_cast<int>(SystemItem::FastForward) - 1;  // 20
  // None comes first in the enum, so 0 becomes value 1, Done, and 20 becomes 21, FastForward.
  if (number >= 0 && number <= kLastNumbered) return static_cast<SystemItem>(number + 1);
  if (number == 101) return SystemItem::LeftArrow;
  if (number == 102) return SystemItem::RightArrow;
  return SystemItem::None;
}

}  // namespace platform::ui
