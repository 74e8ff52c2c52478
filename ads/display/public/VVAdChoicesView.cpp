/*
 * Builds the corner badge of a native ad, places it in its superview and slides its label out and
 * back. The factories create the view and then run install, which adds either an icon with an
 * "AdChoices" label and a tap handler, or a plain "Sponsored" label. Once the badge has a
 * superview, updateFrameFromSuperview sets the corner and goes through setFrame, which redoes
 * subviews and mask. The corner and expandable_ steer the geometry; animating_ and extended_
 * decide what a tap does.
 */
#include "ads/display/public/VVAdChoicesView.h"

#include <numbers>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Layer.h"

using platform::ui::Color;
using platform::ui::Rect;

namespace {

constexpr double kAdChoicesInset = 4.0;
constexpr double kAdChoicesSlide = 60.0;

// A rectangle with only the given corners rounded.
platform::graphics::Path rectRoundingCorners(const Rect& r, unsigned corners, double radius) {
  using std::numbers::pi;
  const double tl = corners & 1 ? radius : 0, tr = corners & 2 ? radius : 0,
               bl = corners & 4 ? radius : 0, br = corners & 8 ? radius : 0;
  platform::graphics::Path p;
  // The outline runs along the top, right, bottom and left edges with y growing downward, so angle
  // pi / 2 points to the bottom. For a 140 by 20 rectangle at (0, 0) with only bit 4 and radius 5,
  // the bottom edge ends at (5, 20) and the arc around (5, 15) leads to (0, 15).
  p.moveTo({r.minX() + tl, r.minY()});
  p.lineTo({r.maxX() - tr, r.minY()});
  if (tr > 0) p.addArc({r.maxX() - tr, r.minY() + tr}, tr, -pi / 2, 0, true);
  p.lineTo({r.maxX(), r.maxY() - br});
  if (br > 0) p.addArc({r.maxX() - br, r.maxY() - br}, br, 0, pi / 2, true);
  p.lineTo({r.minX() + bl, r.maxY()});
  if (bl > 0) p.addArc({r.minX() + bl, r.maxY() - bl}, bl, pi / 2, pi, true);
  p.lineTo({r.minX(), r.minY() + tl});
  if (tl > 0) p.addArc({r.minX() + tl, r.minY() + tl}, tl, pi, 3 * pi / 2, true);
  p.close();
  return p;
}

}  // namespace

std::shared_ptr<VVAdChoicesView> VVAdChoicesView::make(
    const std::shared_ptr<platform::ui::ViewController>& viewController,
    const std::shared_ptr<VVAdImage>& adChoicesIcon, std::optional<platform::URL> adChoicesLinkURL,
    const std::shared_ptr<VVNativeAdViewAttributes>& attributes, bool expandable) {
  // Two steps, because install calls shared_from_this, which needs a shared_ptr that already owns
  // the view.
  auto view = std::make_shared<VVAdChoicesView>(Token{});
  view->install(viewController, adChoicesIcon, std::move(adChoicesLinkURL), attributes,
                expandable);
  return view;
}

std::shared_ptr<VVAdChoicesView> VVAdChoicesView::makeWithNativeAd(
    const std::shared_ptr<VVNativeAd>& ad, bool expandable) {
  // A null ad gives no icon and no link, hence the "Sponsored" badge; with null attributes the
  // title is white.
  return make(VVAdUtility::topViewController(), ad ? ad->adChoicesIcon() : nullptr,
              ad ? ad->adChoicesLinkURL() : std::nullopt, nullptr, expandable);
}

std::shared_ptr<VVAdChoicesView> VVAdChoicesView::make() {
  return makeWithNativeAd(VVNativeAd::fakeNativeAd());
}

