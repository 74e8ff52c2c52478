#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/WeakSet.h"
#include "platform/ui/Types.h"

namespace platform::graphics {
class Context;
}
namespace platform::ui {
class AttributedString;
class Image;
}  // namespace platform::ui

// The ad SDK's class-level utilities. Members are defined per concern in VVAdUtility*.cpp files.
class VVAdUtility {
 public:
  using NotificationBlock = std::function<void(const platform::Notification&)>;

  // --- Exceptions, app-state observers and the status bar ---------------------------------

  // Records an "error" client event of the exception, then throws it as a platform::Exception.
  [[noreturn]] static void throwExceptionWithName(const std::string& name,
                                                  const std::string& reason,
                                                  const platform::Value& userInfo = {});
  // Registers, through the observer's notification centre, the background block for the
  // application's entering the background and the foreground block for its becoming active.
  static void startObservingNotifications(const std::shared_ptr<const void>& observer,
                                          NotificationBlock backgroundBlock,
                                          NotificationBlock foregroundBlock);
  // Removes every registration of the observer (its address is enough: destructors call it).
  static void stopObservingNotifications(const void* observer);
  // Hides the status bar with a fade, shows it without animation. Main thread.
  static void setApplicationStatusBarHidden(bool hidden);

  // --- Encoding ---------------------------------------------------------------------------

  // Compact JSON text; none for a null value.
  static std::optional<std::string> getJSONStringFromObject(const platform::Value& object);

  // --- Views and controllers (main thread) ------------------------------------------------

  using ViewControllerPtr = std::shared_ptr<platform::ui::ViewController>;
  using ViewSet = platform::WeakSet<platform::ui::View>;
  using ViewBlock = std::function<void(const platform::ui::ViewPtr&)>;
  // Called with the view while the snapshot's context is open: it may draw more.
  using SnapshotBlock = std::function<void(platform::ui::View&, platform::graphics::Context&)>;

  // The first controller on the view's responder chain, else the top controller.
  static ViewControllerPtr viewControllerFromView(platform::ui::View* view);
  // The key window's root controller followed down what each presents; none without one.
  static ViewControllerPtr topViewController();
  static ViewControllerPtr traverseResponderChainForViewController(platform::ui::Responder responder);
  // The block with the view, then with each direct subview in order (no deeper).
  static void traverseView(const platform::ui::ViewPtr& view, const ViewBlock& block);
  // The view when it takes touches, and the touchable views of each direct subview's tree.
  // Views of a type added with addUntouchableViewType (that exact type, not a subclass) are left
  // out with their subtrees; the exclusion applies to the direct subviews only.
  static ViewSet allInteractableTargets(const platform::ui::ViewPtr& view);
  static ViewSet allInteractableTargets(const platform::ui::ViewPtr& view,
                                        const ViewSet& excluding);
  // The ad views add their video player and play button types, from code known to run (the
  // first construction of each), never from a static initializer.
  static void addUntouchableViewType(std::type_index type);
  // An opaque picture of the view's bounds (or of the rectangle: the view drawn into it) at the
  // main screen's scale; none for an empty rectangle.
  static std::shared_ptr<const platform::ui::Image> snapshotOfView(const platform::ui::ViewPtr& view,
                                                             const SnapshotBlock& block);
  static std::shared_ptr<const platform::ui::Image> snapshotOfView(const platform::ui::ViewPtr& view,
                                                             const platform::ui::Rect& rect,
                                                             const SnapshotBlock& block);

  // --- Standard animations and fades (main thread) ----------------------------------------

  using AnimationBlock = std::function<void()>;
  using AnimationCompletion = std::function<void(bool finished)>;
  using Views = std::vector<platform::ui::ViewPtr>;
  static constexpr double kStandardAnimationDuration = 0.5;

  // Enabled: a view animation of the duration, no delay, beginning from the current state and
  // allowing animated content. Not enabled: the block, then the completion with true, before
  // returning.
  static void animateEnabled(bool enabled, const AnimationBlock& animations, double duration,
                             AnimationCompletion completion);
  static void animateWithStandardAnimations(const AnimationBlock& animations, double duration,
                                            AnimationCompletion completion);
  static void animateWithStandardAnimations(const AnimationBlock& animations,
                                            AnimationCompletion completion);
  // Fades: every view's alpha is set to the start value (1 fading out, 0 fading in) at once,
  // then animated to the end value together with the custom animations.
  static void animateWithFade(bool fadeOut, double duration, const Views& views,
                              const AnimationBlock& animations, AnimationCompletion completion);
  static void animateWithFade(bool fadeOut, const Views& views, const AnimationBlock& animations,
                              AnimationCompletion completion);
  static void animateWithFadeIn(const Views& views, const AnimationBlock& customAnimations,
                                AnimationCompletion completion);
  static void animateWithFadeIn(const Views& views, AnimationCompletion completion);
  static void animateWithFadeOut(const Views& views, const AnimationBlock& customAnimations,
                                 AnimationCompletion completion);
  static void animateWithFadeOut(const Views& views, AnimationCompletion completion);
  static void animateWithFadeIn(const Views& views, double duration,
                                const AnimationBlock& customAnimations,
                                AnimationCompletion completion);
  static void animateWithFadeIn(const Views& views, double duration,
                                AnimationCompletion completion);
  static void animateWithFadeOut(const Views& views, double duration,
                                 const AnimationBlock& customAnimations,
                                 AnimationCompletion completion);
  static void animateWithFadeOut(const Views& views, double duration,
                                 AnimationCompletion completion);
};

// "%f, %f" of the width and height.
std::string stringFromSize(const platform::ui::Size& size);
// "%f, %f, %f, %f" of x, y, width and height.
std::string stringFromRect(const platform::ui::Rect& rect);
// The text in single quotes, as it is (quotes inside are not escaped).
std::string javaScriptString(const std::string& text);
// A new attributed string: no text is the empty text, no attributes none.
std::shared_ptr<platform::ui::AttributedString> vv_newAttributedStringWithString(
    const std::optional<std::string>& string, const std::optional<platform::Value>& attributes);
