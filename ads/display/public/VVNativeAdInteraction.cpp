// The registered view of a native ad: binding, the impression, clicks and the data sent with
// them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/display/public/NativeTemplateTyped.h"
#include "ads/display/public/VVAdChoicesView.h"
#include "ads/display/public/VVNativeAd.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using platform::Value;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewPtr;

// --- The view map -----------------------------------------------------------------------------

void VVNativeAdViewMap::dropDeadEntries() {
  // Runs before each lookup or change because entries are matched by raw address: a new view could
  // be allocated where a dead one was and would otherwise inherit its ad.
  std::erase_if(entries_,
                [](const Entry& entry) { return entry.view.expired() || entry.ad.expired(); });
}

std::shared_ptr<VVNativeAd> VVNativeAdViewMap::adForView(const View* view) {
  dropDeadEntries();
  for (const auto& entry : entries_) {
    // The key is only compared, never dereferenced. A null view finds nothing, as an entry made
    // for one would count as dead and be dropped.
    if (entry.key == view) return entry.ad.lock();
  }
  return nullptr;
}

void VVNativeAdViewMap::setAdForView(const ViewPtr& view, const std::shared_ptr<VVNativeAd>& ad) {
  // Replaces an earlier binding: binding a view to ad A and then to ad B leaves one entry, for B.
  removeView(view.get());
  entries_.push_back({view.get(), view, ad});
}

void VVNativeAdViewMap::removeView(const View* view) {
  dropDeadEntries();
  std::erase_if(entries_, [view](const Entry& entry) { return entry.key == view; });
}

std::size_t VVNativeAdViewMap::count() {
  dropDeadEntries();
  return entries_.size();
}

VVNativeAdViewMap& VVNativeAd::viewToNativeAdMap() {
  // Never destroyed, because ad destructors reach the map and may run while the process exits.
  static auto* map = new VVNativeAdViewMap();  // lives for the whole process
  return *map;
}

// --- Registration -----------------------------------------------------------------------------

void VVNativeAd::registerViewForInteraction(const ViewPtr& view,
                                            const ViewControllerPtr& viewController) {
  std::vector<ViewPtr> clickable;
  if (view) {
    // Turned on before the search, which collects the views that take touches, so that the root
    // view can be among them.
    view->setUserInteractionEnabled(true);
    clickable = VVAdUtility::allInteractableTargets(view).allObjects();
  }
  // A null view arrives here with an empty list. The overload checks the view first, so the
  // exception names the view and not the list.
  registerViewForInteraction(view, viewController, clickable);
}

// The checks come before any change: a bad argument or an ad that is not valid leaves an earlier
// registration as it was. Only then are old bindings undone and the new one set up. The ad holds
// the view, its controller and the clickable views weakly, so the application has to keep them
// alive.
void VVNativeAd::registerViewForInteraction(const ViewPtr& view,
                                            const ViewControllerPtr& viewController,
                                            const std::vector<ViewPtr>& clickableViews) {
  if (!view) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException",
        "VVNativeAd registerViewForInteraction requires a UIView, nil is provided");
  }
  if (!viewController) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException",
        "VVNativeAd registerViewForInteraction requires a UIViewController, nil is provided");
  }
  if (clickableViews.empty()) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException",
        "VVNativeAd registerViewForInteraction requires a valid array for clickableViews");
  }
  if (!isAdValid()) {
    VVAdLog(2,
            "VVNativeAd registerViewForInteraction can only be called when native ad did loaded");
    return;
  }
  if (isRegistered()) {
    VVAdLog(3,
            "VVNativeAd was already registered with a UIView. Auto unregistering and proceeding");
    unregisterViewInternal();
  }
  // This ad's own registration was undone just above, so an ad found here is another one. It has
  // to let go of its recognizers too, or one tap would count as a click for both ads.
  if (auto other = viewToNativeAdMap().adForView(view.get())) {
    VVAdLog(3,
            "UIView was already registered with a VVNativeAd. Auto unregistering and proceeding");
    other->unregisterViewInternal();
  }
  viewToNativeAdMap().setAdForView(view, shared_from_this());
  nativeAdView_ = view;
  clickableViews_ = ViewSet();
  for (const auto& clickable : clickableViews) clickableViews_.insert(clickable);
  viewController_ = viewController;
  if (!viewabilityValidatorDisabled_) {
    viewabilityValidator_ =
        VVAdViewabilityValidator::initWithView(view, minViewabilityPercentage_, true);
    // Set before the check is scheduled, so that a view found on screen has a delegate to report
    // to. With the validator disabled, registration starts no impression tracking, but taps still
    // work.
    viewabilityValidator_->setDelegate(weak_from_this());
    viewabilityValidator_->scheduleViewabilityCheck();
  }
  // The registered view gets a recognizer only if it is itself in the list; null entries are
  // skipped.
  for (const auto& clickable : clickableViews) attachTapGestureRecognizer(clickable);
}

