#pragma once

// What the benchmarks share: the CPU time a process has used, and a development server with a
// signed-in device to send requests to.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tools/devserver/DevServer.h"

namespace bench {

// CPU seconds (user and system) used so far by `who`: RUSAGE_SELF for this process,
// RUSAGE_CHILDREN for its finished child processes.
double cpuSeconds(int who);

// A development server on a fresh temporary folder (its data in FOLDER/server), listening on a
// free loopback port, with one device signed in. The server stops and the folder goes with it.
class BenchServer {
 public:
  // `prefix` names the temporary folder; `device` is the id the device signs in with.
  BenchServer(const std::string& prefix, const std::string& device);
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Empty when the server runs and the device is signed in; what failed otherwise.
  const std::string& error() const { return error_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path databasePath() const;
  int port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string origin() const;
  const std::string& accessToken() const { return accessToken_; }
  // The signed-in device's Authorization header.
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + accessToken_}}; }

 private:
  std::filesystem::path folder_;
  devserver::DevServerOptions options_;
  std::unique_ptr<devserver::DevServer> server_;
  int port_ = 0;
  std::string accessToken_;
  std::string error_;
};

}  // namespace bench
