#include "platform/ui/ImageLoader.h"

#include <filesystem>
#include <mutex>

#include "platform/app/FileIO.h"
#include "platform/app/Sandbox.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "platform/ui/ImageView.h"

namespace platform::ui {
namespace {

constexpr const char* kDiskFolder = "ImageCache";

std::string diskFolder() { return Sandbox::caches() + "/" + kDiskFolder; }

// Guards sharedLoader.
std::mutex sharedMutex;
std::shared_ptr<ImageLoader> sharedLoader;

std::size_t costOf(const ImagePtr& image) {
  std::size_t cost = 0;
  for (const auto& frame : image->images()) cost += costOf(frame);
  const auto& bitmap = image->bitmap();
  return cost + static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 4;
}

Result<ImagePtr> decode(const Data& data, const URL& url) {
  auto image = Image::withData(data);
  if (image.ok() && image.value()) return image;
  return net::makeURLError(kURLErrorCannotDecodeContentData, url.absoluteString(),
                           "The picture at " + url.absoluteString() + " cannot be decoded.");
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

std::shared_ptr<ImageLoader> ImageLoader::create(Options options) {
  return std::shared_ptr<ImageLoader>(new ImageLoader(options));
}

ImageLoader::ImageLoader(Options options)
    : options_(options),
      memory_(options.memoryCostLimit),
      io_(DispatchQueue::serial("ImageLoader.disk")) {
  auto configuration = net::URLSessionConfiguration::defaultSessionConfiguration();
  configuration.maximumResponseBodyLength = options.maximumDownloadBytes;
  session_ = net::URLSession::sessionWithConfiguration(std::move(configuration));
}

ImageLoader::~ImageLoader() {
  session_->invalidateAndCancel();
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
  return diskFolder() + "/" + Digest::sha256Hex(url.absoluteString());
}

ImagePtr ImageLoader::imageFromMemoryCache(const URL& url) {
  return memory_.object(url.absoluteString()).value_or(nullptr);
}

void ImageLoader::clearMemory() { memory_.removeAllObjects(); }

OptionalError ImageLoader::clearDisk() {
  std::error_code ec;
  std::filesystem::remove_all(diskFolder(), ec);
  if (ec) return Error::withDescription(kPOSIXErrorDomain, ec.value(), ec.message());
  return std::nullopt;
}

void ImageLoader::loadImage(const URL& url, Completion completion) {
  if (auto image = imageFromMemoryCache(url)) {
    completion(image, std::nullopt, ImageCacheType::Memory, url);
    return;
  }
  auto& waiting = waiters_[url.absoluteString()];
  waiting.push_back(std::move(completion));
  if (waiting.size() == 1) start(url);
}

// The disk copy first (read and decoded on the disk queue), else a download.
void ImageLoader::start(const URL& url) {
  std::weak_ptr<ImageLoader> weak = shared_from_this();
  const std::string path = diskCachePath(url);
  io_->async([weak, url, path] {
    auto bytes = FileIO::read(path);
    auto image = bytes.ok() ? decode(bytes.value(), url) : Result<ImagePtr>(bytes.error());
    if (bytes.ok() && !image.ok()) std::filesystem::remove(path);
    DispatchQueue::main()->async([weak, url, image = std::move(image)] {
      auto self = weak.lock();
      if (!self) return;
      if (image.ok())
        self->finish(url, image.value(), std::nullopt, ImageCacheType::Disk);
      else
        self->download(url);
    });
  });
}

void ImageLoader::download(const URL& url) {
  std::weak_ptr<ImageLoader> weak = shared_from_this();
  auto io = io_;
  auto task = session_->dataTaskWithURL(
      url,
      [weak, io, url](std::optional<Data> data, net::ResponsePtr response, OptionalError error) {
        Result<ImagePtr> image = Error();
        if (error) {
          image = *error;
        } else if (!response || response->statusCode() < 200 || response->statusCode() > 299) {
          const int status = response ? response->statusCode() : 0;
          image = net::makeURLError(kURLErrorBadServerResponse, url.absoluteString(),
                                    "The server answered " + std::to_string(status) + " for " +
                                        url.absoluteString() + ".",
                                    status);
        } else {
          image = decode(data.value_or(Data()), url);
        }
        const bool decoded = image.ok();
        auto finish = [weak, url, image = std::move(image)] {
          if (auto self = weak.lock())
            self->finish(url, image.ok() ? image.value() : nullptr, image.optionalError(),
                         ImageCacheType::None);
        };
        if (!decoded) return DispatchQueue::main()->async(std::move(finish));
        // Kept on disk (only once it decoded) before anyone hears of it.
        io->async([url, data = std::move(*data), finish = std::move(finish)] {
          OptionalError failed = Sandbox::makeFolder(diskFolder());
          if (!failed) failed = FileIO::writeAtomically(diskCachePath(url), data, 0600);
          if (failed) Log::warning("ImageLoader: not kept on disk: " + failed->toString());
          DispatchQueue::main()->async(finish);
        });
      });
  task->resume();
}

void ImageLoader::finish(const URL& url, ImagePtr image, OptionalError error, ImageCacheType type) {
  if (image) memory_.setObject(url.absoluteString(), image, costOf(image));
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
  loadImage(*url, [weak, weakView, key, serial, completion = std::move(completion)](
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
