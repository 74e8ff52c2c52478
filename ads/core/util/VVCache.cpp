/*
 * Keeps objects in memory under text keys and makes concurrent requests for one key share a
 * download. A lookup that misses but has a URL puts a placeholder under the key, queues its block
 * there and starts the fetch; the result then replaces the placeholder, and the waiting blocks get
 * it on the main thread. Objects with an expiry are stored in a wrapper, while a second table,
 * touched only on the expiration queue, holds weak references to those wrappers for the periodic
 * sweep. No block runs while lookupMutex_ or a placeholder's own mutex is held, so blocks may call
 * back into the cache.
 */
#include "ads/core/util/VVCache.h"

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVNotificationCenter.h"
#include "ads/core/util/VVTimer.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionTask.h"

namespace {

// The downloads of every cache: one session, its delegate queue named after the fetches, each
// download at most the limits' replies.adAssetBytes.
platform::net::LimitedURLSession& downloads() {
  // Never deleted, so downloads still running while static objects are destroyed at exit find the
  // session alive.
  static auto* session = new platform::net::LimitedURLSession(
      platform::net::URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
      platform::DispatchQueue::serial("viz.vavezazi.cache.asyncfetch"));
  return *session;
}

// The bytes of a "data:" URL ("data:[<type>][;base64],<payload>"); none when malformed.
std::optional<platform::Data> dataURLContents(const std::string& text) {
  // Relies on isDataURL having matched the five-character prefix: it holds no comma, so comma is
  // at least 5 and comma - 5 cannot wrap. For "data:,hi" comma is 5, the header is empty and the
  // payload is "hi".
  auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string_view header(text.data() + 5, comma - 5);
  std::string_view payload(text.data() + comma + 1, text.size() - comma - 1);
  auto decoded = platform::PercentEncoding::decode(payload);
  if (!decoded) return std::nullopt;
  // Percent escapes are undone first, so a Base64 payload may carry its padding as %3D.
  if (header.ends_with(";base64")) return platform::Base64::decode(*decoded);
  return platform::Data::fromString(*decoded);
}

bool isDataURL(const platform::URL& url) {
  const std::string& text = url.absoluteString();
  return text.size() > 5 && (text.compare(0, 5, "data:") == 0 || text.compare(0, 5, "DATA:") == 0);
}

std::string describe(const VVCacheObject& object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object.get());
  return text;
}

}  // namespace

// --- VVPlaceholderObject --------------------------------------------------------------------

VVPlaceholderObject::VVPlaceholderObject(std::string key, platform::URL url, int fetchType,
                                         std::weak_ptr<VVCache> cache)
    : key_(std::move(key)), url_(std::move(url)), fetchType_(fetchType), cache_(std::move(cache)) {}

