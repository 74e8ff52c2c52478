/*
 * Lays out an icon and a label once, at construction, and from then on changes only the layer's
 * opacity. show() raises the opacity and queues a delayed hide(), which fades it back to 0.
 */
#include "app/widgets/ZVMuteModeView.h"

#include "app/widgets/WidgetImages.h"
#include "platform/dispatch/RunLoop.h"

using platform::ui::Color;
using platform::ui::Rect;

ZVMuteModeView::ZVMuteModeView(const Rect& frame) : View(frame) {
  layer().setCornerRadius(10);
  setBackgroundColor(Color::withWhite(248 / 255.0));
  layer().setOpacity(0);
  // The view stays in place at opacity 0, so it must not take touches meant for what lies below.
  setUserInteractionEnabled(false);

  icon_ = std::make_shared<platform::ui::ImageView>(widgetImage("bell_off"));
  // A missing image counts as size zero, which puts the label a third of the way down.
  platform::ui::Size iconSize = icon_->image() ? icon_->image()->size() : platform::ui::Size{};
  Rect b = bounds();
  // With a height of 150 and an icon 60 high, the icon starts at 30 and the label at 90.
  icon_->setFrame(Rect((b.width() - iconSize.width) * 0.5, (b.height() - iconSize.height) / 3,
                       iconSize.width, iconSize.height));
  addSubview(icon_);

  textLabel_ = std::make_shared<platform::ui::Label>(Rect(0, icon_->frame().maxY(), b.width(), 34));
  textLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Light", 17));
  textLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  textLabel_->setBackgroundColor(Color::clearColor());
  addSubview(textLabel_);
  animationDuration_ = 0.7;
}

// The delayed block holds a raw `this`, so it must not outlive the view.
ZVMuteModeView::~ZVMuteModeView() { platform::RunLoop::main().cancelPreviousPerformRequests(this); }

void ZVMuteModeView::show() {
  layer().setOpacity(kShownOpacity);
  // Every show schedules its own fade; the destructor cancels those still waiting.
  platform::RunLoop::main().performAfterDelay(this, kShowTime, [this] { hide(); });
}

void ZVMuteModeView::hide() {
  // The duration is read when the fade starts, so a change made after show() still applies to it.
  animate(animationDuration_, [this] { layer().setOpacity(0); });
}
