#pragma once

#include <memory>

#include "platform/ui/Label.h"

// Told when the offline strip slides in and out.
class NoInternetViewDelegate {
 public:
  virtual ~NoInternetViewDelegate() = default;
  virtual void noInternetViewOpened() = 0;
  virtual void noInternetViewClosed() = 0;
};

// The grey "offline" strip: a label that slides between the frame it was made with (shown) and the
// same frame at y 0 (hidden behind the screen's header). Main thread only; make with
// std::make_shared.
class NoInternetView : public platform::ui::Label {
 public:
  explicit NoInternetView(const platform::ui::Rect& frame);

  bool hideOnTouch() const { return hideOnTouch_; }
  void setHideOnTouch(bool hide) { hideOnTouch_ = hide; }
  bool isActive() const { return isActive_; }
  void setDelegate(std::weak_ptr<NoInternetViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  double appearanceDuration() const { return appearanceDuration_; }
  void setAppearanceDuration(double seconds) { appearanceDuration_ = seconds; }
  platform::ui::Rect frameForHide() const { return frameForHide_; }
  void setFrameForHide(const platform::ui::Rect& frame) { frameForHide_ = frame; }
  platform::ui::Rect frameForShow() const { return frameForShow_; }
  void setFrameForShow(const platform::ui::Rect& frame) { frameForShow_ = frame; }

  void show();
  void hide();
  void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;

 private:
  bool hideOnTouch_ = false;
  bool isActive_ = false;
  std::weak_ptr<NoInternetViewDelegate> delegate_;
  double appearanceDuration_ = 0.5;
  platform::ui::Rect frameForHide_;
  platform::ui::Rect frameForShow_;
};
