#pragma once

#include <memory>

#include "platform/ui/Types.h"

namespace platform::ui {

// The device screen: size in points and pixels per point, as the device facts give them
// (320 x 568 at 2x by default), and the key window. Main thread only.
class Screen {
 public:
  static Screen& main();

  // At (0, 0); the portrait size turned to the status bar's orientation from system version 8 on.
  Rect bounds() const;
  // The bounds less the status bar's strip along the top while the application shows it.
  Rect applicationFrame() const;
  // In portrait.
  Size size() const;
  double scale() const;
  // These change the device facts, so every reader agrees.
  void setSize(Size size);
  void setScale(double scale);

  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(const std::shared_ptr<Window>& window) { keyWindow_ = window; }

 private:
  std::weak_ptr<Window> keyWindow_;
};

}  // namespace platform::ui