void VVPlaceholderObject::fetchResource() {
  {
    // The lock covers just the flag: finish() takes the same non-recursive mutex later, and no
    // download work should run under it.
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  // The closure owns the placeholder, so its waiters are still answered if the cache evicts it
  // during the download. The cache itself is held weakly and may go away first; then nothing is
  // stored and the waiters get none.
  auto self = shared_from_this();
  auto store = [self](std::optional<platform::Data> data) {
    auto cache = self->cache_.lock();
    bool stored = false;
    if (cache && data) {
      if (self->fetchType_ == kFetchImage) {
        auto image = platform::ui::Image::withData(*data);
        if (image.ok() && *image) {
          // setImage files the image under the URL's text, not key_, so an image fetch needs key_
          // to be that same text, as imageForURL passes it.
          cache->setImage(*image, self->url_);
          stored = true;
        }
      } else if (self->fetchType_ == kFetchData) {
        cache->setObject(std::make_shared<platform::Data>(std::move(*data)), self->key_);
        stored = true;
      }
    }
    if (cache && !stored) {
      // A failed download leaves nothing behind, so the next request downloads again.
      std::lock_guard lookup(cache->lookupMutex_);
      // Compares identity, not mere presence: if something else has been stored under the key
      // meanwhile, it stays. The lookup mutex keeps a coalescing lookup from inserting a new
      // placeholder between this check and the removal.
      if (cache->objectForKey(self->key_, false).get() == self.get()) {
        cache->removeObjectForKey(self->key_);
      }
    }
    // Comes after the store or the removal, because finish() reads the answer back from the cache.
    self->finish(stored);
  };
  if (isDataURL(url_)) {
    auto queue = downloads().delegateQueue();
    // The contents are decoded here on the calling thread; storing and answering happen on the
    // delegate queue, as for a real download.
    queue->async([store, contents = dataURLContents(url_.absoluteString())] { store(contents); });
    return;
  }
  auto request = platform::net::URLRequest::webRequestFromString(url_.absoluteString());
  if (!request.ok()) {
    // A URL that makes no request ends through the same path as a failed download, so the
    // placeholder is removed and the waiters are answered.
    downloads().delegateQueue()->async([store] { store(std::nullopt); });
    return;
  }
  auto session = downloads().sessionFor(platform::Limits::current().replies.adAssetBytes);
  auto task = session->dataTaskWithRequest(
      *request, [store](std::optional<platform::Data> data,
                        std::shared_ptr<const platform::net::HTTPURLResponse> response,
                        platform::OptionalError error) {
        // An error page arrives with a body and no transport error, so the status must be checked
        // too: a 404 counts as failed. Without a response object, the data alone decides.
        bool ok = !error && data && (!response || response->statusCode() < 400);
        store(ok ? std::move(data) : std::nullopt);
      });
  task->resume();
}

void VVPlaceholderObject::addCallback(Block block) {
  if (!block) return;
  {
    // Testing done_ and queueing form one step against finish(), which sets done_ and takes the
    // list under the same mutex. A block is therefore either in the list finish() takes or sees
    // done_ and answers itself; none is left behind.
    std::lock_guard lock(mutex_);
    if (!done_) {
      waiters_.push_back(std::move(block));
      return;
    }
  }
  // Too late to wait: answer from the cache as it is now.
  auto cache = cache_.lock();
  VVCache::deliver(std::move(block), cache ? cache->objectForKey(key_) : VVCacheObject());
}

void VVPlaceholderObject::finish(bool stored) {
  std::vector<Block> waiters;
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    waiters.swap(waiters_);
  }
  auto cache = cache_.lock();
  // Read once, so all waiters share one object. It is none if the download failed or the entry was
  // already evicted again.
  VVCacheObject object = stored && cache ? cache->objectForKey(key_) : VVCacheObject();
  // One main-thread task runs the waiters in the order they were added. The shared vector lets the
  // closure be copied without copying the blocks.
  platform::dispatchMain(
      [waiters = std::make_shared<std::vector<Block>>(std::move(waiters)), object] {
        for (auto& waiter : *waiters) waiter(object);
      });
}

// --- VVCache ---------------------------------------------------------------------------------

VVCache::VVCache()
    : expirationQueue_(platform::DispatchQueue::serial("viz.vavezazi.cache.expiration")) {}

std::shared_ptr<VVCache> VVCache::make() {
  // Two steps are needed because weak_from_this() and shared_from_this(), which start() uses, work
  // only once a shared_ptr owns the object. The private constructor rules out make_shared.
  auto cache = std::shared_ptr<VVCache>(new VVCache());
  cache->start();
  return cache;
}

std::shared_ptr<VVCache> VVCache::sharedCache() {
  static auto* shared = new std::shared_ptr<VVCache>(make());
  return *shared;
}

void VVCache::start() {
  // Both callbacks hold the cache weakly; a strong reference in the timer's block would form a
  // cycle, as the cache owns the timer.
  std::weak_ptr<VVCache> weak = weak_from_this();
  removalTimer_ =
      VVTimer::scheduledTimerWithTimeInterval(kSweepInterval, true, expirationQueue_, [weak] {
        if (auto cache = weak.lock()) {
          cache->sweep();
        }
      });
  VVNotificationCenter::notificationCenterForObject(shared_from_this())
      ->addNotificationWithName(platform::kApplicationDidReceiveMemoryWarningNotification,
                                [weak](const platform::Notification&) {
                                  auto cache = weak.lock();
                                  if (!cache) return;
                                  VVAdLog(5, "Received memory warning, flushing cache...");
                                  cache->removeAllObjects();
                                });
}

VVCache::~VVCache() {
  // Observers are removed by raw address, since shared_from_this() no longer works during
  // destruction.
  VVNotificationCenter::removeAllObserversForObject(this);
  if (removalTimer_) removalTimer_->invalidate();
}

VVCacheObject VVCache::objectForKey(const std::string& key, bool filterPlaceholder) {
  VVCacheObject value = cache_.object(key).value_or(VVCacheObject());
  // Unwrapping hides the expiry from callers but does not check it: an entry past its date is
  // still returned until a sweep removes it. The placeholder test comes afterwards, so it sees the
  // real object.
  if (auto wrapper = value.as<VVCachedObject>()) value = wrapper->object();
  if (filterPlaceholder && value.as<VVPlaceholderObject>()) value = VVCacheObject();
  VVAdLog(6, "Returning cached value " + describe(value) + " for key " + key);
  return value;
}