void VVNativeAd::unregisterView() {
  auto view = nativeAdView();
  if (!view) return;
  // unregisterViewInternal removes the map entry by view alone, whichever ad it names. Without
  // this check, an ad that has lost its view could unbind the new owner.
  if (viewToNativeAdMap().adForView(view.get()).get() != this) {
    VVAdUtility::throwExceptionWithName("NSInternalInconsistencyException",
                                        "The UIView is not registered with this VVNativeAd");
  }
  unregisterViewInternal();
}

// Unbinds without checking who owns the map entry, which suits the destructor, a new registration
// and another ad taking over the view. Calling it again does nothing, since nativeAdView_ is empty
// by then.
void VVNativeAd::unregisterViewInternal() {
  auto view = nativeAdView();
  if (!view) return;
  viewToNativeAdMap().removeView(view.get());
  nativeAdView_.reset();
  clickableViews_ = ViewSet();
  detachTapGestureRecognizers();
  // The validator is stopped but kept; the next registration that uses one replaces it.
  if (viewabilityValidator_) viewabilityValidator_->stopViewabilityCheck();
}

void VVNativeAd::attachTapGestureRecognizer(const ViewPtr& view) {
  if (!view) return;
  // The recognizer belongs to the view, so a strong capture would keep the ad alive for as long as
  // the view keeps the recognizer.
  std::weak_ptr<VVNativeAd> weakSelf = weak_from_this();
  auto recognizer = std::make_shared<platform::ui::TapGestureRecognizer>(
      [weakSelf](platform::ui::GestureRecognizer& sender) {
        // The handler can be called for other states as well; counting only Ended gives one click
        // per tap.
        if (sender.state() != platform::ui::GestureState::Ended) return;
        if (auto self = weakSelf.lock()) self->handleTap(&sender);
      });
  recognizer->setDelegate(weak_from_this());
  view->addGestureRecognizer(recognizer);
  // A weak set, kept so that detachTapGestureRecognizers can find the recognizers again.
  gestureRecognizers_.insert(recognizer);
  // A view with interaction turned off receives no touches, and so no taps. Detaching does not
  // turn it off again.
  view->setUserInteractionEnabled(true);
}

void VVNativeAd::detachTapGestureRecognizers() {
  for (const auto& recognizer : gestureRecognizers_.allObjects()) {
    // A recognizer already removed from its view has none to be taken off.
    if (auto* view = recognizer->view()) view->removeGestureRecognizer(recognizer);
  }
  gestureRecognizers_ = platform::WeakSet<platform::ui::GestureRecognizer>();
}

bool VVNativeAd::gestureRecognizerShouldBegin(platform::ui::GestureRecognizer& /*recognizer*/) {
  auto view = nativeAdView();
  return isAdValid() && view && view->window();
}

