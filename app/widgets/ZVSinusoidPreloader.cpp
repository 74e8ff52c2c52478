/*
 * Builds nine image strips once, in the constructor, and moves them from a single repeating timer
 * that exists just while the overlay is shown. show() and hide() start and end that timer, and the
 * animated variants wrap an alpha fade around them. The percent label is independent of both: the
 * first setProgress call creates it, and later calls replace its text.
 */
#include "app/widgets/ZVSinusoidPreloader.h"

#include "app/widgets/WidgetImages.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"

using platform::ui::Color;
using platform::ui::Rect;

std::shared_ptr<ZVSinusoidPreloader> ZVSinusoidPreloader::initWithView(
    const platform::ui::ViewPtr& view) {
  auto preloader = std::make_shared<ZVSinusoidPreloader>(view ? view->frame() : Rect());
  if (view) view->addSubview(preloader);
  return preloader;
}

ZVSinusoidPreloader::ZVSinusoidPreloader(const Rect& frame) : View(frame) {
  setBackgroundColor(Color::whiteColor());
  prepareSinusoids();
  setHidden(true);
}

ZVSinusoidPreloader::~ZVSinusoidPreloader() {
  if (timer_) timer_->invalidate();
}

void ZVSinusoidPreloader::prepareSinusoids() {
  sins_.clear();
  addGroupSinsWithPositionY(150, 0.5f, "sinusoid_retina_2");
  addGroupSinsWithPositionY(150, 0.2f, "sinusoid_retina_3");
  addGroupSinsWithPositionY(150, 0.25f, "sinusoid_retina_1");
}

void ZVSinusoidPreloader::addGroupSinsWithPositionY(double y, float velocity,
                                                    const std::string& imageName) {
  // Three copies stand side by side, the first one image width to the left of the view: for a
  // 320-point image x is -320, 0 and 320. A missing image gives a zero size instead of a null
  // dereference.
  for (int i = 0; i < 3; ++i) {
    auto sin = std::make_shared<AnimagedSin>(widgetImage(imageName));
    sin->setVelocity(velocity);
    platform::ui::Size size = sin->image() ? sin->image()->size() : platform::ui::Size{};
    sin->setFrame(Rect((i - 1) * size.width, y, size.width, size.height));
    addSubview(sin);
    sins_.push_back(sin);
  }
}

void ZVSinusoidPreloader::show() {
  setHidden(false);
  // A repeated show() keeps the running timer; a second one would move the strips twice as often,
  // and the handle needed to stop the first would be lost.
  if (timer_) return;
  // The timer dies with the preloader (the destructor invalidates it), so `this` stays valid.
  timer_ = platform::RunLoop::current().scheduleTimer(kTickInterval, true,
                                                      [this](platform::Timer&) { animateSin(); });
}

void ZVSinusoidPreloader::hide() {
  if (timer_) timer_->invalidate();
  // show() tests this pointer, so it has to be cleared for the next show() to start a timer.
  timer_.reset();
  setHidden(true);
}

void ZVSinusoidPreloader::animateSin() {
  for (auto& sin : sins_) sin->animationTick();
}

void ZVSinusoidPreloader::showAnimatedWithTimeInterval(double seconds) {
  // show() makes the view visible and starts the strips, then alpha drops to 0 so that the fade
  // has somewhere to rise from.
  show();
  setAlpha(0);
  animate(seconds, [this] { setAlpha(1); });
}

void ZVSinusoidPreloader::hideAnimatedWithTimeInterval(double seconds) {
  // The completion holds a weak pointer, so it does nothing if the preloader is gone by then. The
  // timer is stopped there and not earlier, which keeps the strips moving during the fade.
  std::weak_ptr<View> weak = weak_from_this();
  animate(
      seconds, [this] { setAlpha(0); },
      [weak](bool) {
        if (auto self = std::static_pointer_cast<ZVSinusoidPreloader>(weak.lock())) self->hide();
      });
}

void ZVSinusoidPreloader::setProgress(int percent) {
  if (!processLabel_) {
    processLabel_ = std::make_shared<platform::ui::Label>(Rect(0, bounds().height() / 5, 320, 30));
    processLabel_->setBackgroundColor(Color::clearColor());
    processLabel_->setTextColor(Color::rgba255(240, 0, 89));
    processLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
    processLabel_->setFont(platform::ui::Font::named("HelveticaNeue-Medium", 17));
    addSubview(processLabel_);
  }
  processLabel_->setText(percent < 100
                             ? std::to_string(percent) + "%"
                             : platform::Bundle::mainBundle()->localizedString(kAlmostDoneKey));
}
