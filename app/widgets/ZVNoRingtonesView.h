#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

class ZVNoRingtonesViewDelegate {
 public:
  virtual ~ZVNoRingtonesViewDelegate() = default;
  virtual void buttonPressed() = 0;
};

// The my-ringtones screen's notice while the user has no ringtones: a full background picture and
// a "Create Ringtone" button that asks the delegate to open the music library. It removes itself
// when "RemoveNoRingtonesView" is posted. Main thread only; make with std::make_shared.
class ZVNoRingtonesView : public platform::ui::View {
 public:
  static constexpr const char* kRemoveNoRingtonesViewNotification = "RemoveNoRingtonesView";

  explicit ZVNoRingtonesView(const platform::ui::Rect& frame,
                             std::function<void()> buttonPressedHandler = nullptr);
  ~ZVNoRingtonesView() override;

  // "960_app_zorvik@2x" on a screen at most 480 points high, else "1136_app_zorvik@2x".
  static std::string backgroundImageName();

  void setDelegate(std::weak_ptr<ZVNoRingtonesViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // Kept for the caller; the view itself never calls it.
  const std::function<void()>& buttonPressedHandler() const { return buttonPressedHandler_; }
  const std::shared_ptr<platform::ui::ImageView>& backgroundView() const { return background_; }
  const std::shared_ptr<platform::ui::Button>& button() const { return button_; }

  void openMusicLibrary();
  void removeSelfFromSuperview();

 private:
  void prepareViews();

  std::weak_ptr<ZVNoRingtonesViewDelegate> delegate_;
  std::function<void()> buttonPressedHandler_;
  std::shared_ptr<platform::ui::ImageView> background_;
  std::shared_ptr<platform::ui::Button> button_;
};
