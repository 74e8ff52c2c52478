// Start-up: `zorvik charts` as a whole process in a home already signed in to the development
// server on loopback (the command starts, launches the app, asks for the charts, prints them and
// ends), and `zorvik --help` (start and end, nothing else).
//
// Peer: curl asking the same server for the same listing with a bearer token of its own, one
// whole process per request. Every iteration runs the three processes in turn; the counters are
// medians: charts_ms, help_ms and peer_ms of wall time, the *_cpu_ms of the process's own CPU
// time (which says what the work costs whatever the machine's load). time_vs_peer and
// cpu_vs_peer are `zorvik charts` over curl: 1.0 means as fast, below 1.0 ahead. The peer runs
// when curl is on PATH.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ProcessTime {
  double seconds = 0;
  double cpuSeconds = 0;
};

// Runs a command (looked up on PATH) with its output thrown away; nullopt when it could not
// start or did not exit 0.
std::optional<ProcessTime> run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  int status = -1;
  rusage usage{};
  const bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   ::wait4(pid, &status, 0, &usage) == pid;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return ProcessTime{seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The `zorvik` command beside this benchmark's build folder.
std::string zorvikPath() {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  return (self.parent_path().parent_path() / "cli" / "zorvik").string();
}

// A home signed in to a development server on a fresh folder, with the charts fetched once, and
// the three commands.
struct StartSetup {
  bench::BenchServer server{"zorvik-start-bench", "START-BENCH-PEER"};
  std::vector<std::string> charts;
  std::vector<std::string> help;
  std::vector<std::string> peer;
  std::string error = server.error();

  StartSetup() {
    if (!error.empty()) return;
    const std::string origin = server.origin();
    // Every service of the run is the local server: nothing leaves the machine.
    charts = {zorvikPath(),
              "--home",
              (server.folder() / "home").string(),
              "--server",
              origin,
              "--gif-server",
              origin,
              "--analytics-server",
              origin,
              "--container-server",
              origin,
              "--push-server",
              origin,
              "charts"};
    help = {zorvikPath(), "--help"};
    // Signs the app in and fills the home's caches.
    if (!run(charts)) {
      error = "zorvik charts failed (" + zorvikPath() + ")";
      return;
    }
    if (run({"curl", "--version"})) {
      peer = {"curl", "-sf", "-H", "Authorization: Bearer " + server.accessToken(),
              origin + "api/v3/ringtones/top?offset=0&limit=50"};
    }
  }
};

void BM_StartChartsCommand(benchmark::State& state) {
  StartSetup setup;
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  std::vector<double> charts, chartsCPU, help, helpCPU, peer, peerCPU;
  for (auto _ : state) {
    auto ours = run(setup.charts);
    if (!ours) return state.SkipWithError("zorvik charts failed");
    auto bare = run(setup.help);
    if (!bare) return state.SkipWithError("zorvik --help failed");
    state.SetIterationTime(ours->seconds);
    charts.push_back(ours->seconds);
    chartsCPU.push_back(ours->cpuSeconds);
    help.push_back(bare->seconds);
    helpCPU.push_back(bare->cpuSeconds);
    if (setup.peer.empty()) continue;
    auto theirs = run(setup.peer);
    if (!theirs) return state.SkipWithError("curl failed");
    peer.push_back(theirs->seconds);
    peerCPU.push_back(theirs->cpuSeconds);
  }
  state.counters["charts_ms"] = median(charts) * 1000.0;
  state.counters["charts_cpu_ms"] = median(chartsCPU) * 1000.0;
  state.counters["help_ms"] = median(help) * 1000.0;
  state.counters["help_cpu_ms"] = median(helpCPU) * 1000.0;
  if (peer.empty()) return;
  state.counters["peer_ms"] = median(peer) * 1000.0;
  state.counters["peer_cpu_ms"] = median(peerCPU) * 1000.0;
  state.counters["time_vs_peer"] = median(charts) / median(peer);
  state.counters["cpu_vs_peer"] = median(chartsCPU) / median(peerCPU);
}
BENCHMARK(BM_StartChartsCommand)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
