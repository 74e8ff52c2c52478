/*
 * Shows a native ad's video, or its cover picture when there is no usable video. setNativeAd()
 * loads at once if the view has a size; otherwise it sets needsDelayedLoad_, and the first
 * non-empty frame or bounds starts the load. setupView() chooses and places the subview, then
 * loadVideo() or loadImage() fills it. A failed video sets videoFailedToLoad_ and goes through
 * setupView() again, which now chooses the picture.
 */
#include "ads/display/public/VVMediaView.h"

#include "ads/core/util/VVAdLogger.h"

using platform::ui::Rect;

namespace {

// Plays and skips count from this far into the video.
constexpr double kMediaViewReportSeconds = 3.0;

// The limit itself counts: 2.9 s is false, 3.0 s is true.
bool mediaViewReportReached(platform::media::Time time) {
  return platform::media::Time::makeWithSeconds(kMediaViewReportSeconds, 1) <= time;
}

}  // namespace

VVMediaView::VVMediaView(Token) { setClipsToBounds(true); }

std::shared_ptr<VVMediaView> VVMediaView::make(std::shared_ptr<VVNativeAd> nativeAd) {
  auto view = std::make_shared<VVMediaView>(Token{});
  if (nativeAd) {
    view->setNativeAd(std::move(nativeAd));
    // A new view has no size, so setNativeAd() only notes the load; this still makes the subview.
    // It cannot be done in the constructor, as self() needs the shared_ptr to exist.
    view->setupView();
  }
  return view;
}

std::shared_ptr<VVMediaView> VVMediaView::self() {
  return std::static_pointer_cast<VVMediaView>(shared_from_this());
}

bool VVMediaView::autoplayEnabled() const {
  // The ad can only turn autoplay off; it cannot turn it on against the view's wish.
  if (nativeAd_ && !nativeAd_->autoPlayEnabled()) return false;
  return autoplayEnabled_;
}

bool VVMediaView::videoSupported() {
  return nativeAd_ && nativeAd_->videoURL().has_value() && !videoFailedToLoad_;
}

void VVMediaView::setNativeAd(std::shared_ptr<VVNativeAd> nativeAd) {
  // Compared before the move below, which empties the argument.
  const bool changed = nativeAd != nativeAd_;
  nativeAd_ = std::move(nativeAd);
  // Done for the same ad as well, so that a changed autoplay wish reaches it.
  if (nativeAd_) {
    nativeAd_->setUsedByMediaView(true);
    nativeAd_->setMediaViewConfiguration(
        platform::Value::map({{"autoplay_enabled", platform::Value(autoplayEnabled_)}}));
  }
  if (!changed) return;
  if (isValidFrame()) {
    loadNativeAd(nativeAd_);
  } else {
    needsDelayedLoad_ = true;
  }
}

void VVMediaView::loadNativeAd(std::shared_ptr<VVNativeAd> nativeAd) {
  // The new pictures arrive later, so the old ones are dropped first and cannot show under another
  // ad.
  if (auto images = imageView_.lock(); images && (images->image() || images->blurredImage())) {
    images->setImage(nullptr);
    images->setBlurredImage(nullptr);
  }
  // Coming from setNativeAd(), nativeAd_ already holds the new ad, so nothing differs here and an
  // earlier failure stays in force. Only a direct call with another ad clears it.
  if (nativeAd != nativeAd_) videoFailedToLoad_ = false;
  nativeAd_ = std::move(nativeAd);
  // Must run before the load: loadVideo() and the picture callback do nothing without their
  // subview.
  setupView();
  if (videoSupported()) {
    loadVideo();
  } else {
    loadImage();
  }
  needsDelayedLoad_ = false;
}

