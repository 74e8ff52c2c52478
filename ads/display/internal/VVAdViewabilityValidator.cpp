/*
 * Decides whether a watched view is visible and carries the answer to a delegate. A repeating
 * timer fires on the global queue and hops to the main thread, where the view is read; the
 * geometry then runs on the global queue from copied rectangles, and its outcome hops back before
 * the delegate is asked. A yes from the delegate sets viewOnScreenNotificationSent_, the shared
 * flag that ends the checking. Going to the background drops the timer and coming to the
 * foreground starts a new one. Callbacks hold the validator weakly, so a pending one does not keep
 * it alive.
 */
#include "ads/display/internal/VVAdViewabilityValidator.h"

#include <cstdio>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVTimer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/TypeName.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

std::string shortDescription(const void* object, const std::string& className) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  return "<" + className + ": " + address + ">";
}

bool hiddenOrTransparent(const platform::ui::View& view) {
  return view.isHidden() ||
         static_cast<float>(view.alpha()) < VVAdViewabilityValidator::kMinimumAlpha;
}

// The reason the geometry fails, or none when the view is on screen enough.
const char* geometryFailure(const platform::ui::Rect& s, const platform::ui::Rect& v,
                            std::int32_t minViewability) {
  // Tested first so that a view wholly off the screen gets this reason: at y 600 on a 568-point
  // screen it would otherwise be reported as too far off the bottom.
  if (!s.intersects(v)) return "View is not on screen.";
  if (v.origin.x < s.origin.x || v.origin.x + v.size.width > s.origin.x + s.size.width) {
    return "View is not fully on screen horizontally.";
  }
  // Points of the view's height allowed off screen at the top, and apart at the bottom.
  const auto allowed = static_cast<double>(static_cast<std::int64_t>(
      static_cast<float>(v.size.height) * static_cast<float>(100 - minViewability) / 100.0f));
  // The allowance is cut to whole points: a height of 75 at 50 % gives 37.5, so 37. Exactly that
  // many points off screen still pass, and each edge is measured by itself, so a view taller than
  // the screen may lose that much at both ends.
  if (s.origin.y - v.origin.y > allowed) return "View's top is too far offscreen.";
  if ((v.origin.y + v.size.height) - (s.origin.y + s.size.height) > allowed) {
    return "View's bottom is too far offscreen.";
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<VVAdViewabilityValidator> VVAdViewabilityValidator::initWithView(
    const platform::ui::ViewPtr& view, std::int32_t minViewability,
    bool shouldObserveNotifications) {
  if (!view) return nullptr;
  // The constructor is private, out of reach of std::make_shared, hence the plain new.
  std::shared_ptr<VVAdViewabilityValidator> validator(
      new VVAdViewabilityValidator(view, minViewability));
  // Observing calls shared_from_this(), which needs the shared_ptr to exist already, so it cannot
  // move into the constructor.
  if (shouldObserveNotifications) validator->startObservingNotifications();
  return validator;
}

VVAdViewabilityValidator::~VVAdViewabilityValidator() {
  // Unregisters by raw pointer, since no shared_ptr to this object can be made any more during
  // destruction.
  if (observingNotifications_) VVAdUtility::stopObservingNotifications(this);
  if (checkViewabilityTimer_) checkViewabilityTimer_->invalidate();
}

void VVAdViewabilityValidator::onMainThread(std::function<void()> task) {
  if (platform::RunLoop::isMainThread()) {
    task();
  } else {
    platform::DispatchQueue::main()->async(std::move(task));
  }
}

void VVAdViewabilityValidator::scheduleViewabilityCheck(double interval) {
  // A failure found on the main thread reaches the delegate before this call returns, so a yes to
  // it is seen on the next line and no timer is made. A pass, or a geometric failure, arrives
  // later through the global queue, so the timer starts meanwhile.
  checkViewability();
  if (viewOnScreenNotificationSent_) return;
  // Drops an earlier timer, so that scheduling twice leaves one running, at the newer interval.
  invalidateTimer();
  // The validator owns the timer and the timer owns this callback; a strong capture would be a
  // cycle that keeps both alive.
  std::weak_ptr<VVAdViewabilityValidator> weakSelf = weak_from_this();
  checkViewabilityTimer_ = VVTimer::scheduledTimerWithTimeInterval(
      interval, true, platform::DispatchQueue::global(), [weakSelf] {
        onMainThread([weakSelf] {
          if (auto self = weakSelf.lock()) self->checkViewability();
        });
      });
}

void VVAdViewabilityValidator::checkViewability() {
  if (viewOnScreenNotificationSent_) {
    invalidateTimer();
    return;
  }
  std::weak_ptr<VVAdViewabilityValidator> weakSelf = weak_from_this();
  // May run on the global queue, so it leaves the delegate and the flag to the senders, which move
  // to the main thread first.
  isViewOnScreenWithBlock([weakSelf](bool onScreen) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (onScreen) {
      self->sendViewOnScreenNotification();
    } else {
      self->sendViewOffScreenNotification();
    }
  });
}

std::string VVAdViewabilityValidator::logSuccess(bool success, std::string_view reason) const {
  std::string viewDescription = shortDescription(nullptr, "(null)");
  if (auto view = view_.lock()) {
    const platform::ui::View& watched = *view;
    viewDescription = shortDescription(&watched, platform::demangledTypeName(typeid(watched)));
  }
  return description() + " check " + (success ? "success" : "failed") + " " + viewDescription +
         ": - " + std::string(reason);
}

void VVAdViewabilityValidator::isViewOnScreenWithBlock(std::function<void(bool)> block) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  auto view = view_.lock();
  // Takes the block by reference, which holds because the block is moved away only after the last
  // use of this helper.
  const auto fail = [&](std::string_view reason) {
    VVAdLog(5, logSuccess(false, reason));
    block(false);
  };
  if (!view) {
    // Stops before reporting, so the false that follows finds no delegate to call.
    stopViewabilityCheck();
    fail("View is nil (most likely dealloc'd), destroying self.");
    return;
  }
  if (view->frame().isEmpty()) return fail("View's frame is empty or null.");
  if (hiddenOrTransparent(*view)) return fail("View hidden or has alpha set below minimum.");
  auto window = view->window();
  if (!window || !view->superview()) return fail("View not in window or has no superview.");
  // Climbs to the topmost view, the window included. Each ancestor is judged by its own alpha and
  // the values are not multiplied: two ancestors at 0.92 pass, though together they show the view
  // at about 0.85.
  for (auto ancestor = view->superview(); ancestor; ancestor = ancestor->superview()) {
    if (hiddenOrTransparent(*ancestor)) {
      return fail("Superview hidden or has alpha set below minimum.");
    }
  }
  // The application frame leaves out a visible status bar, so points beneath the bar count as off
  // screen.
  const platform::ui::Rect screen = platform::ui::Screen::main().applicationFrame();
  const platform::ui::Rect viewRect = view->convertRectTo(view->bounds(), window.get());
  const std::int32_t minViewability = minViewabilityPercentage_;
  // Prepared here: the global queue touches no view.
  const std::string failedPrefix = logSuccess(false, "");
  const std::string passed = logSuccess(true, "Passed all checks.");
  platform::DispatchQueue::global()->async(
      [block = std::move(block), screen, viewRect, minViewability, failedPrefix, passed] {
        // Works on copied values and finished log texts, so it needs neither the view nor the
        // validator to be alive still.
        if (const char* reason = geometryFailure(screen, viewRect, minViewability)) {
          VVAdLog(5, failedPrefix + reason);
          block(false);
        } else {
          VVAdLog(5, passed);
          block(true);
        }
      });
}

