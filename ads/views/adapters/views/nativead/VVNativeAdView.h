#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/display/VVAdDisplayTypes.h"
#include "ads/display/public/VVAdChoicesView.h"
#include "ads/display/public/VVMediaView.h"
#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVAdBodyView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/foundation/WeakSet.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

class VVNativeAdView;

// What stands for a template class: how to make a view of it and its default look.
struct VVNativeAdViewClass {
  const char* name;
  std::shared_ptr<VVNativeAdView> (*make)(const std::shared_ptr<VVNativeAd>& nativeAd,
                                          std::int32_t type,
                                          const VVNativeAdViewAttributes::Ptr& attributes);
  VVNativeAdViewAttributes::Ptr (*defaultAttributes)();
};

// The base of the ready-made native ad layouts. It builds a content container (at most 360
// points wide, centred) holding the standard parts of a native ad: the call-to-action button,
// the icon, the cover media view, the AdChoices badge and the body view; fills them from the ad,
// styles them from the attributes and registers the ad with the clickable parts. The concrete
// layout is a subclass chosen by the template type; the base itself is never made (made
// directly, it throws "NSInternalInconsistencyException"). A subclass overrides a construct step
// with an empty one to leave its part out, and lays its parts out after the base's updateView.
// Main thread only; make views with the factories or create<T>().
class VVNativeAdView : public platform::ui::View,
                       public VVNativeAdDelegate,
                       public VVAdUpdatableView {
 public:
  using Ptr = std::shared_ptr<VVNativeAdView>;
  using AttributesPtr = VVNativeAdViewAttributes::Ptr;
  using ViewSet = platform::WeakSet<platform::ui::View>;
  // The type of a view made without a template type.
  static constexpr std::int32_t kNoTemplateType = 2147483647;
  static constexpr float kMaximumContentWidth = 360;

  // The template class of types 1 to 4; none for any other.
  static const VVNativeAdViewClass* classFromType(std::int32_t type);
  // The base's look: white background, black bold title, black small description, a green
  // button with a white bold title, autoplay on.
  static AttributesPtr defaultAttributes();

  // A template of the type over the placeholder ad, to be populated later.
  static Ptr nativeAdViewWithType(std::int32_t type, const AttributesPtr& attributes);
  static Ptr nativeAdViewWithNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd,
                                      std::int32_t type);
  // None for a type without a template class.
  static Ptr nativeAdViewWithNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd,
                                      std::int32_t type, const AttributesPtr& attributes);

  // Makes a T and runs the base's initialisation: the type and attributes stored, the view made
  // the ad's delegate. An ad that is not valid throws unless the attributes bypass the check.
  template <class T>
  static std::shared_ptr<T> create(const std::shared_ptr<VVNativeAd>& nativeAd, std::int32_t type,
                                   const AttributesPtr& attributes) {
    auto view = std::make_shared<T>(Token{});
    view->initWithNativeAd(nativeAd, type, attributes);
    return view;
  }
  template <class T>
  static std::shared_ptr<T> create() {
    return create<T>(nullptr, kNoTemplateType, nullptr);
  }
  template <class T>
  static const VVNativeAdViewClass& classOf(const char* name) {
    static const VVNativeAdViewClass cls{
        name,
        [](const std::shared_ptr<VVNativeAd>& ad, std::int32_t type,
           const AttributesPtr& attributes) -> Ptr { return create<T>(ad, type, attributes); },
        &T::defaultAttributes};
    return cls;
  }

  struct Token {};
  explicit VVNativeAdView(Token) {}
  ~VVNativeAdView() override;

  // Shows the ad: builds the parts the first time, fills the texts, lays out and fades in. A
  // null ad is stored and nothing else happens.
  void populate(const std::shared_ptr<VVNativeAd>& nativeAd);
  // Every view a tap on counts as a click on the ad, from the clickable roots (the whole view
  // when there are none) without the excluded views (the AdChoices badge) and their subviews.
  std::vector<platform::ui::ViewPtr> allInteractableTargets() const;
  void nativeAdDidLoad(VVNativeAd& nativeAd) override;

  // The template contract.
  virtual std::optional<double> fixedHeight() const { return std::nullopt; }
  virtual bool usesMediaView() const { return true; }
  void updateView(bool changed) override;

  // The plain bounds narrowed to at most 360 points and centred; with a fixed height and
  // shouldClip, no lower than that height (unless empty).
  platform::ui::Rect contentBounds() const;
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;

  void initializeView();
  void constructView();
  void registerView();
  // Empties the container and forgets the parts; the next populate builds them again.
  void reset();
  // Removes the container and everything else from this view.
  void resetViews();

  std::int32_t type() const { return type_; }
  const std::shared_ptr<VVNativeAd>& nativeAd() const { return nativeAd_; }
  const AttributesPtr& attributes() const { return attributes_; }
  // Stores the object itself and applies it (nothing for none).
  void setAttributes(const AttributesPtr& attributes);
  // The attribute pass; none applies the type's defaults. Views marked VVNativeAdViewImmutable
  // keep their colours and fonts.
  void updateAttributes(AttributesPtr attributes);
  // The stored controller, else the one on the responder chain (or the top one).
  std::shared_ptr<platform::ui::ViewController> viewController() const;
  void setViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
    viewController_ = controller;
  }
  bool isLoaded() const { return loaded_; }
  std::shared_ptr<platform::ui::Button> callToActionButton() const {
    return callToActionButton_.lock();
  }
  std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_.lock(); }
  std::shared_ptr<platform::ui::Label> descriptionLabel() const { return descriptionLabel_.lock(); }
  std::shared_ptr<platform::ui::Label> socialContextLabel() const {
    return socialContextLabel_.lock();
  }
  // The stored view, else the body view's.
  std::shared_ptr<VVAdStarRatingView> starRatingView() const;
  std::shared_ptr<platform::ui::ImageView> iconImageView() const { return iconImageView_.lock(); }
  std::shared_ptr<VVMediaView> coverImageView() const { return coverImageView_.lock(); }
  std::shared_ptr<VVAdChoicesView> sponsoredView() const { return sponsoredView_.lock(); }
  std::shared_ptr<VVAdBodyView> bodyView() const { return bodyView_.lock(); }
  std::shared_ptr<platform::ui::View> containerView() const { return containerView_.lock(); }
  // None: the whole view is the clickable root.
  const std::optional<ViewSet>& clickableViews() const { return clickableViews_; }
  const ViewSet& excludedClickableViews() const { return excludedClickableViews_; }

 protected:
  virtual void constructCallToActionButton();
  virtual void constructIconImageView();
  virtual void constructCoverImageView();
  virtual void constructSponsoredView();
  virtual void constructBodyView();
  virtual void updateClickableViews();

  void setCallToActionButton(const std::shared_ptr<platform::ui::Button>& v) {
    callToActionButton_ = v;
  }
  void setTitleLabel(const std::shared_ptr<platform::ui::Label>& v) { titleLabel_ = v; }
  void setDescriptionLabel(const std::shared_ptr<platform::ui::Label>& v) { descriptionLabel_ = v; }
  void setSocialContextLabel(const std::shared_ptr<platform::ui::Label>& v) {
    socialContextLabel_ = v;
  }
  void setIconImageView(const std::shared_ptr<platform::ui::ImageView>& v) { iconImageView_ = v; }
  void setBodyView(const std::shared_ptr<VVAdBodyView>& v) { bodyView_ = v; }

 private:
  void initWithNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd, std::int32_t type,
                        const AttributesPtr& attributes);
  platform::ui::Rect contentRectFrom(platform::ui::Rect rect) const;
  void loadIcon();

  std::int32_t type_ = 0;
  std::weak_ptr<platform::ui::ViewController> viewController_;
  std::shared_ptr<VVNativeAd> nativeAd_;
  AttributesPtr attributes_;
  std::weak_ptr<platform::ui::Button> callToActionButton_;
  std::weak_ptr<platform::ui::Label> titleLabel_;
  std::weak_ptr<platform::ui::Label> descriptionLabel_;
  std::weak_ptr<VVAdStarRatingView> starRatingView_;
  std::weak_ptr<platform::ui::Label> socialContextLabel_;
  std::weak_ptr<platform::ui::ImageView> iconImageView_;
  std::weak_ptr<VVMediaView> coverImageView_;
  std::weak_ptr<VVAdChoicesView> sponsoredView_;
  std::weak_ptr<VVAdBodyView> bodyView_;
  std::weak_ptr<platform::ui::View> containerView_;
  bool loaded_ = false;
  std::optional<ViewSet> clickableViews_;
  ViewSet excludedClickableViews_;
};
