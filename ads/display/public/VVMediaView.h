#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/VVAdBlurredImageView.h"
#include "ads/views/adapters/views/VVAdVideoView.h"
#include "platform/ui/View.h"

class VVMediaView;

class VVMediaViewDelegate {
 public:
  virtual ~VVMediaViewDelegate() = default;
  // The media shown has loaded (the video, or the cover's strips).
  virtual void mediaViewDidLoad(VVMediaView&) {}
};

// The main media of a native ad: its video unless it has none or the video failed, else its
// cover picture over mirrored blurred strips. A video played or skipped for 3 s or more is
// reported to the ad; a tap on the video's call to action is a click on the ad. The two
// subviews are made on demand and kept; the active one fills the view and stands in front.
// Main thread only; make with make().
class VVMediaView : public platform::ui::View,
                    public VVAdBlurredImageViewDelegate,
                    public VVAdVideoViewDelegate {
 public:
  static std::shared_ptr<VVMediaView> make(std::shared_ptr<VVNativeAd> nativeAd = nullptr);

  // Tells the ad it is shown here and with which autoplay wish; an ad other than the current
  // one loads now, or on the first non-empty frame.
  void setNativeAd(std::shared_ptr<VVNativeAd> nativeAd);
  const std::shared_ptr<VVNativeAd>& nativeAd() const { return nativeAd_; }
  // Shows the ad: its video or its cover. Another ad than the current one may play its video
  // again after an earlier failure.
  void loadNativeAd(std::shared_ptr<VVNativeAd> nativeAd);

  // The view's own wish, handed to the video view it makes.
  bool isAutoplayEnabled() const { return autoplayEnabled_; }
  void setAutoplayEnabled(bool enabled) { autoplayEnabled_ = enabled; }
  // The wish, unless the ad's server setting turns autoplay off.
  bool autoplayEnabled() const;
  // The ad has a video and it has not failed.
  bool videoSupported();
  bool videoFailedToLoad() const { return videoFailedToLoad_; }
  void setVideoFailedToLoad(bool failed) { videoFailedToLoad_ = failed; }
  bool needsDelayedLoad() const { return needsDelayedLoad_; }
  void setNeedsDelayedLoad(bool needs) { needsDelayedLoad_ = needs; }
  bool isValidFrame() const { return !bounds().isEmpty(); }
  std::shared_ptr<VVMediaViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVMediaViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<VVAdBlurredImageView> imageView() const { return imageView_.lock(); }
  std::shared_ptr<VVAdVideoView> videoView() const { return videoView_.lock(); }

  void setupView();
  void loadImage();
  void loadVideo();
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;

  void blurredImageViewDidLoad(VVAdBlurredImageView&) override;
  void videoViewDidLoad(VVAdVideoView&) override;
  void videoViewTapped(VVAdVideoView&) override {}
  std::optional<std::string> videoViewCallToActionText(VVAdVideoView&) override;
  void videoViewDidTapCallToAction(VVAdVideoView& view, platform::ui::Button& button,
                                   const VVAdTouchEvent& event) override;

  struct Token {};
  explicit VVMediaView(Token);

 private:
  std::shared_ptr<VVMediaView> self();
  void afterGeometryChange();
  void tellDelegateLoaded();

  bool autoplayEnabled_ = true;
  bool videoFailedToLoad_ = false;
  bool needsDelayedLoad_ = false;
  std::weak_ptr<VVMediaViewDelegate> delegate_;
  std::shared_ptr<VVNativeAd> nativeAd_;
  std::weak_ptr<VVAdBlurredImageView> imageView_;
  std::weak_ptr<VVAdVideoView> videoView_;
};