void VVAdChoicesView::install(const std::shared_ptr<platform::ui::ViewController>& viewController,
                              const std::shared_ptr<VVAdImage>& icon,
                              std::optional<platform::URL> link,
                              const std::shared_ptr<VVNativeAdViewAttributes>& attributes,
                              bool expandable) {
  expandable_ = expandable;
  viewController_ = viewController;
  // Held weakly and looked up anew by isAdChoicesIconAvailable, so the icon's owner must keep it
  // alive: once it is gone, taps do nothing and the next layout treats the badge as one without an
  // icon.
  adChoicesIcon_ = icon;
  adChoicesLinkURL_ = std::move(link);
  attributes_ = attributes;
  browser_ = std::make_shared<VVAdBrowserController>();
  setBackgroundColor(Color::withWhite(0.0, 0.7));
  std::weak_ptr<VVAdChoicesView> weak =
      std::static_pointer_cast<VVAdChoicesView>(shared_from_this());
  if (isAdChoicesIconAvailable()) {
    auto iconView = std::make_shared<platform::ui::ImageView>(
        bounds().insetBy(kAdChoicesInset, kAdChoicesInset));
    // The corner is not set yet: laid out as for a left corner until the first real layout.
    Rect f = View::frame();
    f.size.width += extensionAmount();
    View::setFrame(f);
    Rect iconFrame = iconView->frame();
    iconFrame.origin.x += extensionAmount();
    iconView->setFrame(iconFrame);
    iconView->setContentMode(platform::ui::ContentMode::ScaleAspectFit);
    iconView->setUserInteractionEnabled(true);
    addSubview(iconView);
    sponsoredImageView_ = iconView;
    std::weak_ptr<platform::ui::ImageView> weakIcon = iconView;
    icon->loadImageAsyncWithBlock([weakIcon](platform::ui::ImagePtr image) {
      VVAdLog(6, std::string("loaded ad choices icon: ") + (image ? "an image" : "none"));
      if (auto v = weakIcon.lock()) v->setImage(image);
    });
    auto label = generateLabel();
    addSubview(label);
    label_ = label;
    updateMask();
    // A badge that is not expandable slides its label out to stay; an expandable one folds in,
    // which removes the label just added.
    extend(!expandable_, false, true);
    auto tap = std::make_shared<platform::ui::TapGestureRecognizer>(
        [weak](platform::ui::GestureRecognizer&) {
          if (auto self = weak.lock()) self->sponsoredImageTapped();
        });
    tap->setNumberOfTapsRequired(1);
    addGestureRecognizer(tap);
  } else {
    auto label = std::make_shared<platform::ui::Label>(bounds());
    label->setText("Sponsored");
    label->setTextColor(Color::whiteColor());
    label->setAdjustsFontSizeToFitWidth(true);
    label->setFont(platform::graphics::Font::systemFont(8.0));
    label->setTextAlignment(platform::ui::TextAlignment::Center);
    addSubview(label);
    label_ = label;
  }
  // Set last, so generateLabel and updateMask above ran with corner 0: neither right nor left, and
  // a mask with all four corners rounded.
  corner_ = kCornerTopRight;
}

std::shared_ptr<platform::ui::Label> VVAdChoicesView::generateLabel() {
  auto label = std::make_shared<platform::ui::Label>(labelFrame());
  label->setFont(platform::graphics::Font::systemFont(10.0));
  label->setText("AdChoices");
  auto attributes = attributes_.lock();
  label->setTextColor(attributes && attributes->adChoicesTitleColor()
                          ? *attributes->adChoicesTitleColor()
                          : Color::whiteColor());
  return label;
}

Rect VVAdChoicesView::labelFrame() const {
  const Rect b = bounds();
  auto icon = sponsoredImageView_.lock();
  // On the right the icon comes first and the label fills the rest: in an 80 by 20 badge with a
  // 12-point icon it starts at 2 * 4 + 12 = 20 and is 60 wide.
  if (isRightCorner()) {
    const double x = 2 * kAdChoicesInset + (icon ? icon->frame().width() : 0);
    return Rect(x, b.y(), b.width() - x, b.height());
  }
  return Rect(kAdChoicesInset, b.y(),
              b.width() - (icon ? icon->bounds().width() : 0) - 2 * kAdChoicesInset, b.height());
}

