/*
 * Builds, fills and styles a native ad view. The factories pick a subclass by type, and the first
 * populate() with an ad makes the container, builds the parts through overridable construct steps
 * and registers the view. Later ads and real size changes go through updateView(), which frames
 * the container, applies the look and starts loading the pictures. The parts are reached through
 * accessors that may answer null, so each use checks them. The loaded_ flag keeps the parts from
 * being built twice.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

#include <algorithm>
#include <typeinfo>

#include "ads/core/util/VVAdUtility.h"
#include "ads/views/adapters/views/nativead/VVNativeAdTemplateView.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/TypeName.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;
using platform::ui::ViewPtr;

// A type outside 1 to 4 answers null, which the factory passes on as a null view.
const VVNativeAdViewClass* VVNativeAdView::classFromType(std::int32_t type) {
  switch (type) {
    case 1:
      return &classOf<VVAdGenericHeight100View>("VVAdGenericHeight100View");
    case 2:
      return &classOf<VVAdGenericHeight120View>("VVAdGenericHeight120View");
    case 3:
      return &classOf<VVAdGenericHeight300View>("VVAdGenericHeight300View");
    case 4:
      return &classOf<VVAdGenericHeight400View>("VVAdGenericHeight400View");
    default:
      return nullptr;
  }
}

// Makes a new object on each call, so subclasses and callers can change it freely. Values not set
// here stay empty.
VVNativeAdView::AttributesPtr VVNativeAdView::defaultAttributes() {
  auto a = std::make_shared<VVNativeAdViewAttributes>();
  a->setBackgroundColor(Color::whiteColor());
  a->setTitleColor(Color::blackColor());
  a->setTitleFont(Font::boldSystemFont(Font::systemFontSize()));
  a->setDescriptionColor(Color::blackColor());
  a->setDescriptionFont(Font::systemFont(Font::smallSystemFontSize()));
  a->setButtonColor(Color::rgba(0.478, 0.745, 0.075, 1.0));
  a->setButtonTitleColor(Color::whiteColor());
  a->setButtonTitleFont(Font::boldSystemFont(Font::systemFontSize()));
  a->setAutoplayEnabled(true);
  return a;
}

VVNativeAdView::Ptr VVNativeAdView::nativeAdViewWithType(std::int32_t type,
                                                         const AttributesPtr& attributes) {
  // The fake ad stands in until populate() brings another one.
  return nativeAdViewWithNativeAd(VVNativeAd::fakeNativeAd(), type, attributes);
}

VVNativeAdView::Ptr VVNativeAdView::nativeAdViewWithNativeAd(
    const std::shared_ptr<VVNativeAd>& nativeAd, std::int32_t type) {
  return nativeAdViewWithNativeAd(nativeAd, type,
                                  VVNativeAdViewAttributes::defaultAttributesForType(type));
}

VVNativeAdView::Ptr VVNativeAdView::nativeAdViewWithNativeAd(
    const std::shared_ptr<VVNativeAd>& nativeAd, std::int32_t type,
    const AttributesPtr& attributes) {
  const VVNativeAdViewClass* cls = classFromType(type);
  return cls ? cls->make(nativeAd, type, attributes) : nullptr;
}

// Separate from the constructor because it needs the finished object: typeid must see the
// subclass, and shared_from_this() works only once a shared_ptr owns the view.
void VVNativeAdView::initWithNativeAd(const std::shared_ptr<VVNativeAd>& nativeAd,
                                      std::int32_t type, const AttributesPtr& attributes) {
  if (typeid(*this) == typeid(VVNativeAdView)) {
    throw platform::Exception("NSInternalInconsistencyException",
                              "VVNativeAdView is being instantiated directly, not by a subclass.");
  }
  type_ = type;
  setAttributes(attributes);
  nativeAd_ = nativeAd;
  if (nativeAd) {
    // As the ad's delegate, the view is told through nativeAdDidLoad() when the ad has loaded, and
    // fills itself then.
    nativeAd->setDelegate(std::static_pointer_cast<VVNativeAdView>(shared_from_this()));
  }
  // An invalid ad is accepted only if the look has bypassAdLoad present and true; a missing look
  // or value counts as false. A null ad is accepted as well.
  if (nativeAd && !nativeAd->isAdValid() &&
      !(attributes_ && attributes_->bypassAdLoad() && *attributes_->bypassAdLoad())) {
    const VVNativeAd& invalid = *nativeAd;
    throw platform::Exception(
        "NSInternalInconsistencyException",
        "Native ad " + platform::objectDescription(&invalid, typeid(invalid)) + " passed to " +
            platform::objectDescription(this, typeid(*this)) + ", but the native ad is not valid.");
  }
}

VVNativeAdView::~VVNativeAdView() = default;

void VVNativeAdView::populate(const std::shared_ptr<VVNativeAd>& nativeAd) {
  nativeAd_ = nativeAd;
  // With no ad the stored one is dropped, but the text and pictures already shown stay.
  if (!nativeAd) return;
  if (!containerView()) initializeView();
  auto container = containerView();
  // Hidden while the contents change, then brought back by the fade-in at the end.
  if (container) container->setAlpha(0);
  // A missing field becomes empty text, so a reused view does not keep the last ad's words.
  if (auto v = titleLabel()) v->setText(nativeAd->title().value_or(""));
  if (auto v = descriptionLabel()) v->setText(nativeAd->body().value_or(""));
  if (auto v = callToActionButton()) v->setTitle(nativeAd->callToAction());
  if (auto v = socialContextLabel()) v->setText(nativeAd->socialContext().value_or(""));
  // Forced, because a new ad needs a layout even if the frame is the same. It comes after
  // nativeAd_ is replaced, so the icon and cover are taken from the new ad.
  updateView(true);
  if (container) VVAdUtility::animateWithFadeIn({container}, nullptr);
}

void VVNativeAdView::nativeAdDidLoad(VVNativeAd& nativeAd) {
  // The callback gets a plain reference, so shared ownership is recovered from the ad itself.
  populate(nativeAd.shared_from_this());
}

void VVNativeAdView::initializeView() {
  if (!containerView()) {
    auto container = std::make_shared<platform::ui::View>(contentBounds());
    container->setClipsToBounds(true);
    addSubview(container);
    containerView_ = container;
  }
  // The parts must exist before updateView() can frame and style them.
  constructView();
  updateView(true);
  // Registration comes after construction because it uses the clickable views collected there.
  if (!loaded_ && !(attributes_ && attributes_->skipRegistration().value_or(false))) {
    registerView();
  }
  // Set last: constructView() returns at once when this is already true.
  loaded_ = true;
}

// The construct steps can be overridden, and a template fills its icon and button slots only in
// constructBodyView(). updateClickableViews() must therefore stay last, or it would collect empty
// slots.
void VVNativeAdView::constructView() {
  if (loaded_) return;
  constructCallToActionButton();
  constructIconImageView();
  constructCoverImageView();
  constructSponsoredView();
  constructBodyView();
  updateClickableViews();
}

void VVNativeAdView::constructCallToActionButton() {
  auto button = std::make_shared<platform::ui::Button>(platform::ui::Button::Type::System);
  if (auto container = containerView()) container->addSubview(button);
  // Shown until populate() sets the ad's own call to action.
  if (button->titleForState(platform::ui::kControlStateNormal).value_or("").empty()) {
    button->setTitle("Loading...");
  }
  callToActionButton_ = button;
}

void VVNativeAdView::constructIconImageView() {
  auto icon = std::make_shared<platform::ui::ImageView>();
  icon->setClipsToBounds(true);
  // The icon is one of the clickable views, so it has to receive touches.
  icon->setUserInteractionEnabled(true);
  if (auto container = containerView()) container->addSubview(icon);
  iconImageView_ = icon;
}

void VVNativeAdView::constructCoverImageView() {
  auto cover = VVMediaView::make();
  cover->setClipsToBounds(true);
  // Off here if there is no look; updateAttributes() sets it again later, then from the type's
  // defaults.
  cover->setAutoplayEnabled(attributes_ && attributes_->isAutoplayEnabled());
  if (auto container = containerView()) container->addSubview(cover);
  coverImageView_ = cover;
}

// The icon and link are read from the ad held at this moment; without an ad the badge gets
// neither.
void VVNativeAdView::constructSponsoredView() {
  auto badge =
      VVAdChoicesView::make(viewController(), nativeAd_ ? nativeAd_->adChoicesIcon() : nullptr,
                            nativeAd_ ? nativeAd_->adChoicesLinkURL() : std::nullopt, attributes_);
  if (auto container = containerView()) container->addSubview(badge);
  sponsoredView_ = badge;
}

void VVNativeAdView::constructBodyView() {
  auto body = VVAdBodyView::make(Rect(), nativeAd_, attributes_);
  body->setAnimationEnabled(true);
  if (auto container = containerView()) container->addSubview(body);
  // The slots point at the body's own labels, so populate() and updateAttributes() write to them
  // directly.
  titleLabel_ = body->titleLabel();
  descriptionLabel_ = body->descriptionLabel();
  socialContextLabel_ = body->socialContextLabel();
  bodyView_ = body;
}

void VVNativeAdView::updateClickableViews() {
  const auto& data = nativeAd_ ? nativeAd_->dataModel() : nullptr;
  if (data && data->fullyClickable()) {
    // An empty optional means the whole view is clickable, which is different from an empty set.
    clickableViews_.reset();
  } else {
    clickableViews_.emplace();
    clickableViews_->insert(callToActionButton());
    clickableViews_->insert(iconImageView());
  }
  // The badge is left out in both cases, so a tap on it is not taken as a tap on the ad.
  excludedClickableViews_ = ViewSet();
  excludedClickableViews_.insert(sponsoredView());
}

void VVNativeAdView::registerView() {
  if (!nativeAd_) return;
  nativeAd_->registerViewForInteraction(shared_from_this(), viewController(),
                                        allInteractableTargets());
}

std::vector<ViewPtr> VVNativeAdView::allInteractableTargets() const {
  std::vector<ViewPtr> targets;
  std::vector<ViewPtr> roots;
  if (clickableViews_) {
    roots = clickableViews_->allObjects();
  } else {
    // The method is const but the list holds mutable views, hence the cast.
    roots.push_back(std::const_pointer_cast<platform::ui::View>(shared_from_this()));
  }
  // The utility leaves out excluded views only where they are direct subviews of a root; a
  // fully clickable ad's root is this view, and its badge lies deeper, in the container.
  auto isExcluded = [this](const platform::ui::View* view) {
    // Starts with the view itself and climbs to the top, so a label inside the badge is left out
    // because its ancestor is in the set.
    for (; view; view = view->superview().get()) {
      if (excludedClickableViews_.contains(view)) return true;
    }
    return false;
  };
  for (const auto& root : roots) {
    for (auto& found :
         VVAdUtility::allInteractableTargets(root, excludedClickableViews_).allObjects()) {
      if (!isExcluded(found.get())) targets.push_back(std::move(found));
    }
  }
  return targets;
}

Rect VVNativeAdView::contentRectFrom(Rect rect) const {
  const float width = static_cast<float>(rect.width());
  if (width > kMaximumContentWidth) {
    // Centres the narrowed content: a width of 414 gives x + (414 - 360) / 2 = x + 27 and a width
    // of 360. A width of exactly 360 is left alone.
    rect.origin.x += (width - kMaximumContentWidth) / 2;
    rect.size.width = kMaximumContentWidth;
  }
  const auto fixed = fixedHeight();
  // The fixed height is a minimum, not a limit: for type 1, a height of 60 becomes 100 and 150
  // stays 150. A height of zero is kept, so a view not yet sized gets no content height.
  if (fixed && attributes_ && attributes_->shouldClip().value_or(false) && rect.height() > 0) {
    rect.size.height = std::max(static_cast<float>(rect.height()), static_cast<float>(*fixed));
  }
  return rect;
}

Rect VVNativeAdView::contentBounds() const { return contentRectFrom(View::bounds()); }

void VVNativeAdView::setFrame(const Rect& frame) {
  // Compared before the base stores the new frame, or the two would be equal. An empty frame is
  // stored but starts no layout.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
}

void VVNativeAdView::setBounds(const Rect& bounds) {
  const bool changed = bounds != contentBounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
}

void VVNativeAdView::updateView(bool changed) {
  if (!changed) return;
  auto container = containerView();
  // Done before the badge is placed, since the badge takes its position from its superview, the
  // container.
  if (container) container->setFrame(contentBounds());
  if (auto badge = sponsoredView()) badge->updateFrameFromSuperview();
  // Comes before the cover gets its ad, so the autoplay setting is already in place.
  updateAttributes(attributes_);
  if (container) container->setFrame(contentBounds());
  // Both pictures must be present, even for a template that shows only the icon.
  if (nativeAd_ && nativeAd_->icon() && nativeAd_->coverImage()) {
    loadIcon();
    if (usesMediaView()) {
      if (auto cover = coverImageView()) cover->setNativeAd(nativeAd_);
    }
  }
}

// Needs an ad with an icon; updateView() checks for both before calling.
void VVNativeAdView::loadIcon() {
  // The load can finish after the view is gone, so the callback holds it weakly and does nothing
  // then.
  std::weak_ptr<View> weak = weak_from_this();
  VVAdImage::loadBlurredImagesAsync(
      {nativeAd_->icon()}, [weak](VVAdImage::ImagesByType byType, VVAdImage::ImagesByURL) {
        auto self = std::static_pointer_cast<VVNativeAdView>(weak.lock());
        if (!self) return;
        auto icon = self->iconImageView();
        auto image = byType.find(2);
        // A result without an entry under 2 clears the icon, so an earlier ad's picture does not
        // stay.
        if (icon) icon->setImage(image == byType.end() ? nullptr : image->second);
      });
}

// A null look is stored but restyles nothing now; the next changed layout falls back to the type's
// defaults.
void VVNativeAdView::setAttributes(const AttributesPtr& attributes) {
  attributes_ = attributes;
  if (attributes) updateAttributes(attributes);
}

namespace {

// Views of this marker type keep their own colours and fonts when the container is swept.
bool isImmutableNativeAdPart(const ViewPtr& view) {
  return dynamic_cast<const VVNativeAdViewImmutable*>(view.get()) != nullptr;
}

void applyRadius(platform::ui::View* view, const std::optional<double>& radius) {
  // No radius means 0, so a new look without one removes earlier rounding, whereas an empty colour
  // or font leaves the old one in place.
  if (view) view->layer().setCornerRadius(radius.value_or(0));
}

}  // namespace

void VVNativeAdView::updateAttributes(AttributesPtr a) {
  // Taken by value so that the type's defaults can replace a null look. If the type has none
  // either, nothing is styled.
  if (!a) a = VVNativeAdViewAttributes::defaultAttributesForType(type_);
  if (!a) return;
  auto container = containerView();
  auto title = titleLabel(), description = descriptionLabel(), social = socialContextLabel();
  auto button = callToActionButton();
  auto badge = sponsoredView();
  auto eachMutablePart = [&](const std::function<void(const ViewPtr&)>& block) {
    // Before initializeView() there is no container, and the sweep then touches nothing.
    if (!container) return;
    VVAdUtility::traverseView(container, [&](const ViewPtr& v) {
      if (!isImmutableNativeAdPart(v)) block(v);
    });
  };
  auto eachMutableLabel = [&](const std::function<void(platform::ui::Label&)>& block) {
    eachMutablePart([&](const ViewPtr& v) {
      if (auto* label = dynamic_cast<platform::ui::Label*>(v.get())) block(*label);
    });
  };

  if (const auto& c = a->backgroundColor()) {
    setBackgroundColor(*c);
    eachMutablePart([&](const ViewPtr& v) { v->setBackgroundColor(*c); });
  }
  if (const auto& c = a->descriptionColor()) {
    // Set directly as well as by the sweep, because a template's labels lie in its details band,
    // outside the container.
    if (description) description->setTextColor(*c);
    if (social) social->setTextColor(*c);
    eachMutableLabel([&](platform::ui::Label& l) { l.setTextColor(*c); });
  }
  if (const auto& f = a->descriptionFont()) {
    if (description) description->setFont(*f);
    if (social) social->setFont(*f);
    eachMutableLabel([&](platform::ui::Label& l) { l.setFont(*f); });
  }
  // Must follow the description's colour and font, which the sweep gives to each mutable label in
  // the container, the title included.
  if (a->titleColor() && title) title->setTextColor(*a->titleColor());
  if (a->titleFont() && title) title->setFont(*a->titleFont());
  if (button) {
    // The button is also styled after the sweep, so its title label ends with the button's values.
    if (a->buttonColor()) button->setBackgroundColor(*a->buttonColor());
    if (const auto& c = a->buttonTitleColor()) {
      button->titleLabel()->setTextColor(*c);
      button->setTintColor(*c);
    }
    if (a->buttonTitleFont()) button->titleLabel()->setFont(*a->buttonTitleFont());
    if (const auto& c = a->buttonBorderColor()) {
      button->layer().setBorderColor(*c);
      // A border gets its width only together with a colour.
      button->layer().setBorderWidth(1.0);
    }
  }
  applyRadius(button.get(), a->buttonBorderRadius());
  applyRadius(container.get(), a->borderRadius());
  if (badge) {
    if (a->adChoicesBackgroundShown()) badge->setBackgroundShown(*a->adChoicesBackgroundShown());
    if (a->adChoicesTitleColor() && badge->label()) {
      badge->label()->setTextColor(*a->adChoicesTitleColor());
    }
  }
  auto body = bodyView();
  if (a->starRatingPrimaryColor() && body && body->starRatingView()) {
    body->starRatingView()->setPrimaryColor(*a->starRatingPrimaryColor());
  }
  applyRadius(iconImageView().get(), a->iconBorderRadius());
  if (a->starRatingSecondaryColor()) {
    if (auto stars = starRatingView()) stars->setSecondaryColor(*a->starRatingSecondaryColor());
  }
  if (auto cover = coverImageView()) cover->setAutoplayEnabled(a->isAutoplayEnabled());
}

std::shared_ptr<VVAdStarRatingView> VVNativeAdView::starRatingView() const {
  // Stars set separately win while they are alive; otherwise the body's own are used.
  if (auto stars = starRatingView_.lock()) return stars;
  auto body = bodyView();
  return body ? body->starRatingView() : nullptr;
}

std::shared_ptr<platform::ui::ViewController> VVNativeAdView::viewController() const {
  if (auto controller = viewController_.lock()) return controller;
  // Looked up from the view's place in the hierarchy and not stored, so the answer follows the
  // view when it moves.
  return VVAdUtility::viewControllerFromView(const_cast<VVNativeAdView*>(this));
}

// Empties the container but keeps it, and lets constructView() run again. For populate() to
// rebuild the parts, resetViews() is needed too, since it builds only when there is no container.
void VVNativeAdView::reset() {
  if (auto container = containerView()) {
    for (const auto& v : container->subviews()) v->removeFromSuperview();
  }
  titleLabel_.reset();
  sponsoredView_.reset();
  callToActionButton_.reset();
  coverImageView_.reset();
  iconImageView_.reset();
  loaded_ = false;
}

void VVNativeAdView::resetViews() {
  // Also takes away what subclasses add directly to this view, such as a template's header and
  // details bands. It leaves loaded_ as it is.
  for (const auto& v : subviews()) v->removeFromSuperview();
  if (auto container = containerView()) container->removeFromSuperview();
  containerView_.reset();
}
