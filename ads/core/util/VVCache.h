#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Cache.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Image.h"

class VVTimer;
class VVCache;

// Anything the cache holds: a shared object and its type, read back with as<T>().
class VVCacheObject {
 public:
  VVCacheObject() = default;
  template <class T>
  VVCacheObject(std::shared_ptr<T> object)  // NOLINT: any shared object converts
      : object_(std::move(object)), type_(object_ ? &typeid(T) : nullptr) {}

  explicit operator bool() const { return object_ != nullptr; }
  template <class T>
  std::shared_ptr<const T> as() const {
    if (!object_ || *type_ != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(object_);
  }
  const void* get() const { return object_.get(); }
  friend bool operator==(const VVCacheObject& a, const VVCacheObject& b) {
    return a.object_ == b.object_;
  }

 private:
  std::shared_ptr<const void> object_;
  const std::type_info* type_ = nullptr;
};

// An object stored with an expiry date (seconds since 1970; 0 is already expired).
class VVCachedObject {
 public:
  VVCachedObject(VVCacheObject object, std::optional<platform::Date> expiration)
      : object_(std::move(object)),
        expiration_(expiration ? expiration->timeIntervalSince1970() : 0) {}
  const VVCacheObject& object() const { return object_; }
  double expiration() const { return expiration_; }

 private:
  VVCacheObject object_;
  double expiration_;
};

// Stands in the cache under a key while its resource downloads; keeps the blocks waiting for it
// in order and answers them once the download stored its result (or failed).
class VVPlaceholderObject : public std::enable_shared_from_this<VVPlaceholderObject> {
 public:
  enum FetchType { kFetchNone = 0, kFetchData = 1, kFetchImage = 2 };
  using Block = platform::Completion<VVCacheObject>;

  VVPlaceholderObject(std::string key, platform::URL url, int fetchType,
                      std::weak_ptr<VVCache> cache);

  const std::string& key() const { return key_; }
  const platform::URL& url() const { return url_; }
  int fetchType() const { return fetchType_; }

  // Starts the download (once).
  void fetchResource();
  // The block gets the key's object on the main thread once the download has ended.
  void addCallback(Block block);

 private:
  void finish(bool stored);

  std::string key_;
  platform::URL url_;
  int fetchType_;
  std::weak_ptr<VVCache> cache_;
  // Guards the waiters and the flags.
  std::mutex mutex_;
  std::vector<Block> waiters_;
  bool started_ = false;
  bool done_ = false;
};

// The ad SDK's process-wide memory cache, held to the limits in force (Limits' ads.cacheBytes of
// cost and ads.cacheObjects objects) as each object is stored, least recently used out first:
// downloaded images and their blurred copies, native ads per scroll view and cacheable ad
// responses. Entries stored with an expiry are swept out every 10 s; a memory warning empties
// it; any number of requests for one remote resource make one download. Blocks run on the main
// thread. Thread-safe.
class VVCache : public std::enable_shared_from_this<VVCache> {
 public:
  static constexpr double kSweepInterval = 10.0;
  using Block = platform::Completion<VVCacheObject>;
  using ImageBlock = platform::Completion<platform::ui::ImagePtr>;

  static std::shared_ptr<VVCache> sharedCache();
  // A cache with its sweep timer and memory-warning observer (tests make their own).
  static std::shared_ptr<VVCache> make();
  ~VVCache();
  VVCache(const VVCache&) = delete;
  VVCache& operator=(const VVCache&) = delete;

  // The stored object, unwrapped; a placeholder reads as none unless filterPlaceholder is off.
  VVCacheObject objectForKey(const std::string& key, bool filterPlaceholder = true);
  // None removes the key.
  void setObject(VVCacheObject object, const std::string& key, std::size_t cost = 0);
  void setObject(VVCacheObject object, const std::string& key,
                 std::optional<platform::Date> expiration);
  void setObject(VVCacheObject object, const std::string& key, std::size_t cost,
                 std::optional<platform::Date> expiration);
  // The coalescing lookup: a stored object goes to the block at once (synchronously on the main
  // thread), else the key's download (started now unless one runs) answers it later on the main
  // thread, with none when it failed. Without an object or a URL the block is dropped.
  void objectForKey(const std::string& key, Block block);
  void objectForKey(const std::string& key, const std::optional<platform::URL>& url, int fetchType,
                    Block block);

  platform::ui::ImagePtr imageForURL(const platform::URL& url);
  void imageForURL(const platform::URL& url, ImageBlock block);
  void setImage(platform::ui::ImagePtr image, const platform::URL& url);
  // Width and height in points, truncated; rows of width x 4 bytes rounded up to 16.
  static std::size_t bytesForImage(const platform::ui::ImagePtr& image);
  platform::ui::ImagePtr blurredImageForURL(const platform::URL& url);
  void setBlurredImage(platform::ui::ImagePtr image, const platform::URL& url);

  using NativeAds = std::vector<std::shared_ptr<void>>;
  std::shared_ptr<const NativeAds> nativeAdsForScrollView(const void* scrollView,
                                                          const void* manager);
  void setNativeAds(std::shared_ptr<const NativeAds> ads, const void* scrollView,
                    const void* manager);
  // The key of a scroll view's and a manager's native ads: the 32-bit sum of their hashes.
  static std::string nativeAdsKey(const void* scrollView, const void* manager);

  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  std::size_t count() const { return cache_.count(); }
  std::size_t totalCost() const { return cache_.totalCost(); }
  // Entries waiting in the expiry table (read on the expiration queue).
  std::size_t expiringCount();
  // Runs the expiry sweep now (on the expiration queue) and waits for it.
  void sweepNow();

 private:
  friend class VVPlaceholderObject;
  VVCache();
  void start();
  // On the expiration queue.
  void sweep();
  static void deliver(Block block, VVCacheObject object);

  platform::Cache<std::string, VVCacheObject> cache_;
  platform::QueuePtr expirationQueue_;
  // Confined to the expiration queue.
  std::unordered_map<std::string, std::weak_ptr<const VVCachedObject>> objectsToBeExpired_;
  std::shared_ptr<VVTimer> removalTimer_;
  // Makes look-up-or-start-a-download one step.
  std::mutex lookupMutex_;
};
