#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ads/core/VVAdSize.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

class VVAdBlurredImageView;

// The layout of a picture at the view's full width in a view of the requested size.
struct VVAspectRatioInfo {
  VVAdCGSize blurredSize;  // each strip
  VVAdCGSize requestedSize;
  VVAdCGSize imageSize;
  VVAdCGSize blurredRatio;  // blurredSize over requestedSize
  friend bool operator==(const VVAspectRatioInfo&, const VVAspectRatioInfo&) = default;
};

class VVAdBlurredImageViewDelegate {
 public:
  virtual ~VVAdBlurredImageViewDelegate() = default;
  // New strips are in place.
  virtual void blurredImageViewDidLoad(VVAdBlurredImageView& view) = 0;
};

// An ad's cover picture at the view's full width, centred vertically, with the bands above and
// below filled by strips of a blurred copy, each flipped so it mirrors the picture's edge. The
// strips are cut off the main thread from a copy scaled to the view's width; only the cut of the
// blurred copy the view still holds is applied. Main thread only; make with make().
class VVAdBlurredImageView : public platform::ui::View {
 public:
  using ImagePtr = platform::ui::ImagePtr;
  using Strips = std::optional<std::vector<ImagePtr>>;  // upper, lower

  static std::shared_ptr<VVAdBlurredImageView> make(ImagePtr image = nullptr,
                                                    ImagePtr blurredImage = nullptr);

  const ImagePtr& image() const { return image_; }
  void setImage(ImagePtr image);
  const ImagePtr& blurredImage() const { return blurredImage_; }
  void setBlurredImage(ImagePtr blurredImage);
  std::shared_ptr<VVAdBlurredImageViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdBlurredImageViewDelegate> d) { delegate_ = std::move(d); }
  platform::ui::ImageView& topBlurredView() const { return *topBlurredView_; }
  platform::ui::ImageView& imageView() const { return *imageView_; }
  platform::ui::ImageView& bottomBlurredView() const { return *bottomBlurredView_; }

  // Replaces the three picture views.
  void setupViewsWithImage(ImagePtr image, ImagePtr blurredImage);
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  // A real change lays the pictures out and starts a cut of the strips.
  void updateView(bool changed);
  VVAspectRatioInfo infoForRequestedSize(platform::ui::Size size) const;
  void updateBlurredImage();
  // Cuts the two strips of the info from the picture on the cutting queue and answers on the
  // main thread; none without a picture or for a 0 x 0 size. A negative strip is cut empty.
  static void sliceImage(ImagePtr image, VVAspectRatioInfo info,
                         std::function<void(Strips)> block);
  // The same rectangle with its origin at the view's bottom left.
  static platform::ui::Rect convertRectToCoreImageCoordinates(const platform::ui::Rect& rect,
                                                              const platform::ui::View& view);
  // The queue strips are cut on (the global queue unless set; nullptr restores it).
  static void setSliceQueue(platform::QueuePtr queue);

  struct Token {};
  explicit VVAdBlurredImageView(Token) {}

 private:
  ImagePtr image_;
  ImagePtr blurredImage_;
  std::weak_ptr<VVAdBlurredImageViewDelegate> delegate_;
  std::shared_ptr<platform::ui::ImageView> topBlurredView_;
  std::shared_ptr<platform::ui::ImageView> imageView_;
  std::shared_ptr<platform::ui::ImageView> bottomBlurredView_;
};
