// Whole `zorvik` commands against their peers.
//
// One-answer commands: `zorvik charts`, `search`, `status` and `my-ringtones` as whole processes
// in a home already signed in to the development server on loopback, holding one ringtone of
// the catalogue and nothing to send (each command starts, launches the app, asks for its answer,
// prints it and ends). Only the catalogue is named, as a user runs them.
//
// Peer: curl asking the same server for the same answer with the home's own token, one whole
// process per request (`status` asks nothing of a signed-in home: its yardstick is curl's request
// for the charts). Every iteration runs ours, then curl. The counters: cpu_ms, peer_cpu_ms (the
// processes' own CPU time, which says what the work costs whatever the machine's load) and
// peer_ms (wall time), medians; cpu_vs_peer and time_vs_peer, the medians of the iterations'
// ratios of ours over curl (1.0 means as costly, below 1.0 cheaper), with their quartiles (_q1,
// _q3). The argument 1 runs the pairs beside two busy loops a processor, as on a loaded
// machine. Runs when curl is on PATH.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PropertyList.h"
#include "testing/HeldPort.h"
// The fixture makers are compiled into this executable by media_bench.cpp.
#include "testing/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

using bench::zorvik;

// The access token among the values of the home's keychain file (an item's data is the
// credential's JSON); empty when there is none.
std::string accessTokenIn(const platform::Value& value) {
  if (const platform::Data* data = value.data()) {
    auto credential = platform::JSON::parse(data->toString());
    return credential ? (*credential)["accessToken"].stringOr("") : "";
  }
  std::string token;
  if (const auto* list = value.asList()) {
    for (const auto& item : *list)
      if (token.empty()) token = accessTokenIn(item);
  } else if (const auto* map = value.asMap()) {
    for (const auto& [key, item] : *map)
      if (token.empty()) token = accessTokenIn(item);
  }
  return token;
}

std::string homeAccessToken(const fs::path& home) {
  std::ifstream in(home / "Library/Keychains/generic-passwords.plist", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  auto keychain = platform::PropertyList::read(platform::Data::fromString(bytes));
  return keychain ? accessTokenIn(*keychain) : "";
}

// A home signed in to a development server on a fresh folder, with the charts fetched once and
// a ringtone of the catalogue in its list.
struct StartSetup {
  bench::BenchServer server{"zorvik-start-bench", "START-BENCH-PEER"};
  fs::path home = server.folder() / "home";
  std::string token;
  std::string error = server.error();

  StartSetup() {
    if (!error.empty()) return;
    // Signs the app in and fills the home's caches.
    if (!bench::runProcess(zorvik(home, server.origin(), {"charts"})) ||
        !bench::runProcess(zorvik(home, server.origin(), {"add", "33"}))) {
      error = "zorvik charts or add failed (" + bench::zorvikPath() + ")";
      return;
    }
    token = homeAccessToken(home);
    if (token.empty()) error = "the home's keychain holds no access token";
  }
};

// Two busy loops a processor while it lives.
class BusyLoops {
 public:
  explicit BusyLoops(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// `command` of zorvik against curl asking `path` of the server; state.range(0): 1 beside busy
// loops.
void BM_OneAnswerCommand(benchmark::State& state, std::vector<std::string> command,
                         std::string path) {
  if (!bench::runProcess({"curl", "--version"})) return state.SkipWithError("no curl on PATH");
  StartSetup setup;
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  const auto ours = zorvik(setup.home, setup.server.origin(), std::move(command));
  const std::vector<std::string> peer = {
      "curl", "-sf", "-H", "Authorization: Bearer " + setup.token, setup.server.origin() + path};
  const BusyLoops load(state.range(0) == 1);
  bench::Paired time, cpu;
  for (auto _ : state) {
    auto answered = bench::runProcess(ours);
    if (!answered) return state.SkipWithError("the zorvik command failed");
    auto theirs = bench::runProcess(peer);
    if (!theirs) return state.SkipWithError("curl failed");
    state.SetIterationTime(answered->seconds);
    time.add(answered->seconds, theirs->seconds);
    cpu.add(answered->cpuSeconds, theirs->cpuSeconds);
  }
  bench::reportProcessPairs(state, time, cpu);
}
constexpr const char* kChartsPath = "api/v3/ringtones/top?offset=0&limit=50";
BENCHMARK_CAPTURE(BM_OneAnswerCommand, charts, {"charts"}, kChartsPath)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneAnswerCommand, search, {"search", "Morning"},
                  "api/v3/ringtones/search?query=Morning")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneAnswerCommand, status, {"status"}, kChartsPath)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneAnswerCommand, my_ringtones, {"my-ringtones"},
                  "api/v3/ringtones/user?limit=1000&offset=0")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `zorvik screens` as a whole process in the same signed-in home: every screen of the app drawn
