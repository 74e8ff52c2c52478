// The crash recorder's capture of a dying process: every other thread parked, each thread's
// registers and stack walk (30 frames deep here, up to 512), names and statistics written to a
// record file. The crashing app waits for it, so it has to stay short with many threads.
//
// A crash to exit: a process with the recorder and its threads and 4 more faults, is recorded
// and ends; the peer is the same process without the crash handlers, which the fault ends at
// once. The time runs from the moment the process is ready to fault until its parent sees it end.
//
// The preparation of a report for its upload: moved to "processing", every thread's stack
// symbolicated against this build and demangled, each record gzipped and the package written to
// "prepared". The report of a launch that died early is prepared during the next launch's start.
//
// Peer of the crash to exit: the process dying without the recorder (ratio vs_no_recorder, the
// goal: below 1.5; median_ms and peer_ms are the medians of each). Otherwise none runs for the
// capture; its figures are the time one capture takes with 5 and 50 threads. Peer of the
// preparation: writing the package it made with write(2) (below).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKNetworkClient.h"
#include "kits/crash/CRKReportsController.h"
#include "kits/crash/recorder/CRKBinaryImage.h"
#include "kits/crash/recorder/CRKContext.h"
#include "kits/crash/recorder/CRKProcess.h"
#include "kits/crash/recorder/CRKSignal.h"
#include "platform/app/LoadedImages.h"
#include "platform/dispatch/DispatchQueue.h"
#include "testing/LogCapture.h"

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
};

__attribute__((noinline)) void descend(int depth, Gate& gate) {
  if (depth > 0) {
    descend(depth - 1, gate);
    asm volatile("" ::: "memory");  // keeps the call from becoming a jump
    return;
  }
  std::unique_lock lock(gate.mutex);
  gate.waiting += 1;
  gate.changed.notify_all();
  gate.changed.wait(lock, [&] { return gate.open; });
}

// Threads waiting that many frames deep until this is destroyed; with the calling thread the
// process has `count` more than before.
class WaitingThreads {
 public:
  WaitingThreads(int count, int depth) {
    for (int i = 0; i < count; ++i) workers_.emplace_back([this, depth] { descend(depth, gate_); });
    std::unique_lock lock(gate_.mutex);
    gate_.changed.wait(lock, [&] { return gate_.waiting == count; });
  }
  ~WaitingThreads() {
    {
      std::lock_guard lock(gate_.mutex);
      gate_.open = true;
    }
    gate_.changed.notify_all();
    for (auto& worker : workers_) worker.join();
  }

 private:
  Gate gate_;
  std::vector<std::thread> workers_;
};

// Writes the recorder's record of every thread of this process to a file.
void captureThreads(const char* path, bool append) {
  CRKFile file;
  CRKFileInitWithPathMode(&file, path, append, false);
  CRKHandler(&file, CRKProcessCurrentThread(), nullptr);
  CRKFileClose(&file);
}

void BM_CrashCapture(benchmark::State& state) {
  CRKProcessInstallParkingHandler();
  WaitingThreads others(static_cast<int>(state.range(0)) - 1, 512);
  for (auto _ : state) captureThreads("/dev/null", false);
}
BENCHMARK(BM_CrashCapture)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

std::uintptr_t volatile gNullAddress = 0;

