// Editor benchmarks: the waveform of a 3-minute MP3 (drawn in process, and by `zorvik waveform`
// as a whole process), a 30 s ringtone export with fades, tags and artwork, and a 30 s video
// tone. Run one at a time (--benchmark_filter) to read each one's peak memory from the
// peak_rss_MB counter.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/editor/AudioTrimmer.h"
#include "app/editor/VideoTone.h"
#include "app/editor/ZVAudioFile.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/Sandbox.h"
// The fixture makers are compiled into this executable by media_bench.cpp.
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;
namespace media = platform::media;

// Songs and clips made once per run in a folder removed at exit; the folder is also the app home.
struct EditorSources {
  fs::path folder;
  std::string song180;  // stereo 44.1 kHz MP3 with tags
  std::string song60;
  std::string tone30;  // 30 s AAC
  std::string clip;    // 4 s, 320 x 240 H.264, 10 frames a second
  platform::EnvironmentScope environment;
  EditorSources() {
    folder = fs::temp_directory_path() / ("zveditor-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    environment.setHome(zvtest::TempHome::makeMarkedHome(folder.string()));
    zvtest::AudioFixture spec;
    spec.container = zvtest::AudioContainer::MP3;
    spec.title = "Song";
    spec.artist = "Artist";
    spec.seconds = 180;
    song180 = (folder / "song180.mp3").string();
    zvtest::makeAudioFile(song180, spec);
    spec.seconds = 60;
    song60 = (folder / "song60.mp3").string();
    zvtest::makeAudioFile(song60, spec);
    zvtest::AudioFixture tone;
    tone.seconds = 30;
    tone30 = (folder / "tone30.m4a").string();
    zvtest::makeAudioFile(tone30, tone);
    zvtest::VideoFixture video;
    video.seconds = 4;
    video.width = 320;
    video.height = 240;
    clip = (folder / "clip.mp4").string();
    zvtest::makeVideoClip(clip, video);
  }
  ~EditorSources() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const EditorSources& editorSources() {
  static EditorSources s;
  return s;
}

// The wave of a song in a 300 x 100 point area at 2x (30 s per screen width): 1800 points wide
// for 3 minutes, drawn and encoded as the PNG `zorvik waveform` writes. Argument: the song's
// minutes; the same width for both songs shows that memory follows the width, not the length.
//
// Peer: the codec libraries' command line drawing the same song's waves into a PNG of the same
// size (one whole process per picture, start-up included), run after ours in every iteration.
// time_vs_peer is the median of the iterations' ratios of our time over the peer's (1.0 means as
// fast, below 1.0 ahead), with its quartiles (_q1, _q3).
void BM_WaveformOfMP3(benchmark::State& state) {
  const std::string& song = state.range(0) == 3 ? editorSources().song180 : editorSources().song60;
  auto file = ZVAudioFile::initWithURL(song);
  const platform::graphics::Size area{1800, 50};
  // The picture's size in pixels, for the peer.
  std::string size;
  const bool peerRuns = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  bench::Paired time;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto images = file->renderPNGAudioWaveFormWithSize(area, 2, nullptr);
    auto png = images ? platform::graphics::ImageCodec::encodePNG(*images.value().wave)
                      : platform::Result<platform::Data>(images.error());
    if (!png) return state.SkipWithError("waveform failed");
    benchmark::DoNotOptimize(png);
    const double ours = bench::secondsSince(began);
    state.SetIterationTime(ours);
    size = std::to_string(images.value().wave->pixelWidth()) + "x" +
           std::to_string(images.value().wave->pixelHeight());
    state.counters["columns"] = images.value().wave->pixelWidth();
    if (!peerRuns) continue;
    auto peer = bench::runShell("ffmpeg -nostdin -loglevel error -y -i '" + song +
                                "' -filter_complex showwavespic=s=" + size + " -frames:v 1 '" +
                                (editorSources().folder / "peer.png").string() + "'");
    if (!peer) return state.SkipWithError("peer command failed");
    time.add(ours, peer->seconds);
  }
  bench::reportPeakMemory(state);
  if (time.empty()) return;
  state.counters["peer_ms"] = bench::median(time.peer) * 1000.0;
  time.reportRatio(state, "time_vs_peer");
}
BENCHMARK(BM_WaveformOfMP3)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// `zorvik waveform` as a whole process: a 3-minute stereo MP3 at 160 kb/s (a sine under noise)
// drawn as the editor's wave for the command's 320 x 200 point area at 2x (11,521 x 200 pixels)
// and written as a PNG, the app's launch and end included, in a home signed in to a development
// server on loopback (the catalogue named alone, as a user runs it: the command asks no service).
//
// Peer: the codec libraries' command line drawing the same song's waves into a 3000 x 200 PNG
// (one whole process). Each iteration runs ours, then the peer; time_vs_peer and cpu_vs_peer
// are the medians of the iterations' ratios of ours over the peer's wall and CPU time (1.0 means
// as fast, below 1.0 ahead) with their quartiles (_q1, _q3); cpu_ms, peer_ms and peer_cpu_ms are
// medians. Runs when ffmpeg is on PATH.
void BM_WaveformCommand(benchmark::State& state) {
  if (!bench::runShell("command -v ffmpeg >/dev/null 2>&1"))
    return state.SkipWithError("no ffmpeg on PATH");
  bench::BenchServer server{"zorvik-waveform-bench", "WAVEFORM-BENCH-PEER"};
  if (!server.error().empty()) return state.SkipWithError(server.error().c_str());
  const fs::path song = server.folder() / "noisy.mp3";
  if (!bench::runShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                       "sine=frequency=440:duration=180:sample_rate=44100 -f lavfi -i "
                       "anoisesrc=d=180:a=0.1:r=44100 -filter_complex "
                       "amix=inputs=2,aformat=channel_layouts=stereo -c:a libmp3lame -b:a 160k '" +
                       song.string() + "'"))
    return state.SkipWithError("the song could not be made");
  const auto ours =
      bench::zorvik(server.folder() / "home", server.origin(),
                    {"waveform", song.string(), "--out", (server.folder() / "wave.png").string()});
  // Signs the app in and fills the home's caches.
  if (!bench::runProcess(ours)) return state.SkipWithError("zorvik waveform failed");
  const std::vector<std::string> peer = {"ffmpeg",
                                         "-nostdin",
                                         "-loglevel",
                                         "error",
                                         "-y",
                                         "-i",
                                         song.string(),
                                         "-filter_complex",
                                         "showwavespic=s=3000x200",
                                         "-frames:v",
                                         "1",
                                         (server.folder() / "peer.png").string()};
  bench::Paired time, cpu;
  for (auto _ : state) {
    auto drawn = bench::runProcess(ours);
    if (!drawn) return state.SkipWithError("zorvik waveform failed");
    state.SetIterationTime(drawn->seconds);
    auto theirs = bench::runProcess(peer);
    if (!theirs) return state.SkipWithError("ffmpeg failed");
    time.add(drawn->seconds, theirs->seconds);
    cpu.add(drawn->cpuSeconds, theirs->cpuSeconds);
  }
  bench::reportProcessPairs(state, time, cpu);
}
BENCHMARK(BM_WaveformCommand)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RingtoneExportThirtySeconds(benchmark::State& state) {
  media::MediaItem item;
  item.assetURL = editorSources().song180;
  item.title = "Song";
  item.artist = "Artist";
  item.artwork = zvtest::makePNG(600, 600, 0x336699);
  const auto range = media::TimeRange{media::Time::makeWithSeconds(30, AudioTrimmer::kTimeScale),
                                      media::Time::makeWithSeconds(30, AudioTrimmer::kTimeScale)};
  for (auto _ : state) {
    bool done = false;
    media::ExportStatus status = media::ExportStatus::Unknown;
    std::optional<std::string> name;
    AudioTrimmer::exportMediaItem(item, range, true, true, [&](auto s, auto fileName, auto, auto) {
      status = s;
      name = fileName;
      done = true;
    });
    platform::RunLoop::main().runUntil([&] { return done; }, 120);
    if (status != media::ExportStatus::Completed) {
      state.SkipWithError("export failed");
      break;
    }
    state.PauseTiming();
    AudioTrimmer::discardExportedFile(*name);
    state.ResumeTiming();
  }
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_RingtoneExportThirtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

// 30 s of AAC under a 4 s clip looped, re-encoded to 200 x 200 H.264 and stereo AAC.
void BM_VideoToneThirtySeconds(benchmark::State& state) {
  auto audio = media::Asset::assetWithURL(editorSources().tone30);
  auto clip = media::Asset::assetWithURL(editorSources().clip);
  const std::string out = (editorSources().folder / "tone.mp4").string();
  for (auto _ : state) {
    auto composition = VideoTone::compositionFromAudioAsset(*audio, *clip);
    if (!composition) {
      state.SkipWithError("composition failed");
      break;
    }
    auto session = VideoTone::exportSession(composition.value(), out);
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    session->exportAsynchronouslyWithCompletionHandler([&] {
      std::lock_guard lock(mutex);
      finished = true;
      ended.notify_one();
    });
    {
      std::unique_lock lock(mutex);
      ended.wait(lock, [&] { return finished; });
    }
    if (session->status() != media::ExportStatus::Completed) {
      state.SkipWithError("video tone failed");
      break;
    }
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(out, ignored);
    state.ResumeTiming();
  }
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_VideoToneThirtySeconds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