void VVCache::setObject(VVCacheObject object, const std::string& key, std::size_t cost) {
  if (!object) return removeObjectForKey(key);
  const platform::Limits::Ads limits = platform::Limits::current().ads;
  VVAdLog(6, "Setting value " + describe(object) + " for key " + key + " of size " +
                 std::to_string(cost) + " of cost limit " + std::to_string(limits.cacheBytes));
  // Limits are read again at each store, so a lowered limit takes hold with the next object
  // stored, not at the moment it changes.
  cache_.setLimits(limits.cacheBytes, limits.cacheObjects);
  cache_.setObject(key, std::move(object), cost);
}

void VVCache::setObject(VVCacheObject object, const std::string& key,
                        std::optional<platform::Date> expiration) {
  setObject(std::move(object), key, 0, expiration);
}

void VVCache::setObject(VVCacheObject object, const std::string& key, std::size_t cost,
                        std::optional<platform::Date> expiration) {
  auto wrapper = std::make_shared<const VVCachedObject>(std::move(object), expiration);
  setObject(VVCacheObject(wrapper), key, cost);
  std::weak_ptr<VVCache> weak = weak_from_this();
  // The insert is posted because the table belongs to this queue. The weak record lapses when the
  // cache drops or replaces the wrapper, so a newer object stored under the same key does not
  // inherit the old expiry.
  expirationQueue_->async([weak, key, record = std::weak_ptr<const VVCachedObject>(wrapper)] {
    if (auto cache = weak.lock()) cache->objectsToBeExpired_[key] = record;
  });
}

void VVCache::objectForKey(const std::string& key, Block block) {
  objectForKey(key, std::nullopt, VVPlaceholderObject::kFetchNone, std::move(block));
}

void VVCache::objectForKey(const std::string& key, const std::optional<platform::URL>& url,
                           int fetchType, Block block) {
  std::shared_ptr<VVPlaceholderObject> placeholder;
  bool start = false;
  VVCacheObject found;
  {
    // Without one lock around lookup and insert, two threads could both miss and each start a
    // download.
    std::lock_guard lock(lookupMutex_);
    found = objectForKey(key, false);
    // as<T>() hands out const objects; the cast is needed because waiting and fetching change the
    // placeholder.
    placeholder = std::const_pointer_cast<VVPlaceholderObject>(found.as<VVPlaceholderObject>());
    if (!found && url) {
      placeholder = std::make_shared<VVPlaceholderObject>(key, *url, fetchType, weak_from_this());
      // In the cache before its download can store the result.
      setObject(VVCacheObject(placeholder), key, 0);
      start = true;
    }
  }
  // Runs after the lock is released: on the main thread deliver() calls the block at once, and a
  // block that looked something up would otherwise lock lookupMutex_ twice.
  if (found && !placeholder) return deliver(std::move(block), std::move(found));
  // A lookup without a URL does not wait for a running download either; its block is dropped when
  // it finds a placeholder.
  if (!placeholder || !url) return block.drop();
  placeholder->addCallback(std::move(block));
  // Just the caller that inserted the placeholder starts it; later callers have joined its waiters
  // above.
  if (start) placeholder->fetchResource();
}

void VVCache::deliver(Block block, VVCacheObject object) {
  if (!block) return;
  if (platform::RunLoop::isMainThread()) return block(std::move(object));
  platform::dispatchMain([block = std::make_shared<Block>(std::move(block)),
                          object = std::move(object)]() mutable { (*block)(std::move(object)); });
}

platform::ui::ImagePtr VVCache::imageForURL(const platform::URL& url) {
  return objectForKey(url.absoluteString()).as<platform::ui::Image>();
}

void VVCache::imageForURL(const platform::URL& url, ImageBlock block) {
  objectForKey(url.absoluteString(), url, VVPlaceholderObject::kFetchImage,
               [block = std::move(block)](VVCacheObject object) mutable {
                 // as<Image>() gives null for a failed download, so the block still runs, with a
                 // null image.
                 block(object.as<platform::ui::Image>());
               });
}

void VVCache::setImage(platform::ui::ImagePtr image, const platform::URL& url) {
  if (!image) return removeObjectForKey(url.absoluteString());
  std::size_t cost = bytesForImage(image);
  setObject(VVCacheObject(std::const_pointer_cast<platform::ui::Image>(image)),
            url.absoluteString(), cost);
}

