/*
 * Lays an inner video view under two glowing buttons and passes its playback callbacks to a
 * delegate. viewDidLoad creates all three; the view tree owns them and the controller keeps weak
 * references. Before the view loads there is therefore nothing to play, and playMovieWithURL
 * returns without remembering the URL. Both ways out dismiss first and stop the video once the
 * dismissal has completed.
 */
#include "ads/views/adapters/views/VVAdFullscreenVideoController.h"

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::Rect;

// The text is stored even without a button, so one set early still becomes the title when
// viewDidLoad makes the button.
void VVAdFullscreenVideoController::setCallToAction(std::optional<std::string> text) {
  callToAction_ = std::move(text);
  if (auto button = callToActionButton_.lock()) button->setTitle(callToAction_);
}

platform::media::Time VVAdFullscreenVideoController::currentTime() const {
  auto inner = videoView_.lock();
  return inner ? inner->currentTime() : platform::media::Time::zero();
}

void VVAdFullscreenVideoController::setupGlowForView(platform::ui::View& view, const Color& color,
                                                     float radius, float opacity) {
  auto& layer = view.layer();
  layer.setShadowColor(color);
  layer.setShadowRadius(radius);
  layer.setShadowOpacity(opacity);
  // With no offset the shadow spreads evenly on all sides and reads as a glow. Clipping has to be
  // off, since the shadow falls outside the layer's bounds.
  layer.setShadowOffset({0, 0});
  layer.setMasksToBounds(false);
}

std::shared_ptr<Button> VVAdFullscreenVideoController::makeButton(
    const std::optional<std::string>& title, platform::ui::Control::Action action) {
  auto button = Button::make(Button::Type::System);
  button->setAlpha(0.75);
  button->setTintColor(Color::whiteColor());
  button->setTitle(title);
  button->addTarget(this, std::move(action), platform::ui::kControlEventTouchUpInside);
  view()->addSubview(button);
  setupGlowForView(*button->titleLabel(), Color::blackColor(), 4.0f, 0.9f);
  return button;
}

void VVAdFullscreenVideoController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto root = view();
  root->setBackgroundColor(Color::blackColor());
  auto inner = VVAdVideoView::make();
  inner->setFrame(root->bounds());
  inner->setControlSizeMultiplier(2.0f);
  inner->setVideoGravity(platform::ui::PlayerLayer::kVideoGravityResizeAspect);
  inner->setTapEnabled(false);
  inner->setScrubberEnabled(true);
  inner->setPlayButtonEnabled(true);
  inner->setVolume(1.0f);
  inner->setAutoplayEnabled(true);
  // Added before the buttons so that they lie above the video and can be tapped.
  root->addSubview(inner);
  videoView_ = inner;

  std::weak_ptr<VVAdFullscreenVideoController> weak =
      std::static_pointer_cast<VVAdFullscreenVideoController>(shared_from_this());
  auto dismissButton = makeButton("Dismiss", [weak](platform::ui::Control&) {
    if (auto self = weak.lock()) self->dismiss();
  });
  dismissButton->setFrame(Rect(7, 7, 100, 44));
  dismissButton_ = dismissButton;
  auto callButton = makeButton(callToAction_, [weak](platform::ui::Control& sender) {
    if (auto self = weak.lock())
      self->callToActionHit(static_cast<Button&>(sender), sender.currentTouches());
  });
  callButton->setFrame(Rect(root->bounds().width() - 7 - 7 - 100, 7, 100, 44));
  callToActionButton_ = callButton;
}

// Repeats the frames of viewDidLoad for the new size, so the two must change together. The 114 is
// 7 + 7 + 100: at a width of 320 the right button starts at 206 and ends 14 points from the edge.
void VVAdFullscreenVideoController::viewDidLayoutSubviews() {
  ViewController::viewDidLayoutSubviews();
  const Rect b = view()->bounds();
  if (auto inner = videoView_.lock()) inner->setFrame(b);
  if (auto button = dismissButton_.lock()) button->setFrame(Rect(7, 7, 100, 44));
  if (auto button = callToActionButton_.lock())
    button->setFrame(Rect(b.width() - 114, 7, 100, 44));
}

void VVAdFullscreenVideoController::playMovieWithURL(const platform::URL& url) {
  auto inner = videoView_.lock();
  if (!inner) return;
  // The callbacks go to a view that this controller's own view owns, so a strong capture could
  // keep the controller alive through itself.
  std::weak_ptr<VVAdFullscreenVideoController> weak =
      std::static_pointer_cast<VVAdFullscreenVideoController>(shared_from_this());
  inner->playMovieWithURL(
      url,
      [weak](platform::media::Time t) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->videoControllerPeriodicTimerTriggered(*self, t);
      },
      [weak](platform::media::Time t) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->videoControllerSeekToTime(*self, t);
      },
      nullptr);
}

void VVAdFullscreenVideoController::dismiss() {
  // Only the video view is captured, so it is stopped even if the controller is gone by then.
  std::weak_ptr<VVAdVideoView> inner = videoView_;
  dismissViewController(true, [inner] {
    if (auto v = inner.lock()) v->stop();
  });
}

void VVAdFullscreenVideoController::callToActionHit(Button& button, const VVAdTouchEvent& event) {
  // Without a block the tap does nothing, and the player stays on screen.
  if (!callToActionBlock_) return;
  std::weak_ptr<VVAdVideoView> inner = videoView_;
  // Held strongly, unlike in dismiss: the block receives references to the controller and the
  // button, so both must live until the dismissal completes.
  auto self = std::static_pointer_cast<VVAdFullscreenVideoController>(shared_from_this());
  auto pressed = std::static_pointer_cast<Button>(button.shared_from_this());
  dismissViewController(true, [inner, self, pressed, event] {
    if (auto v = inner.lock()) v->stop();
    // Checked again because the block can be replaced or cleared while the dismissal runs.
    if (self->callToActionBlock_) self->callToActionBlock_(*self, *pressed, event);
  });
}