void VVAdChoicesView::setFrame(const Rect& frame) {
  // Compared before the base setter overwrites the old frame. An empty frame does not count as a
  // change, so icon and label keep their places, while the mask is rebuilt either way.
  const bool changed = frame != View::frame() && !frame.isEmpty();
  View::setFrame(frame);
  updateView(changed);
  updateMask();
}

void VVAdChoicesView::setBounds(const Rect& bounds) {
  const bool changed = bounds != View::bounds() && !bounds.isEmpty();
  View::setBounds(bounds);
  updateView(changed);
  updateMask();
}

void VVAdChoicesView::updateView(bool changed) {
  if (!changed) return;
  const Rect b = bounds();
  auto label = label_.lock();
  if (isAdChoicesIconAvailable()) {
    if (auto icon = sponsoredImageView_.lock()) {
      // The icon is a square sized from the height, 20 - 2 * 4 = 12, at the left end of the badge.
      icon->setFrame(Rect(b.x() + kAdChoicesInset, b.y() + kAdChoicesInset,
                          b.height() - 2 * kAdChoicesInset, b.height() - 2 * kAdChoicesInset));
      bringSubviewToFront(icon);
    }
    // After the icon, since labelFrame reads the icon's width.
    if (label) label->setFrame(labelFrame());
  } else if (label) {
    label->setFrame(b);
  }
}

// The distance from the superview's right edge back to the badge's left edge. Top right with an
// icon and the label out gives 20 + 60 = 80, so in a 320-point superview x is 240. A value that is
// not a single corner gives 0.
float VVAdChoicesView::relativeWidth(platform::ui::Size s, unsigned corner) const {
  const bool icon = isAdChoicesIconAvailable();
  if (corner == kCornerTopLeft || corner == kCornerBottomLeft)
    return static_cast<float>(s.width) + (icon ? extensionAmount() : 0.0f);
  if (corner == kCornerTopRight || corner == kCornerBottomRight)
    return icon ? 20.0f + extensionAmount() : 50.0f;
  return 0;
}

// The same measured up from the bottom edge: a top corner takes the full height, so y is 0, and a
// bottom corner the badge's own height.
float VVAdChoicesView::relativeHeight(platform::ui::Size s, unsigned corner) const {
  if (corner == kCornerTopLeft || corner == kCornerTopRight) return static_cast<float>(s.height);
  if (corner == kCornerBottomLeft || corner == kCornerBottomRight)
    return isAdChoicesIconAvailable() ? 20.0f : 15.0f;
  return 0;
}

void VVAdChoicesView::updateFrameFromSuperview(unsigned corner) {
  if (corner == kAllCorners) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException", "VVAdChoicesView corner must not be UIRectCornerAllCorners.");
  }
  // Before setFrame, because the label's place and the mask depend on the corner.
  setCorner(corner);
  auto parent = superview();
  const platform::ui::Size s = parent ? parent->bounds().size : platform::ui::Size{};
  const bool icon = isAdChoicesIconAvailable();
  const platform::ui::Size size = icon ? platform::ui::Size{20.0 + extensionAmount(), 20.0}
                                       : platform::ui::Size{50.0, 15.0};
  setFrame(Rect(s.width - relativeWidth(s, corner), s.height - relativeHeight(s, corner),
                size.width, size.height));
  if (parent) parent->bringSubviewToFront(shared_from_this());
}

void VVAdChoicesView::setBackgroundShown(bool shown) {
  backgroundShown_ = shown;
  setBackgroundColor(shown ? Color::withWhite(0.0, 0.7) : Color::clearColor());
}

unsigned VVAdChoicesView::maskCornerForCurrentState() const {
  switch (corner_) {
    case kCornerTopLeft: return kCornerBottomRight;
    case kCornerTopRight: return kCornerBottomLeft;
    case kCornerBottomLeft: return kCornerTopRight;
    case kCornerBottomRight: return kCornerTopLeft;
    default: return kAllCorners;
  }
}