std::size_t VVCache::bytesForImage(const platform::ui::ImagePtr& image) {
  if (!image) return 0;
  auto size = image->size();
  auto width = static_cast<std::size_t>(size.width > 0 ? size.width : 0);
  auto height = static_cast<std::size_t>(size.height > 0 ? size.height : 0);
  // Rounds up to the next multiple of 16: a width of 5 needs 20 bytes, (20 + 15) / 16 is 2, so the
  // row takes 32. Negative sizes were set to 0 above because converting them to an unsigned type
  // is undefined.
  std::size_t rowBytes = (width * 4 + 15) / 16 * 16;
  return height * rowBytes;
}

platform::ui::ImagePtr VVCache::blurredImageForURL(const platform::URL& url) {
  return objectForKey("blurred-" + url.absoluteString()).as<platform::ui::Image>();
}

void VVCache::setBlurredImage(platform::ui::ImagePtr image, const platform::URL& url) {
  // The prefix gives the blurred copy its own entry and cost, so it can be evicted apart from the
  // original.
  const std::string key = "blurred-" + url.absoluteString();
  if (!image) return removeObjectForKey(key);
  std::size_t cost = bytesForImage(image);
  setObject(VVCacheObject(std::const_pointer_cast<platform::ui::Image>(image)), key, cost);
}

std::string VVCache::nativeAdsKey(const void* scrollView, const void* manager) {
  auto hash = [](const void* object) {
    // Keeps the low 32 bits of the address, which is used as a number and not dereferenced. The
    // sum in the key wraps as well: 4294967295 + 2 gives 1.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object));
  };
  // Numbers and texts are distinct keys: a NUL never starts a text key.
  return std::string(1, '\0') +
         std::to_string(static_cast<std::uint32_t>(hash(scrollView) + hash(manager)));
}

std::shared_ptr<const VVCache::NativeAds> VVCache::nativeAdsForScrollView(const void* scrollView,
                                                                          const void* manager) {
  return objectForKey(nativeAdsKey(scrollView, manager)).as<NativeAds>();
}

void VVCache::setNativeAds(std::shared_ptr<const NativeAds> ads, const void* scrollView,
                           const void* manager) {
  // Stored at cost 0, so these entries weigh on the object limit but not on the byte limit. Null
  // ads become an empty object, which removes the key.
  setObject(VVCacheObject(std::const_pointer_cast<NativeAds>(ads)),
            nativeAdsKey(scrollView, manager), 0);
}

// The expiry table is left alone; the record lapses with its wrapper and is erased at the next
// sweep or count.
void VVCache::removeObjectForKey(const std::string& key) { cache_.removeObject(key); }

void VVCache::removeAllObjects() { cache_.removeAllObjects(); }

std::size_t VVCache::expiringCount() {
  std::size_t count = 0;
  // Waits on a serial queue, so inserts posted earlier are counted, and a call from that queue
  // itself would wait for its own end.
  expirationQueue_->sync([&] {
    for (auto it = objectsToBeExpired_.begin(); it != objectsToBeExpired_.end();) {
      if (it->second.expired()) {
        it = objectsToBeExpired_.erase(it);
      } else {
        ++it;
        ++count;
      }
    }
  });
  return count;
}

void VVCache::sweepNow() {
  expirationQueue_->sync([this] { sweep(); });
}

void VVCache::sweep() {
  ZV_DCHECK(expirationQueue_->isCurrent());
  // Entries whose object the cache evicted or replaced drop out of the table.
  std::erase_if(objectsToBeExpired_, [](const auto& entry) { return entry.second.expired(); });
  if (objectsToBeExpired_.empty()) return;
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  VVAdLog(6, "Checking if any cached objects have expired...");
  for (auto it = objectsToBeExpired_.begin(); it != objectsToBeExpired_.end();) {
    auto wrapper = it->second.lock();
    // The comparison is strict: an entry due at 100 survives a sweep at exactly 100 and goes at
    // the next one. A wrapper evicted since the erase above locks to null and is left for the next
    // sweep.
    if (wrapper && wrapper->expiration() < now) {
      VVAdLog(5, "Object " + describe(wrapper->object()) + " expired, removing from cache " +
                     describe(VVCacheObject(shared_from_this())) + "!");
      // The key is read from the table entry, so this must come before the erase that destroys it.
      removeObjectForKey(it->first);
      it = objectsToBeExpired_.erase(it);
    } else {
      ++it;
    }
  }
}
