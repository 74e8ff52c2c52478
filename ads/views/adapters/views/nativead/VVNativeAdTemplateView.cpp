/*
 * Stacks a native ad as header, cover and details bands. constructBodyView() builds the header and
 * details and points the base's slots at the details' controls, so the base can fill and style
 * them. updateView() lets the base lay out first and then places the bands from their pinned or
 * derived heights. The fixed-height templates pin theirs before handing on to it.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdTemplateView.h"

#include <algorithm>

#include "ads/core/VVScreen.h"

using platform::graphics::Color;
using platform::graphics::Font;
using platform::ui::Rect;

namespace {

bool isLandscape() {
  const int orientation = VVScreen::orientation();
  return orientation == 3 || orientation == 4;
}

float clampBand(float value, float low, float high) {
  if (value > high) return high;
  if (value < low) return low;
  return value;
}

}  // namespace

VVNativeAdView::AttributesPtr VVNativeAdTemplateView::defaultAttributes() {
  auto a = VVNativeAdView::defaultAttributes();
  a->setBackgroundColor(Color::whiteColor());
  a->setButtonTitleFont(Font::boldSystemFont(Font::smallSystemFontSize()));
  a->setButtonBorderRadius(2.5);
  a->setStarRatingPrimaryColor(Color::rgba(0.388, 0.529, 0.925, 1.0));
  a->setDescriptionColor(Color::grayColor());
  a->setRatingEnabled(false);
  a->setIconBorderRadius(7.5);
  return a;
}

// The base collects the clickable views after this step, so the icon and button slots must be
// filled here. Both bands are added to this view, not to the container.
void VVNativeAdTemplateView::constructBodyView() {
  auto header = std::make_shared<VVNativeAdHeaderView>(Rect(), nativeAd(), attributes());
  addSubview(header);
  headerView_ = header;
  auto details = VVNativeAdDetailsView::make(Rect(), nativeAd(), attributes());
  addSubview(details);
  detailsView_ = details;

  auto body = details->bodyView();
  setTitleLabel(body ? body->titleLabel() : nullptr);
  setDescriptionLabel(body ? body->descriptionLabel() : nullptr);
  setSocialContextLabel(body ? body->socialContextLabel() : nullptr);
  setIconImageView(details->iconImageView());
  setCallToActionButton(details->callToActionButton());
  setBodyView(body);
}

float VVNativeAdTemplateView::headerSize() const {
  if (headerSize_) return *headerSize_;
  const float h = static_cast<float>(View::bounds().height());
  // In portrait, 400 / 3 is cut to 100; in landscape, 100 / 5 = 20 is raised to 25.
  return isLandscape() ? clampBand(h / 5, 25, 100) : clampBand(h / 3, 50, 100);
}

float VVNativeAdTemplateView::detailsSize() const {
  if (detailsSize_) return *detailsSize_;
  // Shares out only what the header leaves: a height of 300 with the header pinned to 0 gives 100
  // in portrait.
  const float rest = static_cast<float>(View::bounds().height()) - headerSize();
  return isLandscape() ? clampBand(rest / 5, 25, 150) : clampBand(rest / 3, 50, 150);
}

float VVNativeAdTemplateView::coverImageSize() const {
  if (coverImageSize_) return *coverImageSize_;
  // Takes the remainder, which goes below zero when the lower limits exceed the height.
  return static_cast<float>(View::bounds().height() - static_cast<double>(headerSize()) -
                            static_cast<double>(detailsSize()));
}

bool VVNativeAdTemplateView::isBodyTextEnabled() const {
  auto details = detailsView();
  return details && details->isBodyTextEnabled();
}

void VVNativeAdTemplateView::setBodyTextEnabled(bool enabled) {
  if (auto details = detailsView()) details->setBodyTextEnabled(enabled);
}

void VVNativeAdTemplateView::updateView(bool changed) {
  if (!changed) return;
  // Must run first, because it sets the container frame whose x is read below.
  VVNativeAdView::updateView(changed);
  if (auto body = bodyView()) body->setAnimationEnabled(false);
  const float width = static_cast<float>(contentBounds().width());
  const float header = headerSize(), cover = coverImageSize(), details = detailsSize();
  if (auto v = coverImageView()) v->setFrame(Rect(0, header, width, cover));
  // The header and details are siblings of the container and need its x; the cover lies inside it
  // and starts at 0.
  const double containerX = containerView() ? containerView()->frame().x() : 0;
  if (auto v = headerView()) {
    v->setFrame(Rect(containerX, 0, width, header));
    v->setNativeAd(nativeAd());
  }
  if (auto v = detailsView()) {
    v->setFrame(Rect(containerX, cover + header, width, details));
    v->setNativeAd(nativeAd());
  }
}

void VVAdGenericHeight100View::updateView(bool changed) {
  if (!changed) return;
  // The pins must be set before the shared layout reads them.
  setHeaderSize(0);
  setCoverImageSize(0);
  setDetailsSize(static_cast<float>(View::bounds().height()));
  VVNativeAdTemplateView::updateView(changed);
}

void VVAdGenericHeight120View::updateView(bool changed) {
  if (!changed) return;
  setHeaderSize(0);
  setCoverImageSize(0);
  setDetailsSize(static_cast<float>(View::bounds().height()));
  // Does nothing until the details band exists; the updateView() call that follows construction
  // applies it.
  setBodyTextEnabled(true);
  VVNativeAdTemplateView::updateView(changed);
}

void VVAdGenericHeight300View::updateView(bool changed) {
  if (!changed) return;
  // With only the header pinned, a height of 300 in portrait leaves 100 for the details and 200
  // for the cover.
  setHeaderSize(0);
  VVNativeAdTemplateView::updateView(changed);
}