void VVAdChoicesView::updateMask() {
  const double right = isRightCorner() ? kAdChoicesSlide : 0;
  const double left = isLeftCorner() ? kAdChoicesSlide : 0;
  const Rect b = bounds();
  // For a left corner the offset of 60 counts twice, in the layer's frame and in the path drawn
  // inside it. With an 80-point badge the path ends at 140 in a layer that starts at -60, so its
  // rounded corner falls on the badge's edge at 80.
  const Rect m(b.x() - left, b.y(), b.width() + right + 2 * left, b.height());
  auto mask = std::make_shared<platform::ui::ShapeLayer>();
  mask->setFrame(m);
  mask->setPath(rectRoundingCorners(m, maskCornerForCurrentState(), 5.0));
  layer().setMask(mask);
}

void VVAdChoicesView::extend(bool extend, bool animate, bool persistChanges) {
  if (animating_) return;
  // Stays set until the completion below, which is also where extended_ changes, so isExtended
  // gives the old state during the slide.
  animating_ = true;
  const double d = extend ? kAdChoicesSlide : -kAdChoicesSlide;
  std::weak_ptr<VVAdChoicesView> weak =
      std::static_pointer_cast<VVAdChoicesView>(shared_from_this());
  VVAdUtility::animateEnabled(
      animate,
      [weak, d] {
        auto self = weak.lock();
        if (!self) return;
        Rect f = self->View::frame();
        if (self->isRightCorner()) {
          // Moving left by the added width keeps the right edge still: x 300 with width 20 becomes
          // x 240 with width 80, ending at 320 both times.
          f.origin.x -= d;
          f.size.width += d;
          self->setFrame(f);
        } else {
          f.size.width += d;
          self->setFrame(f);
          // The shift must follow setFrame, which lays the icon out at x 4 again: sliding out then
          // moves it to 64, leaving 4 points at the right of an 80-point badge.
          if (auto icon = self->sponsoredImageView_.lock()) {
            Rect i = icon->frame();
            i.origin.x += d;
            icon->setFrame(i);
          }
        }
      },
      0.25,
      [weak, extend, animate, persistChanges](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->extended_ = extend;
        self->animating_ = false;
        if (!extend) {
          if (auto label = self->label_.lock()) label->removeFromSuperview();
          self->label_.reset();
          return;
        }
        // The new label takes the place of one still standing (the first one made at
        // construction), so only one is ever drawn.
        if (auto old = self->label_.lock()) old->removeFromSuperview();
        // Made only after the slide, because labelFrame measures the bounds, which now have their
        // full width.
        auto label = self->generateLabel();
        self->addSubview(label);
        self->label_ = label;
        if (self->isRightCorner()) {
          VVAdUtility::animateWithFadeIn({label}, 0.125, nullptr);
        } else {
          VVAdUtility::animateWithFadeIn({label}, nullptr);
        }
        // The 2 s count from the end of the slide. A collapse that comes due while another slide
        // runs is dropped by extend.
        platform::DispatchQueue::main()->after(2.0, [weak, animate, persistChanges] {
          auto view = weak.lock();
          if (!view) return;
          if (!persistChanges) view->extend(false, animate, false);
          view->updateMask();
        });
      });
}

void VVAdChoicesView::sponsoredImageTapped() {
  if (!isAdChoicesIconAvailable()) return;
  // extended_ turns true only when the slide ends, so a second tap during it comes here again and
  // extend drops it. A badge that is not expandable has its label out already and goes on to the
  // page.
  if (expandable_ && !extended_) return extend(true, true, false);
  auto presenter = viewController_.lock();
  if (!presenter || !adChoicesLinkURL_) return;
  std::weak_ptr<VVAdBrowserController> browser = browser_;
  const platform::URL link = *adChoicesLinkURL_;
  presenter->presentViewController(browser_, true, [browser, link] {
    if (auto b = browser.lock()) b->loadURL(link);
  });
}
