#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tagmanager/container/TAGResourceLoader.h"

namespace platform {
class Timer;
}

// One container's network loads: holds the fetch settings and at most one pending timer on the
// main run loop; when it fires, a TAGResourceLoader makes the request. A new schedule replaces
// the pending one. Any thread.
class TAGResourceLoaderScheduler : public std::enable_shared_from_this<TAGResourceLoaderScheduler> {
 public:
  static constexpr const char* kIllegalStateException = "IllegalStateException";

  explicit TAGResourceLoaderScheduler(std::string containerId)
      : containerId_(std::move(containerId)) {}
  ~TAGResourceLoaderScheduler();

  const std::string& containerId() const { return containerId_; }
  std::shared_ptr<TAGResourceLoader::LoadCallback> loadCallback() const;
  void setLoadCallback(std::shared_ptr<TAGResourceLoader::LoadCallback> callback);
  std::optional<std::string> ctfeServerAddress() const;
  void setCtfeServerAddress(std::optional<std::string> address);
  std::optional<std::string> ctfeUrlPathAndQuery() const;
  void setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery);
  std::optional<std::string> previousVersion() const;

  // Cancels the pending load and schedules one after the delay (ms).
  void loadAfterDelay(double delayMillis, std::optional<std::string> previousVersion);
  // Starts a loader now. Throws platform::Exception kIllegalStateException without a callback.
  void requestResource();
  // Cancels the pending load.
  void close();
  bool hasPendingLoad() const;

 private:
  void cancelTimer();

  const std::string containerId_;
  // Guards the callback, the server settings, the version and the timer.
  mutable std::mutex mutex_;
  std::shared_ptr<TAGResourceLoader::LoadCallback> loadCallback_;
  std::optional<std::string> ctfeServerAddress_;
  std::optional<std::string> ctfeUrlPathAndQuery_;
  std::optional<std::string> previousVersion_;
  std::shared_ptr<platform::Timer> timer_;
};
