/*
 * Fills itself with a picture chosen by screen height and puts one button near the bottom. A press
 * goes to the delegate, and the view takes itself down when the removal notification arrives. That
 * notification is observed from construction until the view removes itself or is destroyed.
 */
#include "app/widgets/ZVNoRingtonesView.h"

#include "app/widgets/WidgetImages.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"

using platform::NotificationCenter;
using platform::ui::Rect;

ZVNoRingtonesView::ZVNoRingtonesView(const Rect& frame, std::function<void()> buttonPressedHandler)
    : View(frame), buttonPressedHandler_(std::move(buttonPressedHandler)) {
  prepareViews();
}

ZVNoRingtonesView::~ZVNoRingtonesView() {
  NotificationCenter::defaultCenter().removeObserver(this);
}

std::string ZVNoRingtonesView::backgroundImageName() {
  // A screen 480 points high or less gets the first picture; one of 568 gets the second.
  return platform::ui::Screen::main().bounds().height() <= 480 ? "960_app_zorvik@2x"
                                                               : "1136_app_zorvik@2x";
}

void ZVNoRingtonesView::prepareViews() {
  // The destructor removes the observation, so `this` is alive whenever it runs.
  NotificationCenter::defaultCenter().addObserver(
      this, kRemoveNoRingtonesViewNotification, nullptr,
      [this](const platform::Notification&) { removeSelfFromSuperview(); });

  // The picture fills the notice wherever the notice sits in its superview.
  background_ = std::make_shared<platform::ui::ImageView>(bounds());
  background_->setImage(widgetImage(backgroundImageName()));
  // Added before the button, which would otherwise be covered by the picture.
  addSubview(background_);

  button_ = platform::ui::Button::make(platform::ui::Button::Type::Custom);
  button_->setTitle(platform::Bundle::mainBundle()->localizedString("CretateRingtone"));
  button_->setBackgroundImage(widgetImage("Dice_pink"));
  button_->titleLabel()->setFont(platform::ui::Font::named("HelveticaNeue-Light", 24));
  // Fixed at 288 wide from x = 16, which leaves equal margins on a width of 320. At a height of
  // 480 the button runs from 365 to 410.
  button_->setFrame(Rect(16, bounds().height() - 115, 288, 45));
  // Acts on touch down, so the delegate hears of the press before the finger lifts.
  button_->addTarget(
      this, [this](platform::ui::Control&) { openMusicLibrary(); },
      platform::ui::kControlEventTouchDown);
  addSubview(button_);
}

void ZVNoRingtonesView::openMusicLibrary() {
  // The delegate is held weakly; once it is gone, a press does nothing.
  if (auto d = delegate_.lock()) d->buttonPressed();
}

void ZVNoRingtonesView::removeSelfFromSuperview() {
  // shared_from_this needs the view to be owned by a shared_ptr and throws std::bad_weak_ptr
  // otherwise.
  auto keep = shared_from_this();  // the superview may hold the last reference
  // Only prepareViews registers the observer, so a view put back on screen after this no longer
  // reacts to the notification.
  NotificationCenter::defaultCenter().removeObserver(this);
  removeFromSuperview();
}
