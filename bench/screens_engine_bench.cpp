// What the page engine costs `zorvik screens`: the whole command (every screen drawn, the
// my-ringtones interstitial from the development server's ad endpoint among them) run in turn
// with the engine and with the engine unavailable (no display and no Xvfb to be had, so web views
// show their pages' text), in the same signed-in home.
//
// Side by side, medians over the iterations: engine_s and text_s of wall time, and the most the
// whole process tree (zorvik, its Xvfb, the engine's web, network and sandbox processes) held at
// once, sampled every 10 ms: *_tree_rss_MB (resident) and *_tree_pss_MB (proportional, shared
// pages split between the processes that map them).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

namespace fs = std::filesystem;

// Every process under `root` (root included).
void processTree(pid_t root, std::vector<pid_t>& out) {
  out.push_back(root);
  std::error_code error;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(root) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) processTree(child, out);
  }
}

// Kilobytes of a /proc/<pid>/smaps_rollup field ("Rss:", "Pss:").
long rollupKB(pid_t pid, const std::string& field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; file >> key;) {
    long value = 0;
    if (key == field && file >> value) return value;
  }
  return 0;
}

struct TreeRun {
  double seconds = 0;
  double rssMB = 0;
  double pssMB = 0;
  bool ok = false;
};

// Runs the command with `environment` and samples its process tree until it exits.
TreeRun runSampled(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  TreeRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) return run;
  std::atomic<bool> done{false};
  long mostRss = 0, mostPss = 0;
  std::thread sampler([&] {
    while (!done) {
      std::vector<pid_t> tree;
      processTree(child, tree);
      long rss = 0, pss = 0;
      for (pid_t pid : tree) {
        rss += rollupKB(pid, "Rss:");
        pss += rollupKB(pid, "Pss:");
      }
      mostRss = std::max(mostRss, rss);
      mostPss = std::max(mostPss, pss);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int status = 0;
  ::waitpid(child, &status, 0);
  run.seconds = bench::secondsSince(start);
  done = true;
  sampler.join();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.rssMB = static_cast<double>(mostRss) / 1024.0;
  run.pssMB = static_cast<double>(mostPss) / 1024.0;
  return run;
}

// The process's environment, less the display, with PATH as given.
std::vector<std::string> environmentWith(const std::string& path) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("PATH=", 0) == 0) continue;
    out.push_back(entry);
  }
  out.push_back("PATH=" + path);
  return out;
}

void BM_ScreensWithAndWithoutPageEngine(benchmark::State& state) {
  bench::BenchServer server{"zorvik-screens-engine-bench", "SCREENS-ENGINE-BENCH"};
  if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
  const fs::path home = server.folder() / "home";
  const std::string origin = server.origin();
  if (!bench::runProcess(bench::zorvik(home, origin, origin, {"charts"})))
    return state.SkipWithError("zorvik charts failed");
  const auto screens = bench::zorvik(
      home, origin, origin,
      {"--ad-server", origin, "screens", "--out", (server.folder() / "screens").string()});
  const char* path = ::getenv("PATH");
  const auto withEngine = environmentWith(path ? path : "/usr/bin:/bin");
  // No Xvfb on this PATH and no display: the engine cannot start.
  const fs::path bare = server.folder() / "bin";
  fs::create_directories(bare);
  const auto withoutEngine = environmentWith(bare.string());
  std::vector<double> engineSeconds, engineRss, enginePss, textSeconds, textRss, textPss;
  for (auto _ : state) {
    auto engine = runSampled(screens, withEngine);
    auto text = runSampled(screens, withoutEngine);
    if (!engine.ok || !text.ok) return state.SkipWithError("zorvik screens failed");
    state.SetIterationTime(engine.seconds);
    engineSeconds.push_back(engine.seconds);
    engineRss.push_back(engine.rssMB);
    enginePss.push_back(engine.pssMB);
    textSeconds.push_back(text.seconds);
    textRss.push_back(text.rssMB);
    textPss.push_back(text.pssMB);
  }
  state.counters["engine_s"] = bench::median(engineSeconds);
  state.counters["engine_tree_rss_MB"] = bench::median(engineRss);
  state.counters["engine_tree_pss_MB"] = bench::median(enginePss);
  state.counters["text_s"] = bench::median(textSeconds);
  state.counters["text_tree_rss_MB"] = bench::median(textRss);
  state.counters["text_tree_pss_MB"] = bench::median(textPss);
}
BENCHMARK(BM_ScreensWithAndWithoutPageEngine)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