bool VVNativeAd::shouldReceiveTouch(platform::ui::GestureRecognizer& /*recognizer*/,
                                    const platform::ui::Touch& touch) {
  auto view = nativeAdView();
  auto window = view ? view->window() : nullptr;
  // Without a window there is nothing to hit-test. Letting the touch through does no harm, because
  // gestureRecognizerShouldBegin refuses in that state.
  if (!window) return true;
  const auto touched = window->hitTest(touch.location);
  // Climbs from the deepest view under the touch, so a touch on a label inside the badge is also
  // recognised: label, then badge, then false.
  for (const View* v = touched.get(); v; v = v->superview().get()) {
    if (dynamic_cast<const VVAdChoicesView*>(v)) return false;
  }
  return true;
}

// --- Impression and clicks --------------------------------------------------------------------

bool VVNativeAd::viewDidAppearOnScreen() {
  // The logging data and the view tree are built now, while the view is on screen; only the
  // snapshot is put off. Without a handler none of it is built.
  if (onImpression_) onImpression_(generateLoggingData(), generateViewPostData());
  return true;
}

void VVNativeAd::handleTap(platform::ui::GestureRecognizer* recognizer) {
  auto view = nativeAdView();
  // Checked again although gestureRecognizerShouldBegin did so, because the view can leave its
  // window before the tap ends and the control overload has no such gate.
  if (!view || !view->window()) return;
  std::optional<Point> location;
  // The cast gives null for a null recognizer as well as for another kind, and the click then goes
  // out without a position.
  if (dynamic_cast<platform::ui::TapGestureRecognizer*>(recognizer)) {
    location = recognizer->locationInView(view.get());
  }
  clickAt(location);
}

void VVNativeAd::handleTap(platform::ui::Control& /*control*/,
                           const std::vector<platform::ui::Touch>& touches) {
  auto view = nativeAdView();
  if (!view || !view->window()) return;
  // Touches carry window coordinates; any touch of the event will do (none: the origin).
  Point location =
      touches.empty() ? Point{} : view->convertPointFrom(touches.front().location, nullptr);
  clickAt(location);
}

void VVNativeAd::clickAt(std::optional<Point> location) {
  auto view = nativeAdView();
  Value extraData;
  // Without a location the extra data stays an empty Value, so even the template and media view
  // entries are absent. A control event without touches differs: it reports the origin as its
  // location.
  if (location && view) {
    extraData =
        generateTapLoggingWithLocation(*location, view->convertRectTo(view->bounds(), nullptr));
  }
  // The controller is held weakly, so the handler may receive null.
  if (onClick_) onClick_(viewController(), extraData);
}

// --- Manual and external logging --------------------------------------------------------------

namespace {

// The first failing condition picks the message: validity, then the placement's setting, then
// registration. The data model is tested apart from validity because an ad that bypasses
// validation, such as the placeholder, is valid without one. A registered view is refused because
// its impressions and taps are already reported automatically.
void checkManualLoggingEligibility(const VVNativeAd& ad) {
  const char* failure = nullptr;
  if (!ad.isAdValid()) {
    failure = "Manual logging helper can only be used when native ad did loaded";
  } else if (!ad.dataModel() || !ad.dataModel()->manualImpressionEnabled()) {
    failure = "Your placement is not enabled for NativeAd manual logging";
  } else if (ad.isRegistered()) {
    failure = "Already registered for automatic impression tracking and click handling";
  }
  if (failure) VVAdUtility::throwExceptionWithName("InvalidOperationException", failure);
}

void requireViewController(const VVNativeAd::ViewControllerPtr& viewController) {
  if (!viewController) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException",
                                        "viewController cannot be nil");
  }
}

void requireExternalSource(const std::optional<std::string>& source) {
  if (!source || source->empty()) {
    VVAdUtility::throwExceptionWithName("NSInvalidArgumentException", "Invalid external source.");
  }
}

}  // namespace

Value VVNativeAd::getManualLoggingExtraData() { return Value::map({{"mil", "1"}}); }