// as a PNG once it is ready (its loads answered, its pages loaded, its animations ended). With
// the argument 1 the ads come from the development server too: the my-ringtones screen then
// shows its HTML interstitial, drawn by the page engine (started by the command, its display
// included). No peer: the figure is the wall time itself, and cpu_s the process's CPU time.
void BM_ScreensCommand(benchmark::State& state) {
  StartSetup setup;
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  const fs::path out = setup.server.folder() / "screens";
  std::vector<std::string> command = {"screens", "--out", out.string()};
  if (state.range(0) == 1) command.insert(command.begin(), {"--ad-server", setup.server.origin()});
  const auto screens =
      zorvik(setup.server.folder() / "home", setup.server.origin(), setup.server.origin(), command);
  std::vector<double> cpu;
  for (auto _ : state) {
    auto drawn = bench::runProcess(screens);
    if (!drawn) return state.SkipWithError("zorvik screens failed");
    state.SetIterationTime(drawn->seconds);
    cpu.push_back(drawn->cpuSeconds);
  }
  state.counters["cpu_s"] = bench::median(cpu);
}
BENCHMARK(BM_ScreensCommand)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// `zorvik make-ringtone` as a whole process: a 30 s cut of a 3-minute MP3 with tags and a cover,
// faded in and out over 2 s, written as .m4r with the song's tags and cover and kept in the
// app's store. The catalogue server is a closed loopback port, so the run makes no upload (the
// upload is network time, measured by the server benchmarks); the ringtone waits for a sync, as
// offline. Every iteration starts from the same home, launched once before and holding no
// ringtone: a home kept from one iteration to the next would hold one more pending upload at
// each, which every later run tries again.
//
// Peer: the codec libraries' command line doing the same cut, fades, tags and cover. Each
// iteration runs ours, then the peer; time_vs_peer and cpu_vs_peer are the medians of the
// iterations' ratios of ours over the peer's (1.0 means as fast, below 1.0 ahead) with their
// quartiles (_q1, _q3). Runs when ffmpeg is on PATH.
void BM_MakeRingtoneCommand(benchmark::State& state) {
  if (!bench::runShell("command -v ffmpeg >/dev/null 2>&1"))
    return state.SkipWithError("no ffmpeg on PATH");
  std::string pattern = (fs::temp_directory_path() / "zorvik-make-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return state.SkipWithError("no temporary folder");
  const fs::path folder = pattern;
  zvtest::AudioFixture spec;
  spec.seconds = 180;
  spec.container = zvtest::AudioContainer::MP3;
  spec.title = "Song";
  spec.artist = "Artist";
  spec.artwork = zvtest::makePNG(600, 600, 0x336699);
  const std::string song = (folder / "song.mp3").string();
  zvtest::makeAudioFile(song, spec);
  // The catalogue is a port held closed, so sign-in and upload are refused at once; the other
  // services are a development server.
  bench::BenchServer server{"zorvik-make-bench-server", "MAKE-BENCH-PEER"};
  if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
  const zvtest::HeldPort closedPort;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort.port()) + "/";
  const fs::path home = folder / "home", launched = folder / "launched";
  if (!bench::runProcess(zorvik(launched, closed, server.origin(), {"status"})))
    return state.SkipWithError("zorvik status failed");
  const auto ours = zorvik(home, closed, server.origin(),
                           {"make-ringtone", song, "--start", "30", "--end", "60"});
  const std::vector<std::string> peer = {"ffmpeg",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-ss",
                                         "30",
                                         "-t",
                                         "30",
                                         "-i",
                                         song,
                                         "-map",
                                         "0:a",
                                         "-map",
                                         "0:v",
                                         "-af",
                                         "afade=t=in:d=2,afade=t=out:st=28:d=2",
                                         "-metadata",
                                         "title=Song",
                                         "-metadata",
                                         "artist=Artist",
                                         "-c:a",
                                         "aac",
                                         "-c:v",
                                         "copy",
                                         "-disposition:v",
                                         "attached_pic",
                                         "-f",
                                         "ipod",
                                         (folder / "peer.m4r").string()};
  bench::Paired time, cpu;
  for (auto _ : state) {
    std::error_code copied;
    fs::remove_all(home, copied);
    fs::copy(launched, home, fs::copy_options::recursive, copied);
    if (copied) {
      state.SkipWithError("the launched home could not be copied");
      break;
    }
    auto made = bench::runProcess(ours);
    if (!made) {
      state.SkipWithError("zorvik make-ringtone failed");
      break;
    }
    state.SetIterationTime(made->seconds);
    auto theirs = bench::runProcess(peer);
    if (!theirs) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    time.add(made->seconds, theirs->seconds);
    cpu.add(made->cpuSeconds, theirs->cpuSeconds);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  bench::reportProcessPairs(state, time, cpu);
}
BENCHMARK(BM_MakeRingtoneCommand)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
