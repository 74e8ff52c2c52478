#pragma once

#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace platform::ui {

// A row of segments with a title each, one of them selected (-1 for none). Setting the
// selection in code sends nothing.
class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;

  SegmentedControl() : SegmentedControl(std::vector<std::string>{}) {}
  explicit SegmentedControl(std::vector<std::string> titles)
      : Control(Rect(0, 0, 44.0 * static_cast<double>(titles.size()), 29)),
        titles_(std::move(titles)) {}

  std::size_t numberOfSegments() const { return titles_.size(); }
  // Empty for an index out of range.
  std::string titleForSegmentAtIndex(std::size_t index) const {
    return index < titles_.size() ? titles_[index] : std::string();
  }
  // An index out of range changes nothing.
  void setTitle(std::string title, std::size_t index) {
    if (index >= titles_.size()) return;
    titles_[index] = std::move(title);
    setNeedsDisplay();
  }
  void insertSegmentWithTitle(std::string title, std::size_t index) {
    titles_.insert(titles_.begin() + static_cast<std::ptrdiff_t>(std::min(index, titles_.size())),
                   std::move(title));
    setNeedsDisplay();
  }
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int index) {
    selected_ = index >= 0 && static_cast<std::size_t>(index) < titles_.size() ? index : kNoSegment;
    setNeedsDisplay();
  }

 private:
  std::vector<std::string> titles_;
  int selected_ = kNoSegment;
};

}  // namespace platform::ui