void VVAdViewabilityValidator::sendViewOnScreenNotification() {
  std::weak_ptr<VVAdViewabilityValidator> weakSelf = weak_from_this();
  onMainThread([weakSelf] {
    auto self = weakSelf.lock();
    // The flag is read again here because several checks may be under way when the delegate says
    // yes; their later passes must not reach it.
    if (!self || self->viewOnScreenNotificationSent_) return;
    auto delegate = self->delegate_.lock();
    // With no delegate, or an answer of false, the flag and the timer stay as they are and the
    // next tick asks again.
    if (delegate && delegate->viewDidAppearOnScreen()) {
      self->invalidateTimer();
      self->viewOnScreenNotificationSent_ = true;
    }
  });
}

void VVAdViewabilityValidator::sendViewOffScreenNotification() {
  std::weak_ptr<VVAdViewabilityValidator> weakSelf = weak_from_this();
  onMainThread([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto delegate = self->delegate_.lock();
    if (delegate && delegate->viewNotVisibleOnScreen()) {
      self->invalidateTimer();
      // Despite its name the flag also records an end reached while the view was off screen;
      // checkViewability() and scheduleViewabilityCheck() read it as "finished".
      self->viewOnScreenNotificationSent_ = true;
    }
  });
}

void VVAdViewabilityValidator::stopViewabilityCheck() {
  stopObservingNotifications();
  invalidateTimer();
  // Results still on their way from the global queue then find no delegate and are dropped.
  delegate_.reset();
}

void VVAdViewabilityValidator::invalidateTimer() {
  if (!checkViewabilityTimer_) return;
  checkViewabilityTimer_->invalidate();
  checkViewabilityTimer_.reset();
}

void VVAdViewabilityValidator::resumeTimer() {
  invalidateTimer();
  // Passes no interval, so checks begun every 0.25 s go on every 1.0 s. If the checking has
  // already ended, this makes no timer.
  scheduleViewabilityCheck();
}

void VVAdViewabilityValidator::startObservingNotifications() {
  // Guards against registering the same validator twice, so a single stop is enough to undo it.
  if (observingNotifications_) return;
  VVAdUtility::startObservingNotifications(shared_from_this(),
                                           &VVAdViewabilityValidator::onApplicationBackgrounded,
                                           &VVAdViewabilityValidator::onApplicationForegrounded);
  observingNotifications_ = true;
}

void VVAdViewabilityValidator::stopObservingNotifications() {
  if (!observingNotifications_) return;
  VVAdUtility::stopObservingNotifications(this);
  observingNotifications_ = false;
}

void VVAdViewabilityValidator::onApplicationBackgrounded() { invalidateTimer(); }

void VVAdViewabilityValidator::onApplicationForegrounded() { resumeTimer(); }

std::string VVAdViewabilityValidator::description() const {
  return shortDescription(this, "VVAdViewabilityValidator");
}
