#pragma once

#include <sys/types.h>

#include <string>

// The development server (`zorvik-devserver`) run as a child process on a free loopback port,
// for as long as this object lives: stopped with SIGTERM on destruction (a stopped server is
// continued to take it), waited for a few seconds and killed past them, and sent SIGTERM by the
// kernel when this process ends without destroying it (killed, crashed). Made on the main thread.
class DevServerProcess {
 public:
  // Starts the server on dataDirectory and waits for it to say where it listens; throws
  // CommandFailure when it cannot start.
  explicit DevServerProcess(const std::string& dataDirectory);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // "http://127.0.0.1:PORT/".
  const std::string& baseURL() const { return baseURL_; }
  pid_t pid() const { return pid_; }

 private:
  void stop();

  pid_t pid_ = -1;
  int handle_ = -1;  // a pidfd on the server
  int output_ = -1;  // the read end of the server's standard output
  std::string baseURL_;
};
