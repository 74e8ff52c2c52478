#pragma once

// What the benchmarks share: the CPU time a process has used, whole processes timed, figures of
// ours and a peer taken in turn and compared, and a development server with a signed-in device to
// send requests to.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/devserver/DevServer.h"

namespace bench {

// CPU seconds (user and system) used so far by `who`: RUSAGE_SELF for this process,
// RUSAGE_CHILDREN for its finished child processes.
double cpuSeconds(int who);

// CPU seconds the calling thread has used so far: for work of one thread, what the load of the
// rest of the machine moves least.
double threadCpuSeconds();

// Wall and CPU seconds of one whole process (or shell pipeline).
struct ProcessTime {
  double seconds = 0;
  double cpuSeconds = 0;
};
// Runs a command (looked up on PATH) with its output thrown away; nullopt when it could not start
// or did not exit 0.
std::optional<ProcessTime> runProcess(std::vector<std::string> args);
// The same for a shell command line (its processes' CPU time together).
std::optional<ProcessTime> runShell(const std::string& command);

double median(std::vector<double> values);

// Seconds of wall time from `start` to now.
double secondsSince(std::chrono::steady_clock::time_point start);

// Sets the counter peak_rss_MB: the most resident memory this process has held so far.
void reportPeakMemory(benchmark::State& state);

// The `zorvik` command of the build folder this benchmark was built in.
std::string zorvikPath();

// The arguments of `zorvik` in `home` with the catalogue at `catalogue` and every other service
// at `services` (nothing leaves the machine), running `command`.
std::vector<std::string> zorvik(const std::filesystem::path& home, const std::string& catalogue,
                                const std::string& services, std::vector<std::string> command);
// The same with the catalogue alone named, as a user runs a short command: the other services
// stay at their built-in addresses, which a short command does not ask.
std::vector<std::string> zorvik(const std::filesystem::path& home, const std::string& catalogue,
                                std::vector<std::string> command);

// Figures of ours and of a peer doing the same job, one pair per iteration, taken in turn so that
// a load that drifts during the run weighs on both alike.
struct Paired {
  std::vector<double> ours;
  std::vector<double> peer;

  void add(double oursValue, double peerValue) {
    ours.push_back(oursValue);
    peer.push_back(peerValue);
  }
  bool empty() const { return ours.empty(); }
  // Sets <name>: the median of the iterations' ratios ours / peer (1.0 means as fast, below 1.0
  // ahead), and <name>_q1, <name>_q3: their first and third quartiles, the spread.
  void reportRatio(benchmark::State& state, const std::string& name) const;
};

// For whole processes of ours and a peer's timed in pairs (wall seconds in `time`, CPU seconds in
// `cpu`): sets cpu_ms, peer_ms and peer_cpu_ms (medians), and time_vs_peer and cpu_vs_peer with
// their quartiles. Sets nothing when no pair was taken.
void reportProcessPairs(benchmark::State& state, const Paired& time, const Paired& cpu);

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

 private:
  std::filesystem::path folder_;
  devserver::DevServerOptions options_;
  std::unique_ptr<devserver::DevServer> server_;
  int port_ = 0;
  std::string accessToken_;
  std::string error_;
};

}  // namespace bench
