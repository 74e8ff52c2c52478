#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Result.h"
#include "tools/devserver/DevServerOptions.h"

namespace devserver {

// The development catalogue server: the catalogue API (OAuth, version 3, the signed version 2),
// the GIF search API, the store version lookup and the media files, on 127.0.0.1 only.
// start() makes the catalogue on first use of the data folder and serves on a background
// thread pool until stop() or destruction. Not copyable; start/stop from one thread.
class DevServer {
 public:
  explicit DevServer(DevServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Opens the data folder and listens; port 0 picks a free port. Answers the port in use.
  platform::Result<int> start(int port);
  void stop();
  bool isRunning() const;
  int port() const;
  // "http://127.0.0.1:PORT/"
  std::string baseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
