#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "ads/core/VVAdSize.h"
#include "ads/core/util/VVAdPostData.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/WeakSet.h"
#include "platform/graphics/Bitmap.h"
#include "platform/ui/Image.h"
#include "platform/ui/Types.h"

namespace platform::graphics {
class Context;
}
namespace platform::ui {
class AttributedString;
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
  // The same with two members of the observer, called while it lives (it is held weakly).
  template <class T>
  static void startObservingNotifications(const std::shared_ptr<T>& observer,
                                          void (T::*background)(), void (T::*foreground)()) {
    std::weak_ptr<T> weak = observer;
    auto calling = [weak](void (T::*member)()) -> NotificationBlock {
      return [weak, member](const platform::Notification&) {
        if (auto self = weak.lock()) (self.get()->*member)();
      };
    };
    startObservingNotifications(std::shared_ptr<const void>(observer), calling(background),
                                calling(foreground));
  }
  // Removes every registration of the observer (its address is enough: destructors call it).
  static void stopObservingNotifications(const void* observer);
  // Hides the status bar with a fade, shows it without animation. Main thread.
  static void setApplicationStatusBarHidden(bool hidden);

  // --- Encoding ---------------------------------------------------------------------------

  // Compact JSON text; none for a null value.
  static std::optional<std::string> getJSONStringFromObject(const platform::Value& object);

  // The form body of the parameters in the map's own order: key=value pairs joined by "&", both
  // sides escaped but for letters, digits and "-._~" (a space is %20); a list gives one "key[]"
  // pair per element. "" for anything but a non-empty map.
  static std::string createQueryStringFromParameters(const platform::Value& parameters);
  static std::string createQueryParameterFromKey(std::string_view key,
                                                 const platform::Value& object);
  // The query's pairs with exactly one "=": keys as written, values with "+" read as a blank
  // and escapes decoded. A repeated key keeps its last value; a value that is not UTF-8 drops
  // its pair. None without a URL or a query.
  static std::optional<platform::Value> parseQueryString(const std::optional<platform::URL>& url);
  // Escapes what the URI character set does not hold.
  static std::optional<std::string> urlEncode(const std::optional<std::string>& text);
  // "+" read as a blank, then escapes decoded; none when the result is not UTF-8.
  static std::optional<std::string> urlDecode(const std::optional<std::string>& text);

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

  // --- Device and user agent --------------------------------------------------------------

  // The SDK's user agent, computed once on the main thread: a first call elsewhere queues the
  // computation on the main queue and answers none.
  static std::optional<std::string> currentUserAgent();
  // "/" and ";" replaced by "-".
  static std::string cleanUAStr(std::string text);
  // The first preferred language, "en" when there is none.
  static std::string currentLocale();
  static bool isTrackingEnabled();
  // The advertising identifier while tracking is enabled, else "".
  static std::string getAdvertiserID();
  // The text of the "vv_app_attribution" pasteboard, "" when there is none.
  static std::string getAttributionID();
  // SHA-1 of the text as 40 lower-case hex digits.
  static std::string testHashForAdvertiserID(std::string_view advertiserID);
  static std::string testHashForSelf();
  static std::vector<std::string> mimeTypePriorityList();

  // The server's template number of an ad size (4 the standard banner, 102/101/103 the
  // interstitial in portrait, landscape or on a pad, 200 any other size). Main thread.
  static long getTemplateID(const VVAdSize& adSize);
  // Whether both widths and both heights are equal.
  static bool isAdSizeType(const VVAdSize& size, const VVAdSize& other) { return size == other; }
  // A flexible size as wide as the fitting size but at least 320 points, with its own height;
  // any other size unchanged.
  static VVAdCGSize sizeThatFits(VVAdCGSize fitting, bool isFlexibleAdSize,
                                 VVAdCGSize actualAdSize);

  // --- Remote images and blur -------------------------------------------------------------

  using ImageBlock = platform::Completion<platform::ui::ImagePtr>;
  // Images by their URL's absolute string; a URL whose image was not obtained has no entry.
  using ImagesByURL = std::map<std::string, platform::ui::ImagePtr>;
  using ImagesBlock = platform::Completion<ImagesByURL>;

  // The image of the URL through the shared memory cache (one download per URL; the block on
  // the main thread, none when the download failed). The queue and retry flag are not used.
  static void loadRemoteImageWithURL(const platform::URL& url, ImageBlock block,
                                     platform::QueuePtr queue, bool retry);
  static void loadRemoteImageWithURL(const platform::URL& url, ImageBlock block, bool retry);
  static void loadRemoteImageWithURL(const platform::URL& url, ImageBlock block);
  // Every URL's image; the block once, on the main queue, when all have answered.
  static void loadRemoteImagesWithURLs(const std::vector<platform::URL>& urls, ImagesBlock block,
                                       bool retry);
  // Blurred copies (taken from the cache where they are, stored there otherwise), made on the
  // global queue; the block once, on the main queue.
  static void addGaussianBlurToImages(const ImagesByURL& images, ImagesBlock block);
  // Blurred with a radius of the width in points / 30.
  static platform::ui::ImagePtr addGaussianBlurToImage(const platform::ui::ImagePtr& image);
  // A Gaussian blur of sigma `radius` pixels, edges clamped, cut to the input's extent, scale 1.
  static platform::ui::ImagePtr blurImage(const platform::graphics::Bitmap& image, float radius);

  // --- Tracking pings ---------------------------------------------------------------------

  // Fire-and-forget report requests: the URL with the extra data (and "analog", the device's
  // state) in its query, GET, or POST with the post data as the body; only http and https are
  // sent; replies are ignored. Nothing for a missing URL. In test mode each report (but the
  // invalidation) writes its message after the ping is handed over.
  static void logImpression(const std::optional<platform::URL>& url,
                            const platform::Value& extraData, const VVAdPostData& postData);
  static void logImpression(const std::optional<platform::URL>& url,
                            const platform::Value& extraData);
  static void logNativeImpression(const std::optional<platform::URL>& url);
  static void logClick(const std::optional<platform::URL>& url, const platform::Value& extraData);
  // Reports the click URL carried (escaped twice) under "native_click_report_url".
  static void logNativeClick(const std::optional<platform::URL>& url,
                             const platform::Value& extraData);
  static void logUsed(const std::optional<platform::URL>& url, const platform::Value& extraData);
  static void logVideoPlay(const std::optional<platform::URL>& url,
                           const platform::Value& extraData);
  static void logVideoSkip(const std::optional<platform::URL>& url,
                           const platform::Value& extraData);
  static void logInvalidation(const std::optional<platform::URL>& url);
  static void sendRequestInternal(const std::optional<platform::URL>& url,
                                  const platform::Value& extraData);
  static void sendRequestInternal(const std::optional<platform::URL>& url,
                                  const platform::Value& extraData, const VVAdPostData& postData);
  // The URL with the extra data's values (escaped for a URI, keys as given) after "?" or "&".
  static std::optional<platform::URL> getRequestURL(const platform::URL& url,
                                                    const platform::Value& extraData);

  // --- Test-mode messages -----------------------------------------------------------------

  // "<message> (displayed for test ads only)" at level 1 (debug) or 6 (verbose), in test mode
  // only.
  static void displayDebugMessage(std::string_view message);
  static void displayVerboseDebugMessage(std::string_view message);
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