void VVMediaView::setupView() {
  std::shared_ptr<platform::ui::View> active;
  if (videoSupported()) {
    auto video = videoView_.lock();
    if (!video) {
      video = VVAdVideoView::make();
      video->setDelegate(std::shared_ptr<VVAdVideoViewDelegate>(self(), this));
      video->setAutoplayEnabled(isAutoplayEnabled());
      addSubview(video);
      videoView_ = video;
    }
    active = video;
  } else {
    auto images = imageView_.lock();
    if (!images) {
      images = VVAdBlurredImageView::make();
      images->setDelegate(std::shared_ptr<VVAdBlurredImageViewDelegate>(self(), this));
      addSubview(images);
      imageView_ = images;
    }
    active = images;
  }
  // Also runs for a kept subview, so the active one follows each size change; the one behind is
  // resized when it becomes active again.
  active->setFrame(bounds());
  bringSubviewToFront(active);
}

void VVMediaView::loadImage() {
  if (videoFailedToLoad_) {
    VVAdLog(6, "Video failed to load or was interrupted, falling back to image.");
  }
  std::vector<std::shared_ptr<VVAdImage>> images;
  images.reserve(1);
  auto cover = nativeAd_ ? nativeAd_->coverImage() : nullptr;
  if (cover) images.push_back(cover);
  // Weak, so a pending load does not keep the view alive.
  std::weak_ptr<VVMediaView> weak = self();
  VVAdImage::loadBlurredImagesAsync(
      images, [weak, cover](VVAdImage::ImagesByType byType, VVAdImage::ImagesByURL blurred) {
        auto view = weak.lock();
        auto imageView = view ? view->imageView() : nullptr;
        if (!imageView) return;
        auto picture = byType.find(1);  // the cover-image type
        imageView->setImage(picture != byType.end() ? picture->second : nullptr);
        platform::ui::ImagePtr blur;
        // The blurred pictures are keyed by URL text, so a cover without a URL gets none.
        if (cover && cover->url()) {
          auto found = blurred.find(cover->url()->absoluteString());
          if (found != blurred.end()) blur = found->second;
        }
        imageView->setBlurredImage(blur);
      });
}

void VVMediaView::loadVideo() {
  auto video = videoView_.lock();
  auto url = nativeAd_ ? nativeAd_->videoURL() : std::nullopt;
  if (!video || !url) return;
  std::weak_ptr<VVMediaView> weak = self();
  // The ad whose video starts here is held, not whichever is current later, so reports go to the
  // right one.
  std::weak_ptr<VVNativeAd> ad = nativeAd_;
  video->playMovieWithURL(
      *url,
      [ad](platform::media::Time t) {
        if (auto a = ad.lock(); a && mediaViewReportReached(t)) a->logVideoPlay();
      },
      [ad](platform::media::Time t) {
        if (auto a = ad.lock(); a && mediaViewReportReached(t)) a->logVideoSkip();
      },
      [weak] {
        auto view = weak.lock();
        if (!view) return;
        // Set first, because setupView() reads it; otherwise it would choose the video again.
        view->videoFailedToLoad_ = true;
        view->setupView();
        view->loadImage();
      });
}

void VVMediaView::afterGeometryChange() {
  setupView();
  // loadNativeAd() clears the flag, so later size changes do not load again.
  if (needsDelayedLoad_ && isValidFrame()) loadNativeAd(nativeAd_);
}

void VVMediaView::setFrame(const Rect& frame) {
  View::setFrame(frame);
  afterGeometryChange();
}

void VVMediaView::setBounds(const Rect& bounds) {
  View::setBounds(bounds);
  afterGeometryChange();
}

void VVMediaView::tellDelegateLoaded() {
  if (auto d = delegate()) d->mediaViewDidLoad(*this);
}

void VVMediaView::blurredImageViewDidLoad(VVAdBlurredImageView&) { tellDelegateLoaded(); }

void VVMediaView::videoViewDidLoad(VVAdVideoView&) { tellDelegateLoaded(); }

std::optional<std::string> VVMediaView::videoViewCallToActionText(VVAdVideoView&) {
  return nativeAd_ ? nativeAd_->callToAction() : std::nullopt;
}

void VVMediaView::videoViewDidTapCallToAction(VVAdVideoView&, platform::ui::Button& button,
                                              const VVAdTouchEvent& event) {
  if (nativeAd_) nativeAd_->handleTap(button, event);
}