// Seconds from a child's "ready" to its end: the child starts the recorder in `directory` (and
// without it removes the crash handlers again), starts `threads` - 1 waiting threads, and faults.
std::optional<double> crashToExit(const std::string& directory, bool withRecorder, int threads) {
  int ready[2];
  if (::pipe(ready) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    static std::string root;
    root = directory;
    static CRKContextParameters parameters;
    parameters.reportDirectory = root.c_str();
    parameters.apiKey = parameters.sessionIdentifier = parameters.installIdentifier = "bench";
    parameters.betaToken = "bench";
    CRKProcessSetDebuggerAttachedForTesting(0);
    CRKContextInitialize(&parameters);
    // The set-up's jobs done, as in an app that has run for a while.
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    // The peer is the same process, its threads and memory alike, without the crash handlers.
    if (!withRecorder) CRKSignalSafeRemoveHandlers();
    new WaitingThreads(threads - 1, 30);  // never let go
    (void)!::write(ready[1], "r", 1);
    *reinterpret_cast<volatile int*>(gNullAddress) = 1;
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = ::read(ready[0], &byte, 1) == 1;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = bench::secondsSince(start);
  ::close(ready[0]);
  if (!started || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) return std::nullopt;
  return seconds;
}

void BM_CrashToExit(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("zv-crash-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "ours");
  fs::create_directories(folder / "peer");
  bench::Paired time;
  bool oursFirst = true;
  for (auto _ : state) {
    // In turn first and second, so that neither gains by its place in the pair.
    std::optional<double> ours, peer;
    if (oursFirst) ours = crashToExit((folder / "ours").string(), true, 5);
    peer = crashToExit((folder / "peer").string(), false, 5);
    if (!oursFirst) ours = crashToExit((folder / "ours").string(), true, 5);
    oursFirst = !oursFirst;
    if (!ours || !peer) return state.SkipWithError("a child did not die by its fault");
    if (!fs::exists(folder / "ours" / "signal.crkrecord")) return state.SkipWithError("no record");
    if (fs::exists(folder / "peer" / "signal.crkrecord")) return state.SkipWithError("recorded");
    state.SetIterationTime(*ours);
    time.add(*ours, *peer);
  }
  time.reportRatio(state, "vs_no_recorder");
  if (!time.empty()) {
    state.counters["median_ms"] = bench::median(time.ours) * 1000.0;
    state.counters["peer_ms"] = bench::median(time.peer) * 1000.0;
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_CrashToExit)->UseManualTime()->Unit(benchmark::kMillisecond);

// A report as a crash with that many threads leaves it: this process's threads captured by the
// recorder, every loaded image, the metadata and key-value records.
void writeTypicalReport(const std::string& directory, int threads) {
  crkkit::writeReport(directory, "typical", {});
  crkkit::writeRecord(directory + "/internal_incremental_kv.crkrecord",
                      {R"({"kv":{"key":"6b6974","value":"7374617274"}})"});
  std::string images;
  for (const auto& image : platform::LoadedImages::list()) {
    const CRKBinaryImageDetails details = CRKBinaryImageReadDetails(image);
    images += R"({"load":{"uuid":")" + std::string(details.uuidString) + R"(","base":)" +
              std::to_string(details.loadAddress) + R"(,"size":)" +
              std::to_string(details.textSize) + "}}\n";
  }
  std::FILE* out = std::fopen((directory + "/binary_images.crkrecord").c_str(), "w");
  std::fputs(images.c_str(), out);
  std::fclose(out);

  CRKProcessInstallParkingHandler();
  WaitingThreads others(threads - 1, 30);
  crkkit::writeRecord(directory + "/signal.crkrecord", {R"({"signal":{"number":11}})"});
  captureThreads((directory + "/signal.crkrecord").c_str(), true);
}

// Writes `bytes` to a new file at path with write(2); false when any call fails.
bool writeWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(fd) == 0 && done == bytes.size();
}

// The time one report of 5 and 50 threads takes to prepare. Peer: the package it made written
// again beside it with write(2) (the least any preparation of those bytes does), timed after ours
// in every iteration; time_vs_peer is the median of the iterations' ratios with its quartiles.
void BM_CrashReportPreparation(benchmark::State& state) {
  namespace fs = std::filesystem;
  // Prepared, not sent.
  crkkit::AppScope app({{"Vovudivirez", platform::Value::map({{"SubmitReports", false}})}});
  auto files = std::make_shared<CRKFileManager>();
  if (!files->prepareForNewLaunch()) return state.SkipWithError("no report tree");
  const std::string typical = app.home() + "/typical";
  writeTypicalReport(typical, static_cast<int>(state.range(0)));

  auto delegate = std::make_shared<crkkit::ReportsDelegate>();
  zvtest::LogCapture quiet;  // "Submission disabled" for each report
  auto queue = std::make_shared<platform::OperationQueue>("work");
  auto client = CRKNetworkClient::make(queue, files, delegate);
  CRKReportsController controller(queue, delegate, client, files);
  const std::string peerPath = app.home() + "/peer-package";
  bench::Paired time;
  int made = 0;
  for (auto _ : state) {
    const std::string directory = files->activePath() + "/report-" + std::to_string(made++);
    fs::copy(typical, directory, fs::copy_options::recursive);
    auto report = CRKInternalReport::reportWithPath(directory);
    auto began = std::chrono::steady_clock::now();
    controller.prepareAndSubmitReport(report, true, true);
    const double ours = bench::secondsSince(began);
    state.SetIterationTime(ours);
    const auto packages = files->preparedPathContents();
    if (packages.size() != 1) return state.SkipWithError("no package made");
    std::ifstream in(packages.front(), std::ios::binary);
    const std::string package{std::istreambuf_iterator<char>(in), {}};
    began = std::chrono::steady_clock::now();
    if (!writeWhole(peerPath, package)) return state.SkipWithError("the peer could not write");
    time.add(ours, bench::secondsSince(began));
    fs::remove(packages.front());
    fs::remove(peerPath);
  }
  time.reportRatio(state, "time_vs_peer");
}
BENCHMARK(BM_CrashReportPreparation)
    ->Arg(5)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
