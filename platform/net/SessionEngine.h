#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/net/URLSessionConfiguration.h"

namespace platform::net {

class URLSessionTask;

// The network thread of one URLSession: one libcurl multi handle (so one connection pool) that
// drives every transfer of the session. Its public methods only queue work for that thread.
// Internal to this folder.
class SessionEngine : public std::enable_shared_from_this<SessionEngine> {
 public:
  // Folder of the sandbox's tmp that holds downloads in progress.
  static inline constexpr const char* kDownloadFolder = "URLSessionDownloads";

  static std::shared_ptr<SessionEngine> start(const URLSessionConfiguration& configuration);
  ~SessionEngine();

  void startTask(std::shared_ptr<URLSessionTask> task);
  void setPaused(std::shared_ptr<URLSessionTask> task, bool paused);
  void cancelTask(std::shared_ptr<URLSessionTask> task);
  void cancelProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                 std::function<void(std::optional<Data>)> handler);
  // Runs work on the network thread.
  void post(std::function<void()> work);
  // Ends the thread; joins it unless called from it.
  void shutdown();

  struct State;  // the network thread's data (SessionEngine.cpp)

 private:
  explicit SessionEngine(const URLSessionConfiguration& configuration);
  void run();

  std::unique_ptr<State> state_;
  std::thread thread_;
};

}  // namespace platform::net
