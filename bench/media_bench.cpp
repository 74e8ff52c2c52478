// Media benchmarks: decoding a long MP3, a ringtone export, a video tone encode. Run one at a
// time (--benchmark_filter) to read each one's peak memory from the peak_rss_MB counter.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "bench/BenchSupport.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/AudioReader.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/VideoFrameReader.h"
#include "testing/media/MediaFixtures.h"

namespace {

using namespace platform::media;
namespace fs = std::filesystem;

// Source files made once per run in a folder removed at exit.
struct MediaSources {
  fs::path folder;
  std::string song;  // 3 minutes, stereo, 44.1 kHz MP3 with tags
  std::string gif;   // 3 s, 320 x 240, 10 frames a second
  std::string tone;  // 6 s AAC
  MediaSources() {
    folder = fs::temp_directory_path() / ("zvmedia-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    zvtest::AudioFixture spec;
    spec.seconds = 180;
    spec.container = zvtest::AudioContainer::MP3;
    spec.title = "Song";
    spec.artist = "Artist";
    song = (folder / "song.mp3").string();
    zvtest::makeAudioFile(song, spec);
    zvtest::VideoFixture clip;
    clip.seconds = 3;
    clip.width = 320;
    clip.height = 240;
    gif = (folder / "clip.gif").string();
    zvtest::makeGif(gif, clip);
    zvtest::AudioFixture six;
    six.seconds = 6;
    tone = (folder / "tone.m4a").string();
    zvtest::makeAudioFile(tone, six);
  }
  ~MediaSources() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  std::string output(const char* name) const {
    auto path = folder / name;
    std::error_code ignored;
    fs::remove(path, ignored);
    return path.string();
  }
};

const MediaSources& mediaSources() {
  static MediaSources s;
  return s;
}

void BM_DecodeMP3ThreeMinutes(benchmark::State& state) {
  auto asset = Asset::assetWithURL(mediaSources().song);
  for (auto _ : state) {
    auto reader = AudioReader::create(asset->tracksWithMediaType(MediaType::Audio), {});
    std::int64_t frames = 0;
    while (auto buffer = reader.value()->nextBuffer()) {
      if (!buffer.value()) break;
      frames += buffer.value()->frameCount;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.counters["x_realtime"] = benchmark::Counter(180.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_DecodeMP3ThreeMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 30 s cut with 2 s fades in and out, tags and a cover, exported to an .m4r file.
//
// Peer: the codec libraries' command line doing the same cut, fades, tags and cover (one whole
// process per file, start-up included). Each iteration runs ours, then the peer; time_vs_peer is
// the median of the iterations' ratios of our time over the peer's (1.0 means as fast, below 1.0
// ahead) with its quartiles (_q1, _q3). The peer runs when the command is on PATH.
void BM_ExportThirtySecondsWithRampsAndTags(benchmark::State& state) {
  auto asset = Asset::assetWithURL(mediaSources().song);
  const std::int32_t ns = 1'000'000'000;
  auto mix = std::make_shared<AudioMix>();
  AudioMixInputParameters fades(asset->tracks()[0].trackID);
  fades.setVolume(0, Time::make(0, ns));
  fades.setVolumeRamp(0, 1, {Time::make(30LL * ns, ns), Time::make(2LL * ns, ns)});
  fades.setVolumeRamp(1, 0, {Time::make(58LL * ns, ns), Time::make(2LL * ns, ns)});
  mix->inputParameters.push_back(fades);
  const platform::Data cover = zvtest::makePNG(320, 320, 0x336699);
  std::string peer;
  if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
    const std::string coverFile = mediaSources().output("cover.png");
    std::FILE* file = std::fopen(coverFile.c_str(), "wb");
    if (file && std::fwrite(cover.bytes(), 1, cover.size(), file) == cover.size()) {
      peer = "ffmpeg -nostdin -loglevel error -y -ss 30 -t 30 -i '" + mediaSources().song +
             "' -i '" + coverFile +
             "' -map 0:a -map 1:v -af afade=t=in:d=2,afade=t=out:st=28:d=2 -metadata "
             "title=Ringtone -metadata artist=Artist -c:a aac -c:v copy -disposition:v "
             "attached_pic -f ipod '" +
             mediaSources().output("cli.m4r") + "'";
    }
    if (file) std::fclose(file);
  }
  bench::Paired time;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto session = AssetExportSession::make(asset, kExportPresetM4A);
    session->setOutputURL(mediaSources().output("tone.m4r"));
    session->setTimeRange({Time::make(30LL * ns, ns), Time::make(30LL * ns, ns)});
    session->setAudioMix(mix);
    session->setMetadata({"Ringtone", "Artist", std::nullopt, cover});
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    session->exportAsynchronously([&] {
      std::lock_guard lock(mutex);
      finished = true;
      done.notify_one();
    });
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return finished; });
    }
    if (session->status() != ExportStatus::Completed) return state.SkipWithError("export failed");
    const std::chrono::duration<double> ours = std::chrono::steady_clock::now() - began;
    state.SetIterationTime(ours.count());
    if (peer.empty()) continue;
    auto theirs = bench::runShell(peer);
    if (!theirs) return state.SkipWithError("peer command failed");
    time.add(ours.count(), theirs->seconds);
  }
  bench::reportPeakMemory(state);
  if (time.empty()) return;
  state.counters["peer_ms"] = bench::median(time.peer) * 1000.0;
  time.reportRatio(state, "time_vs_peer");
}
BENCHMARK(BM_ExportThirtySecondsWithRampsAndTags)->Unit(benchmark::kMillisecond)->UseManualTime();

// A 3 s GIF looped under 6 s of audio, encoded to 200 x 200 H.264 and AAC.
void BM_GifAndAudioToH264AAC(benchmark::State& state) {
  auto gif = Asset::assetWithURL(mediaSources().gif);
  auto tone = Asset::assetWithURL(mediaSources().tone);
  for (auto _ : state) {
    auto composition = Composition::make();
    auto audioID = composition->addMutableTrack(MediaType::Audio);
    const AssetTrack& audio = tone->tracks()[0];
    composition->insertTimeRange(audioID, audio.timeRange, audio, Time::zero());
    auto videoID = composition->addMutableTrack(MediaType::Video);
    const AssetTrack& video = gif->tracks()[0];
    const Time end = audio.timeRange.duration;
    for (Time at = Time::zero(); at < end; at = at + video.timeRange.duration) {
      Time length = std::min(video.timeRange.duration, end - at);
      composition->insertTimeRange(videoID, {Time::zero(), length}, video, at);
    }

    auto writer = MediaWriter::create(mediaSources().output("tone.mp4"), FileType::MPEG4);
    MediaWriter& out = *writer.value();
    out.addVideoInput({200, 200, 200000, 0, "high"});
    out.addAudioInput({44100, 2, 0});
    out.startWriting();
    out.startSession(Time::zero());
    VideoFrameReader::Options videoOptions;
    videoOptions.renderSize = PixelSize{200, 200};
    auto frames = VideoFrameReader::create(*composition->trackWithID(videoID), videoOptions);
    while (auto frame = frames.value()->nextFrame()) {
      if (!frame.value()) break;
      out.appendPixelBuffer(*frame.value()->buffer, frame.value()->presentationTime);
    }
    AudioReader::Options audioOptions;
    audioOptions.format = {SampleFormat::Float32, 44100, 2};
    auto samples = AudioReader::create({*composition->trackWithID(audioID)}, audioOptions);
    while (auto buffer = samples.value()->nextBuffer()) {
      if (!buffer.value()) break;
      out.appendAudio(*buffer.value());
    }
    out.endSession(end);
    if (!out.finishWriting()) state.SkipWithError("encode failed");
  }
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_GifAndAudioToH264AAC)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
