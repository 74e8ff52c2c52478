#pragma once

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class ZVTrimBlind;

class ZVTrimBlindDelegate {
 public:
  virtual ~ZVTrimBlindDelegate() = default;
  // A finger went down on, or lifted from, the blind's handle.
  virtual void touchesEnded(ZVTrimBlind& blind) {}
  virtual void receiveTouch(ZVTrimBlind& blind) {}
};

// One shutter of the trim control: a grey shade over the song outside the range, a 0.5-point
// edge line and a handle, both on the edge that faces the range. Type 0 is the left blind, 1 the
// right one. Main thread only.
class ZVTrimBlind : public platform::ui::View {
 public:
  enum Type : int { kLeft = 0, kRight = 1 };

  ZVTrimBlind(const platform::ui::Rect& frame, const std::string& recourceBundle, int type);

  // Not retained: the trim control owns its blinds.
  void setDelegate(ZVTrimBlindDelegate* delegate) { delegate_ = delegate; }
  int type() const { return type_; }
  const std::shared_ptr<platform::ui::ImageView>& thumbControlView() const { return thumb_; }
  const platform::ui::ViewPtr& backgroundBlur() const { return shade_; }
  const platform::ui::ViewPtr& lineView() const { return line_; }
  // On the left blind: the right blind is the one being dragged.
  bool isOnScroll() const { return isOnScroll_; }
  void setIsOnScroll(bool on) { isOnScroll_ = on; }

  // Lays the shade over the whole blind and the handle and line on the range's edge.
  void setFrame(const platform::ui::Rect& frame) override;

  void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;
  void touchesEnded(const std::vector<platform::ui::Touch>& touches) override;
  void touchesCancelled(const std::vector<platform::ui::Touch>&) override {}

 private:
  bool onHandle(const std::vector<platform::ui::Touch>& touches) const;

  ZVTrimBlindDelegate* delegate_ = nullptr;
  int type_;
  platform::ui::ViewPtr shade_;
  platform::ui::ViewPtr line_;
  std::shared_ptr<platform::ui::ImageView> thumb_;
  bool isOnScroll_ = false;
};

// A small time bubble the trim control can place over a handle and fade out.
class ZVTrimPopover : public platform::ui::View {
 public:
  explicit ZVTrimPopover(const platform::ui::Rect& frame,
                         const std::string& resourceBundle = "ZVTrimControl.bundle");
  const std::shared_ptr<platform::ui::Label>& timeLabel() const { return timeLabel_; }
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;

 private:
  std::shared_ptr<platform::ui::Label> timeLabel_;
  platform::ui::ImagePtr background_;
};
