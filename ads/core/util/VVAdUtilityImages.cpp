/*
 * Loads remote images and makes blurred copies, singly or in batches. The single-image loads end
 * in the shared VVCache. A batch enters a dispatch group once per item, gathers results in a
 * mutex-guarded map owned by a shared pointer, and leaves the group when the item is settled. The
 * group's notification then hands a copy of the map to the caller's block on the main queue.
 */
#include <mutex>

#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVCache.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/graphics/Blur.h"

void VVAdUtility::loadRemoteImageWithURL(const platform::URL& url, ImageBlock block,
                                         platform::QueuePtr /*queue*/, bool /*retry*/) {
  VVCache::sharedCache()->imageForURL(url, std::move(block));
}

void VVAdUtility::loadRemoteImageWithURL(const platform::URL& url, ImageBlock block, bool retry) {
  loadRemoteImageWithURL(url, std::move(block), nullptr, retry);
}

void VVAdUtility::loadRemoteImageWithURL(const platform::URL& url, ImageBlock block) {
  loadRemoteImageWithURL(url, std::move(block), true);
}

void VVAdUtility::loadRemoteImagesWithURLs(const std::vector<platform::URL>& urls,
                                           ImagesBlock block, bool /*retry*/) {
  struct Batch {
    std::mutex mutex;
    ImagesByURL images;
  };
  auto batch = std::make_shared<Batch>();
  platform::DispatchGroup group;
  for (const auto& url : urls) {
    // Entered before the request starts, so an answer that comes at once cannot bring the count to
    // zero too early.
    group.enter();
    loadRemoteImageWithURL(
        url,
        [batch, group, key = url.absoluteString()](platform::ui::ImagePtr image) mutable {
          // A failed download adds no entry but still leaves the group below; otherwise the final
          // block would never run. A URL listed twice is entered twice and fills one key.
          if (image) {
            std::lock_guard lock(batch->mutex);
            batch->images[key] = std::move(image);
          }
          group.leave();
        },
        nullptr, true);
  }
  group.notify(platform::DispatchQueue::main(),
               [batch, block = std::move(block).share()] {
                 if (!block) return;
                 ImagesByURL images;
                 {
                   std::lock_guard lock(batch->mutex);
                   images = batch->images;
                 }
                 block(std::move(images));
               });
}

void VVAdUtility::addGaussianBlurToImages(const ImagesByURL& images, ImagesBlock block) {
  struct Batch {
    std::mutex mutex;
    ImagesByURL blurred;
  };
  auto batch = std::make_shared<Batch>();
  platform::DispatchGroup group;
  auto cache = VVCache::sharedCache();
  for (const auto& [key, image] : images) {
    group.enter();
    auto url = platform::URL::fromString(key);
    // A key that does not parse as a URL cannot be looked up in the cache, so its image is left
    // out of the result.
    if (!url) {
      group.leave();
      continue;
    }
    // A cached copy settles the item here, without any work on the global queue.
    if (auto cached = cache->blurredImageForURL(*url)) {
      std::lock_guard lock(batch->mutex);
      batch->blurred[key] = std::move(cached);
      group.leave();
      continue;
    }
    // Key, URL and image are captured as copies because the caller's map may be gone when the
    // queue runs this.
    platform::DispatchQueue::global()->async([batch, group, cache, key = key, url = *url,
                                              image = image]() mutable {
      auto blurred = addGaussianBlurToImage(image);
      if (blurred) {
        cache->setBlurredImage(blurred, url);
        std::lock_guard lock(batch->mutex);
        batch->blurred[key] = std::move(blurred);
      }
      group.leave();
    });
  }
  group.notify(platform::DispatchQueue::main(),
               [batch, block = std::move(block).share()] {
                 if (!block) return;
                 ImagesByURL blurred;
                 {
                   std::lock_guard lock(batch->mutex);
                   blurred = batch->blurred;
                 }
                 block(std::move(blurred));
               });
}

platform::ui::ImagePtr VVAdUtility::addGaussianBlurToImage(const platform::ui::ImagePtr& image) {
  if (!image) return nullptr;
  // The blur grows with the picture: a width of 300 points gives a radius of 10, a width of 60
  // gives 2.
  float radius = static_cast<float>(image->size().width / 30.0);
  return blurImage(image->bitmap(), radius);
}

// An empty bitmap gives null. The source image's scale is not carried over: 600 pixels across come
// out as 600 points.
platform::ui::ImagePtr VVAdUtility::blurImage(const platform::graphics::Bitmap& image,
                                              float radius) {
  if (image.empty()) return nullptr;
  // Edges are clamped and the output keeps the input's extent, at scale 1.
  return platform::ui::Image::withBitmap(platform::graphics::gaussianBlur(image, radius), 1);
}