Value VVNativeAd::getExternalLoggingExtraDataWithSource(const std::optional<std::string>& source) {
  // The callers in this class reject a missing or empty source first; value_or covers a direct
  // call with none.
  return Value::map({{"eil", "1"}, {"eil_source", source.value_or("")}});
}

void VVNativeAd::logImpression() {
  checkManualLoggingEligibility(*this);
  // Sends only the manual marker and empty post data, as there is no registered view to describe.
  // Nothing here limits it to once: each call reaches the handler.
  if (onImpression_) onImpression_(getManualLoggingExtraData(), VVAdPostData());
}

void VVNativeAd::handleClickWithViewController(const ViewControllerPtr& viewController) {
  requireViewController(viewController);
  checkManualLoggingEligibility(*this);
  if (onClick_) onClick_(viewController, getManualLoggingExtraData());
}

void VVNativeAd::logExternalImpressionFromSource(const std::optional<std::string>& source) {
  requireExternalSource(source);
  // No eligibility check, unlike manual logging, so a registered view does not prevent it. An ad
  // that has not been filled has no handler and reports nothing.
  if (onImpression_) onImpression_(getExternalLoggingExtraDataWithSource(source), VVAdPostData());
}

void VVNativeAd::handleExternalClickWithViewController(const ViewControllerPtr& viewController,
                                                       const std::optional<std::string>& source) {
  requireExternalSource(source);
  requireViewController(viewController);
  if (onClick_) onClick_(viewController, getExternalLoggingExtraDataWithSource(source));
}

// --- The data ---------------------------------------------------------------------------------

Value VVNativeAd::generateLoggingData() const { return generateLoggingDataWithExtraData(Value()); }

Value VVNativeAd::generateLoggingDataWithExtraData(const Value& extraData) const {
  // Starts as an empty map, so the result is a map even when no entry applies.
  Value data = Value::map({});
  if (const auto* typed = dynamic_cast<const NativeTemplateTyped*>(nativeAdView().get())) {
    data.set("nti", std::to_string(typed->templateType()));
  }
  if (isHScroll_) data.set("nhs", "true");
  if (usedByMediaView_) {
    data.set("nmv", "true");
    if (mediaViewConfiguration_.isMap()) {
      // Autoplay counts as on unless the configuration says otherwise: an empty map gives nmvap
      // "true", autoplay_enabled false gives "false", and a configuration that is not a map adds
      // no nmvap.
      const bool autoplay = mediaViewConfiguration_["autoplay_enabled"].boolean().value_or(true);
      data.set("nmvap", autoplay ? "true" : "false");
    }
  }
  if (const auto* extra = extraData.asMap()) {
    // Added last, so an extra entry replaces a standard one with the same key.
    for (const auto& [key, value] : *extra) data.set(key, value);
  }
  return data;
}

Value VVNativeAd::generateTapLoggingWithLocation(Point location, const Rect& rect) const {
  // Truncates toward zero, which differs from rounding down for views partly off the window's top
  // or left: 12.9 becomes 12 and -3.7 becomes -3.
  const auto truncated = [](double value) { return static_cast<std::int64_t>(std::trunc(value)); };
  Value touch = Value::map({{"clickX", truncated(location.x)},
                            {"clickY", truncated(location.y)},
                            {"width", truncated(rect.width())},
                            {"height", truncated(rect.height())},
                            {"adPositionX", truncated(rect.x())},
                            {"adPositionY", truncated(rect.y())}});
  // The touch goes in as one JSON string, not as a nested map. A tap at (12.9, 40.2) in a 320 by
  // 50 view placed at (0, 100.5) gives clickX 12, clickY 40, width 320, height 50, adPositionX 0
  // and adPositionY 100.
  return generateLoggingDataWithExtraData(
      Value::map({{"touch", VVAdUtility::getJSONStringFromObject(touch).value_or("")}}));
}

