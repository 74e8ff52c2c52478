#pragma once

#include <memory>

#include "platform/ui/Types.h"

namespace platform::ui {

// The device screen: size in points and pixels per point (320 x 568 at 2x unless the app sets
// the device's values), and the key window. Main thread only.
class Screen {
 public:
  static Screen& main();

  Rect bounds() const { return {0, 0, size_.width, size_.height}; }
  Size size() const { return size_; }
  double scale() const { return scale_; }
  void setSize(Size size) { size_ = size; }
  void setScale(double scale) { scale_ = scale > 0 ? scale : 1; }

  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(const std::shared_ptr<Window>& window) { keyWindow_ = window; }

 private:
  Size size_{320, 568};
  double scale_ = 2;
  std::weak_ptr<Window> keyWindow_;
};

}  // namespace platform::ui
