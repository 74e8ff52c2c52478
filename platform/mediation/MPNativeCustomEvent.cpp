/*
 * Downloads a batch of images at once and reports when the last has answered, using a counter
 * shared by the load callbacks.
 */
#include "platform/mediation/MPNativeCustomEvent.h"

#include "platform/ui/ImageLoader.h"

namespace platform {

void MPNativeCustomEvent::precacheImagesWithURLs(const std::vector<URL>& imageURLs,
                                                 PrecacheCompletion completion) {
  // Without this branch the countdown would never start and the completion would never run.
  if (imageURLs.empty()) {
    completion({});
    return;
  }
  struct Pending {
    std::size_t remaining = 0;
    std::vector<Error> errors;
    PrecacheCompletion completion;
  };
  auto pending = std::make_shared<Pending>();
  // The full count is set before any load starts: with three URLs, an immediate first answer
  // leaves 2, not 0.
  pending->remaining = imageURLs.size();
  pending->completion = std::move(completion);
  auto loader = ui::ImageLoader::shared();
  for (const URL& url : imageURLs) {
    loader->loadImage(url, [pending](const ui::ImagePtr&, const OptionalError& error,
                                     ui::ImageCacheType, const URL&) {
      if (error) pending->errors.push_back(*error);
      if (--pending->remaining == 0) pending->completion(pending->errors);
    });
  }
}

}  // namespace platform