VVAdPostData VVNativeAd::generateViewPostData() const {
  VVAdPostData postData;
  // The data model holds both switches, so without one nothing is attached.
  if (!dataModel_) return postData;
  if (dataModel_->viewJSONLoggingEnabled()) {
    if (auto json = generateViewLogging()) postData.set("view", *json);
  }
  if (dataModel_->viewSnapshotLoggingEnabled()) {
    // Taken when the report goes out, after the adapter's delay; nothing once the ad is gone.
    std::weak_ptr<const VVNativeAd> weakSelf = weak_from_this();
    postData.setSnapshot([weakSelf]() -> std::optional<std::string> {
      auto self = weakSelf.lock();
      return self ? self->generateViewSnapshot() : std::nullopt;
    });
  }
  return postData;
}

std::optional<std::string> VVNativeAd::generateViewLogging() const {
  return VVAdUtility::getJSONStringFromObject(
      generateLoggingWithView(nativeAdView(), clickableViews_));
}

namespace {

// One view's node of the view tree, its subviews' nodes below it when asked.
Value viewLoggingNode(const View& view, bool withSubviews, const VVNativeAd::ViewSet& clickable) {
  char id[32];
  std::snprintf(id, sizeof id, "%p", static_cast<const void*>(&view));
  Rect rect;
  // Positions are in window coordinates for every node, not relative to the parent. A view outside
  // a window keeps the default rectangle.
  if (view.window()) rect = view.convertRectTo(view.bounds(), nullptr);
  const char* type = "unknown";
  if (dynamic_cast<const platform::ui::Button*>(&view)) {
    type = "button";
  } else if (dynamic_cast<const platform::ui::Label*>(&view)) {
    type = "label";
  } else if (dynamic_cast<const platform::ui::ImageView*>(&view)) {
    // The casts also accept subclasses, so a custom label is still "label". "view" needs the exact
    // class View; other subclasses stay "unknown" and are told apart by their class name.
    type = "image";
  } else if (typeid(view) == typeid(View)) {
    type = "view";
  }
  Value node =
      Value::map({{"id", std::string(id)},
                  {"class", view.className()},
                  {"origin", Value::map({{"x", rect.x()}, {"y", rect.y()}})},
                  {"size", Value::map({{"width", rect.width()}, {"height", rect.height()}})},
                  {"clickable", clickable.contains(&view)},
                  {"type", type}});
  if (withSubviews) {
    Value subviews = Value::list({});
    for (const auto& subview : view.subviews()) {
      subviews.append(viewLoggingNode(*subview, true, clickable));
    }
    // A leaf has no "subviews" key, rather than an empty list.
    if (subviews.size() > 0) node.set("subviews", std::move(subviews));
  }
  return node;
}

}  // namespace

Value VVNativeAd::generateLoggingWithView(const ViewPtr& view,
                                          const ViewSet& clickableViews) const {
  // Without a view the result is an empty map, not a null value.
  return view ? viewLoggingNode(*view, true, clickableViews) : Value::map({});
}

Value VVNativeAd::loggingDataForView(const View& view, bool withSubviews) const {
  // Marks views as clickable by the current registration, so none are marked after unregistering.
  return viewLoggingNode(view, withSubviews, clickableViews_);
}

std::optional<platform::Data> VVNativeAd::generateViewSnapshotData() const {
  auto image = VVAdUtility::snapshotOfView(nativeAdView(), nullptr);
  if (!image) return std::nullopt;
  // Without a data model the quality falls back to 0. A failed snapshot or encoding yields no
  // data, which generateViewSnapshot passes on as no string.
  auto jpeg = image->jpegData(dataModel_ ? dataModel_->snapshotCompressionQuality() : 0);
  if (!jpeg) return std::nullopt;
  return std::move(jpeg).value();
}

std::optional<std::string> VVNativeAd::generateViewSnapshot() const {
  auto data = generateViewSnapshotData();
  if (!data) return std::nullopt;
  // Base64 turns the JPEG bytes into text, since the post data carries the snapshot as a string.
  return platform::Base64::encode(*data);
}
