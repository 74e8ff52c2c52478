#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/net/URLSessionConfiguration.h"

namespace platform::net {

class URLSessionDelegate;
class URLSessionTask;

// The network side of one URLSession. Every session of the process hands its transfers to one
// network thread that drives them all through one libcurl multi handle, so a process pays for one
// thread however many sessions it makes, and sessions that trust servers the same way reuse each
// other's idle connections. A session keeps its own configuration, cookies and connection limit;
// its transfers that trust servers in a way of their own (a delegate that decides, extra roots on
// top of the system's) or keep cookies in the session use a connection pool of the session alone.
// A session whose delegate answers server trust on its delegate queue (the handshake waits for
// the answer) keeps a network thread of its own.
// The public methods only queue work for the network thread. Internal to this folder.
class SessionEngine {
 public:
  // Folder of the sandbox's tmp that holds downloads in progress.
  static inline constexpr const char* kDownloadFolder = "URLSessionDownloads";

  static std::shared_ptr<SessionEngine> start(const URLSessionConfiguration& configuration,
                                              const URLSessionDelegate* delegate);
  ~SessionEngine();
  SessionEngine(const SessionEngine&) = delete;
  SessionEngine& operator=(const SessionEngine&) = delete;

  void startTask(std::shared_ptr<URLSessionTask> task);
  void setPaused(std::shared_ptr<URLSessionTask> task, bool paused);
  void cancelTask(std::shared_ptr<URLSessionTask> task);
  void cancelProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                 std::function<void(std::optional<Data>)> handler);

  struct State;    // a network thread and its data (SessionEngine.cpp)
  struct Session;  // this session's part of it (SessionEngine.cpp)

 private:
  SessionEngine(const URLSessionConfiguration& configuration, const URLSessionDelegate* delegate);

  std::unique_ptr<Session> session_;
  std::shared_ptr<State> loop_;
  bool ownLoop_ = false;
};

}  // namespace platform::net
