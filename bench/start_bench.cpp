// Whole `zorvik` commands against their peers.
//
// Start-up: `zorvik charts` as a whole process in a home already signed in to the development
// server on loopback (the command starts, launches the app, asks for the charts, prints them and
// ends), and `zorvik --help` (start and end, nothing else). Only the catalogue is named, as a user
// runs it: a short command asks no other service.
//
// Peer: curl asking the same server for the same listing with a bearer token of its own, one
// whole process per request. Every iteration runs the three processes in turn; the counters are
// medians: charts_ms, help_ms and peer_ms of wall time, the *_cpu_ms of the process's own CPU
// time (which says what the work costs whatever the machine's load). time_vs_peer and
// cpu_vs_peer are the medians of the iterations' ratios of `zorvik charts` over curl (1.0 means
// as fast, below 1.0 ahead), with their quartiles (_q1, _q3). The peer runs when curl is on PATH.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "testing/HeldPort.h"
// The fixture makers are compiled into this executable by media_bench.cpp.
#include "testing/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

using bench::zorvik;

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
    charts = zorvik(server.folder() / "home", origin, {"charts"});
    help = {bench::zorvikPath(), "--help"};
    // Signs the app in and fills the home's caches.
    if (!bench::runProcess(charts)) {
      error = "zorvik charts failed (" + bench::zorvikPath() + ")";
      return;
    }
    if (bench::runProcess({"curl", "--version"})) {
      peer = {"curl", "-sf", "-H", "Authorization: Bearer " + server.accessToken(),
              origin + "api/v3/ringtones/top?offset=0&limit=50"};
    }
  }
};

void BM_StartChartsCommand(benchmark::State& state) {
  StartSetup setup;
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  std::vector<double> charts, chartsCPU, help, helpCPU;
  bench::Paired time, cpu;
  for (auto _ : state) {
    auto ours = bench::runProcess(setup.charts);
    if (!ours) return state.SkipWithError("zorvik charts failed");
    auto bare = bench::runProcess(setup.help);
    if (!bare) return state.SkipWithError("zorvik --help failed");
    state.SetIterationTime(ours->seconds);
    charts.push_back(ours->seconds);
    chartsCPU.push_back(ours->cpuSeconds);
    help.push_back(bare->seconds);
    helpCPU.push_back(bare->cpuSeconds);
    if (setup.peer.empty()) continue;
    auto theirs = bench::runProcess(setup.peer);
    if (!theirs) return state.SkipWithError("curl failed");
    time.add(ours->seconds, theirs->seconds);
    cpu.add(ours->cpuSeconds, theirs->cpuSeconds);
  }
  state.counters["charts_ms"] = bench::median(charts) * 1000.0;
  state.counters["charts_cpu_ms"] = bench::median(chartsCPU) * 1000.0;
  state.counters["help_ms"] = bench::median(help) * 1000.0;
  state.counters["help_cpu_ms"] = bench::median(helpCPU) * 1000.0;
  if (time.empty()) return;
  state.counters["peer_ms"] = bench::median(time.peer) * 1000.0;
  state.counters["peer_cpu_ms"] = bench::median(cpu.peer) * 1000.0;
  time.reportRatio(state, "time_vs_peer");
  cpu.reportRatio(state, "cpu_vs_peer");
}
BENCHMARK(BM_StartChartsCommand)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_ScreensCommand)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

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
