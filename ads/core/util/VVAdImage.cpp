/*
 * Loads ad images through VVAdUtility, singly or as a batch. The batch runs in two stages: all
 * URLs are loaded, then the images of type 1 are blurred, and the block gets both results
 * together.
 */
#include "ads/core/util/VVAdImage.h"

#include "ads/core/util/VVAdUtility.h"

void VVAdImage::preloadImageAsync() const {
  if (url_) VVAdUtility::loadRemoteImageWithURL(*url_, nullptr);
}

void VVAdImage::loadImageAsyncWithBlock(platform::Completion<platform::ui::ImagePtr> block) const {
  if (!url_) {
    // Nothing to load: answered with none, on the main queue.
    platform::dispatchMain([block = std::move(block).share()] {
      if (block) block(nullptr);
    });
    return;
  }
  VVAdUtility::loadRemoteImageWithURL(*url_, std::move(block));
}

void VVAdImage::loadBlurredImagesAsync(const std::vector<std::shared_ptr<VVAdImage>>& images,
                                       BatchBlock block) {
  std::vector<platform::URL> urls;
  for (const auto& image : images) {
    // Null entries and images without a URL are left out here and skipped again in the callback.
    if (image && image->url_) urls.push_back(*image->url_);
  }
  VVAdUtility::loadRemoteImagesWithURLs(
      urls,
      [images, block = std::move(block)](VVAdUtility::ImagesByURL loaded) mutable {
        ImagesByType byType;
        ImagesByURL toBlur;
        // The callback's copy of the list keeps the images alive until the loads end. URL and type
        // are read now, not when the batch began.
        for (const auto& image : images) {
          if (!image || !image->url_) continue;
          auto found = loaded.find(image->url_->absoluteString());
          if (found == loaded.end()) continue;
          byType[image->type_] = found->second;
          // Keyed by URL, so two covers are both blurred although byType keeps only the later one.
          if (image->type_ == 1) toBlur[found->first] = found->second;
        }
        VVAdUtility::addGaussianBlurToImages(
            toBlur, [byType = std::move(byType), block = std::move(block)](
                        VVAdUtility::ImagesByURL blurred) mutable {
              block(std::move(byType), std::move(blurred));
            });
      },
      true);
}
