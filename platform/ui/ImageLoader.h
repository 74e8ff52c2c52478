#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/app/CacheFolder.h"
#include "platform/foundation/Cache.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Image.h"

namespace platform {
class DispatchQueue;
namespace net {
class URLSession;
}
}  // namespace platform

namespace platform::ui {

class ImageView;

// Where a loaded picture came from.
enum class ImageCacheType { None, Disk, Memory };

// Pictures by URL for the screens: a memory cache of decoded images, a disk cache of the
// downloaded bytes (one file a URL, named by the URL's SHA-256, in Caches/"ImageCache"), and
// downloads through a URL session. Several loads of one URL share one download. Bytes that do
// not decode as an image (or an HTTP status other than 2xx) fail the load and are not kept.
// A picture is decoded no larger than the size it is drawn at (an image view's, else the
// screen's), within the decoding limits; one over them fails the load with one log line, and the
// view keeps its placeholder (later loads of its URL fail at once). A disk cache entry that is not
// a regular file of at most the longest download (a link, a folder, a FIFO, a huge file) or does
// not decode is removed, the link itself, never what it names, and the picture is downloaded again.
// The disk cache is held to its budget (diskCacheFolder()) as pictures are written. Each load
// takes the limits in force as it starts (Limits::current()): replies.pictureBytes for a download
// (and a disk cache entry read back), pictures' for its decoding, and pictures.memoryCacheBytes
// for the decoded pictures kept in memory (least recently used dropped first).
//
// Call it on the main thread. Completions run on the main queue: at once, before the call
// returns, when the memory cache has the picture; later otherwise (loads still waiting when the
// loader goes away are answered with kURLErrorCancelled). Disk reads, downloads and decoding
// happen off the main thread; pictures are decoded one at a time, so at most one decode's budget
// (graphics::DecodeOptions::maxDecodeBytes) is held at once, besides the memory cache.
class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
 public:
  // (image, error, cacheType, url)
  using Completion =
      platform::Completion<const ImagePtr&, const OptionalError&, ImageCacheType, const URL&>;

  // The pictures kept on disk, one count for every loader of the process: the pictures written
  // longest ago are removed past Limits::current().diskCaches' picture budget as new ones are
  // written.
  static CacheFolder& diskCacheFolder();

  // The app's loader (made on first use); setShared replaces it (tests, the app host).
  static std::shared_ptr<ImageLoader> shared();
  static void setShared(std::shared_ptr<ImageLoader> loader);
  static std::shared_ptr<ImageLoader> create();
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Loads the picture at the URL to be drawn at `drawnSize` points (an empty size: the screen's);
  // the completion is called once (see above). The memory cache answers with a picture decoded
  // for a box at least as large.
  void loadImage(const URL& url, Completion completion) {
    loadImage(url, Size{}, std::move(completion));
  }
  void loadImage(const URL& url, Size drawnSize, Completion completion);

  // Image views. Shows the placeholder now, then the picture once loaded unless the view has
  // been given another URL (or cancelled) meanwhile; a picture that fails to load leaves the
  // placeholder. No URL: the placeholder, and the completion with a bad-URL error. The
  // completion is called once, or never when the view was given another URL, was cancelled or
  // went away first, or the loader went away.
  void setImage(const std::shared_ptr<ImageView>& view, const std::optional<URL>& url,
                ImagePtr placeholder = nullptr, Completion completion = nullptr);
  // The view no longer waits for the picture it was given.
  void cancelImageLoad(const ImageView& view);
  // The URL the view shows or waits for.
  std::optional<URL> imageURL(const ImageView& view) const;

  ImagePtr imageFromMemoryCache(const URL& url);
  // The disk cache's file for the URL (it may not exist).
  static std::string diskCachePath(const URL& url);
  void clearMemory();
  OptionalError clearDisk();
  // URLs being loaded (not yet answered).
  std::size_t pendingLoadCount() const { return waiters_.size(); }

 private:
  ImageLoader();
  struct Cached {
    ImagePtr image;
    int boxWidth = 0;  // the box it was decoded for, in pixels
    int boxHeight = 0;
  };

  graphics::DecodeOptions decodingFor(Size drawnSize) const;
  void start(const URL& url, const graphics::DecodeOptions& decoding);
  void download(const URL& url, const graphics::DecodeOptions& decoding);
  void finish(const URL& url, ImagePtr image, OptionalError error, ImageCacheType type,
              const graphics::DecodeOptions& decoding);
  static void answer(std::vector<Completion>& completions, const ImagePtr& image,
                     const OptionalError& error, ImageCacheType type, const URL& url);

  struct Binding {
    std::weak_ptr<ImageView> view;
    URL url;
    std::uint64_t serial = 0;
  };

  Cache<std::string, Cached> memory_;
  // Downloads, held to sessionLimit_ (made anew when the limit in force is another).
  std::shared_ptr<net::URLSession> session_;
  std::uint64_t sessionLimit_ = 0;
  std::shared_ptr<DispatchQueue> io_;
  std::map<std::string, std::vector<Completion>> waiters_;
  std::map<const ImageView*, Binding> bindings_;
  std::set<std::string> refused_;  // URLs of pictures over the decoding limits
  std::uint64_t serial_ = 0;
};

// The shared loader's setImage.
void setImageWithURL(const std::shared_ptr<ImageView>& view, const std::optional<URL>& url,
                     ImagePtr placeholder = nullptr, ImageLoader::Completion completion = nullptr);

}  // namespace platform::ui
