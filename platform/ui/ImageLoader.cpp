#include "platform/ui/ImageLoader.h"

#include <cerrno>
#include <cmath>
#include <mutex>

#include "platform/app/Application.h"
#include "platform/app/BackgroundTime.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace platform::ui {
namespace {

constexpr const char* kDiskFolder = "ImageCache";

std::string diskFolder() { return Sandbox::caches() + "/" + kDiskFolder; }

// The disk cache's file name for a URL.
std::string diskCacheName(const URL& url) { return Digest::sha256Hex(url.absoluteString()); }

// Guards sharedLoader.
std::mutex sharedMutex;
std::shared_ptr<ImageLoader> sharedLoader;

std::size_t costOf(const ImagePtr& image) {
  std::size_t cost = 0;
  for (const auto& frame : image->images()) cost += costOf(frame);
  const auto& bitmap = image->bitmap();
  return cost + static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 4;
}

bool isTooLarge(const Error& error) {
  return error.domain == graphics::kGraphicsErrorDomain &&
         error.code == graphics::kGraphicsErrorTooLarge;
}

Error cannotDecode(const URL& url, const std::string& why) {
  return net::makeURLError(kURLErrorCannotDecodeContentData, url.absoluteString(),
                           "The picture at " + url.absoluteString() + " " + why + ".");
}

// The picture, or the decoder's error for one over its limits (finish() tells of it), or a URL
// error.
Result<ImagePtr> decode(const Data& data, const URL& url, const graphics::DecodeOptions& decoding) {
  auto image = Image::withData(data, 1, decoding);
  if (image.ok() && image.value()) return image;
  if (!image.ok() && isTooLarge(image.error())) return image.error();
  return cannotDecode(url, "cannot be decoded");
}

// The disk copy of the picture, decoded; nullptr when there is none. A copy that is not a
// regular file within maxBytes, or does not decode, is removed (a link itself, never what it
// names) so that the picture is downloaded again.
ImagePtr fromDisk(const std::string& path, const URL& url, std::uint64_t maxBytes,
                  const graphics::DecodeOptions& decoding) {
  // A folder on the way replaced by a link out of the home: nothing is read there (and nothing
  // written, Sandbox::makeFolder refuses it).
  if (!Sandbox::contains(path)) return nullptr;
  auto bytes = FileIO::readRegularFile(path, maxBytes);
  if (!bytes && bytes.error().domain == kPOSIXErrorDomain && bytes.error().code == ENOENT) {
    return nullptr;
  }
  if (bytes) {
    if (auto image = decode(*bytes, url, decoding)) return *image;
  } else {
    Log::warning("ImageLoader: cached picture dropped: " + bytes.error().localizedDescription());
  }
  if (auto removed = FileIO::removeAll(path); !removed) {
    Log::warning("ImageLoader: " + removed.error().localizedDescription());
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<ImageLoader> ImageLoader::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedLoader) sharedLoader = create();
  return sharedLoader;
}

void ImageLoader::setShared(std::shared_ptr<ImageLoader> loader) {
  std::lock_guard lock(sharedMutex);
  sharedLoader = std::move(loader);
}

std::shared_ptr<ImageLoader> ImageLoader::create() {
  return std::shared_ptr<ImageLoader>(new ImageLoader());
}

CacheFolder& ImageLoader::diskCacheFolder() {
  // Never destroyed: a download may be counted while the process exits.
  static auto* folder = new CacheFolder([] {
    const Limits::DiskCaches caches = Limits::current().diskCaches;
    return CacheFolder::Budget{caches.pictureBytes, caches.pictureEntries};
  });
  return *folder;
}

ImageLoader::ImageLoader()
    : memory_(Limits::current().pictures.memoryCacheBytes),
      io_(DispatchQueue::serial("ImageLoader.disk")) {}

ImageLoader::~ImageLoader() {
  if (session_) session_->invalidateAndCancel();
  for (auto& [key, completions] : waiters_) {
    auto url = URL::fromString(key).value_or(URL());
    DispatchQueue::main()->async(
        [url, waiting = std::make_shared<std::vector<Completion>>(std::move(completions))] {
          answer(*waiting, nullptr, net::makeURLError(kURLErrorCancelled, url.absoluteString()),
                 ImageCacheType::None, url);
        });
  }
}

void ImageLoader::answer(std::vector<Completion>& completions, const ImagePtr& image,
                         const OptionalError& error, ImageCacheType type, const URL& url) {
  for (auto& completion : completions) completion(image, error, type, url);
}

std::string ImageLoader::diskCachePath(const URL& url) {
  return diskFolder() + "/" + diskCacheName(url);
}

ImagePtr ImageLoader::imageFromMemoryCache(const URL& url) {
  auto cached = memory_.object(url.absoluteString());
  return cached ? cached->image : nullptr;
}

void ImageLoader::clearMemory() { memory_.removeAllObjects(); }

OptionalError ImageLoader::clearDisk() {
  diskCacheFolder().forget();
  auto removed = FileIO::removeAll(diskFolder());
  return removed ? std::nullopt : OptionalError(removed.error());
}

graphics::DecodeOptions ImageLoader::decodingFor(Size drawnSize) const {
  const Screen& screen = Screen::main();
  if (drawnSize.width <= 0 || drawnSize.height <= 0) drawnSize = screen.size();
  graphics::DecodeOptions decoding;  // the limits in force
  decoding.boxWidth = static_cast<int>(std::ceil(drawnSize.width * screen.scale()));
  decoding.boxHeight = static_cast<int>(std::ceil(drawnSize.height * screen.scale()));
  return decoding;
}

void ImageLoader::loadImage(const URL& url, Size drawnSize, Completion completion) {
  if (refused_.contains(url.absoluteString())) {
    completion(nullptr, cannotDecode(url, "is too large to show"), ImageCacheType::None, url);
    return;
  }
  const graphics::DecodeOptions decoding = decodingFor(drawnSize);
  // A picture at its full size, or decoded for a box at least as large, will do.
  if (auto cached = memory_.object(url.absoluteString());
      cached && (cached->image->scale() >= 1 || (decoding.boxWidth <= cached->boxWidth &&
                                                 decoding.boxHeight <= cached->boxHeight))) {
    completion(cached->image, std::nullopt, ImageCacheType::Memory, url);
    return;
  }
  auto& waiting = waiters_[url.absoluteString()];
  waiting.push_back(std::move(completion));
  if (waiting.size() == 1) start(url, decoding);
}

// The disk copy first (read and decoded on the disk queue), else a download.
void ImageLoader::start(const URL& url, const graphics::DecodeOptions& decoding) {
  std::weak_ptr<ImageLoader> weak = shared_from_this();
  const std::string path = diskCachePath(url);
  io_->async([weak, url, path, decoding, maxBytes = Limits::current().replies.pictureBytes] {
    ImagePtr image = fromDisk(path, url, maxBytes, decoding);
    DispatchQueue::main()->async([weak, url, image = std::move(image), decoding] {
      auto self = weak.lock();
      if (!self) return;
      if (image)
        self->finish(url, image, std::nullopt, ImageCacheType::Disk, decoding);
      else
        self->download(url, decoding);
    });
  });
}

void ImageLoader::download(const URL& url, const graphics::DecodeOptions& decoding) {
  std::weak_ptr<ImageLoader> weak = shared_from_this();
  auto io = io_;
  const std::uint64_t limit = Limits::current().replies.pictureBytes;
  if (!session_ || sessionLimit_ != limit) {
    // The session made under another limit finishes the downloads it has.
    if (session_) session_->finishTasksAndInvalidate();
    auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.maximumResponseBodyLength = limit;
    session_ = net::URLSession::sessionWithConfiguration(std::move(configuration));
    sessionLimit_ = limit;
  }
  auto task = session_->dataTaskWithURL(url, [weak, io, url, decoding](std::optional<Data> data,
                                                                       net::ResponsePtr response,
                                                                       OptionalError error) {
    auto finish = [weak, url, decoding](const Result<ImagePtr>& image) {
      DispatchQueue::main()->async([weak, url, image, decoding] {
        if (auto self = weak.lock())
          self->finish(url, image.ok() ? image.value() : nullptr, image.optionalError(),
                       ImageCacheType::None, decoding);
      });
    };
    if (error) return finish(*error);
    if (!response || response->statusCode() < 200 || response->statusCode() > 299) {
      const int status = response ? response->statusCode() : 0;
      return finish(net::makeURLError(
          kURLErrorBadServerResponse, url.absoluteString(),
          "The server answered " + std::to_string(status) + " for " + url.absoluteString() + ".",
          status));
    }
    // Decoded on the disk queue, one picture at a time, not on the queue that delivers every
    // answer; kept on disk (only once it decoded) before anyone hears of it. The save holds the
    // app's end, which waits for it; a picture that arrives once the end closed the app's
    // background time is only shown: the home it would be kept in was let go.
    io->async([url, decoding, data = data.value_or(Data()), finish] {
      auto image = decode(data, url, decoding);
      if (auto held = image ? holdBackgroundTime("picture save", Application::sharedApplication())
                            : nullptr) {
        const std::string folder = diskFolder();
        OptionalError failed = Sandbox::makeFolder(folder);
        if (!failed) failed = FileIO::writeAtomically(diskCachePath(url), data, 0600);
        if (failed)
          Log::warning("ImageLoader: not kept on disk: " + failed->toString());
        else
          diskCacheFolder().added(folder, diskCacheName(url));
      }
      finish(image);
    });
  });
  task->resume();
}

void ImageLoader::finish(const URL& url, ImagePtr image, OptionalError error, ImageCacheType type,
                         const graphics::DecodeOptions& decoding) {
  if (image) {
    memory_.setTotalCostLimit(Limits::current().pictures.memoryCacheBytes);
    memory_.setObject(url.absoluteString(), Cached{image, decoding.boxWidth, decoding.boxHeight},
                      costOf(image));
  }
  if (error && isTooLarge(*error)) {
    // Told once; later loads of the URL fail at once.
    Log::warning("ImageLoader: the picture at " + url.absoluteString() +
                 " is refused: " + error->localizedDescription());
    refused_.insert(url.absoluteString());
    error = cannotDecode(url, "is too large to show");
  }
  auto node = waiters_.extract(url.absoluteString());
  if (!node.empty()) answer(node.mapped(), image, error, image ? type : ImageCacheType::None, url);
}

void ImageLoader::setImage(const std::shared_ptr<ImageView>& view, const std::optional<URL>& url,
                           ImagePtr placeholder, Completion completion) {
  if (!view) return;
  std::erase_if(bindings_, [](const auto& entry) { return entry.second.view.expired(); });
  cancelImageLoad(*view);
  view->setImage(std::move(placeholder));
  if (!url || url->empty()) {
    completion(nullptr, Error::withDescription(kURLErrorDomain, kURLErrorBadURL, "No URL."),
               ImageCacheType::None, url.value_or(URL()));
    return;
  }
  const std::uint64_t serial = ++serial_;
  bindings_[view.get()] = Binding{view, *url, serial};
  std::weak_ptr<ImageLoader> weak = shared_from_this();
  std::weak_ptr<ImageView> weakView = view;
  const ImageView* key = view.get();
  loadImage(*url, view->bounds().size,
            [weak, weakView, key, serial, completion = std::move(completion)](
                const ImagePtr& image, const OptionalError& error, ImageCacheType type,
                const URL& loaded) mutable {
              auto self = weak.lock();
              auto view = weakView.lock();
              bool waiting = false;
              if (self && view) {
                auto it = self->bindings_.find(key);
                waiting = it != self->bindings_.end() && it->second.serial == serial;
              }
              if (!waiting) {  // the view was given another URL, or it or the loader went away
                completion.drop();
                return;
              }
              if (image) view->setImage(image);
              completion(image, error, type, loaded);
            });
}

void ImageLoader::cancelImageLoad(const ImageView& view) { bindings_.erase(&view); }

std::optional<URL> ImageLoader::imageURL(const ImageView& view) const {
  auto it = bindings_.find(&view);
  if (it == bindings_.end() || it->second.view.expired()) return std::nullopt;
  return it->second.url;
}

void setImageWithURL(const std::shared_ptr<ImageView>& view, const std::optional<URL>& url,
                     ImagePtr placeholder, ImageLoader::Completion completion) {
  ImageLoader::shared()->setImage(view, url, std::move(placeholder), std::move(completion));
}

}  // namespace platform::ui
