// Ad display benchmarks. Run one at a time (--benchmark_filter) to read each one's peak memory
// from the peak_rss_MB counter. Among them, the work on the main thread at a native ad's
// impression: describing the registered view's tree as JSON (20 and 200 views) and taking its
// snapshot (320 x 250 points at scale 2 and 3, JPEG quality 0.5, sent as Base64), with the bytes
// each produces; and filling a reused 300-point template with a table row's new ad.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ads/core/VVAdDataModel.h"
#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/VVAdBlurredImageView.h"
#include "ads/views/adapters/views/VVAdVideoView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"
#include "bench/BenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

// A 10 s 720p ad video with sound, made once per run in a folder removed at exit.
struct AdVideoSource {
  fs::path folder;
  std::string video;
  AdVideoSource() {
    folder = fs::temp_directory_path() / ("zvads-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    zvtest::VideoFixture clip;
    clip.seconds = 10;
    clip.width = 1280;
    clip.height = 720;
    clip.framesPerSecond = 30;
    clip.withAudio = true;
    video = (folder / "ad.mp4").string();
    zvtest::makeVideoClip(video, clip);
  }
  ~AdVideoSource() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

const AdVideoSource& adVideoSource() {
  static AdVideoSource s;
  return s;
}

// An inline player and a full-screen one (sound, seek bar, doubled controls) on one 720p video,
// both playing for two seconds of wall time: the CPU share they take (1.0 is one core).
void BM_InlineAndFullScreenAdVideo(benchmark::State& state) {
  const auto url = platform::URL::fileURLWithPath(adVideoSource().video);
  auto window = std::make_shared<platform::ui::Window>(platform::ui::Rect(0, 0, 320, 568));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    auto inline_ = VVAdVideoView::make();
    inline_->setFrame(platform::ui::Rect(0, 100, 320, 180));
    auto full = VVAdVideoView::make();
    full->setFrame(platform::ui::Rect(0, 0, 320, 568));
    full->setControlSizeMultiplier(2.0f);
    full->setScrubberEnabled(true);
    full->setVolume(1.0f);
    window->addSubview(inline_);
    window->addSubview(full);
    for (const auto& view : {inline_, full}) view->playMovieWithURL(url, nullptr, nullptr, nullptr);
    platform::RunLoop::main().runUntil(
        [&] { return inline_->duration() > 0 && full->duration() > 0; }, 20);
    const double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    inline_->start();
    full->start();
    platform::RunLoop::main().runUntil([] { return false; }, 2.0);
    cpu += bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    wall += bench::secondsSince(start);
    inline_->removeFromSuperview();
    full->removeFromSuperview();
  }
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_InlineAndFullScreenAdVideo)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The blurred strips of a 1200 x 628 cover for a 250-point high view: one cut per iteration, at
// the view width (points) and the picture's scale given.
void BM_CoverStrips(benchmark::State& state) {
  const double width = static_cast<double>(state.range(0));
  const double scale = static_cast<double>(state.range(1));
  auto cover = platform::ui::Image::withBitmap(
      platform::graphics::Bitmap(1200, 628, platform::graphics::Pixel{90, 120, 200, 255}), scale);
  auto view = VVAdBlurredImageView::make(cover, cover);
  const VVAspectRatioInfo info = view->infoForRequestedSize({width, 250});
  for (auto _ : state) {
    bool done = false;
    VVAdBlurredImageView::sliceImage(cover, info, [&](VVAdBlurredImageView::Strips strips) {
      benchmark::DoNotOptimize(strips);
      done = true;
    });
    platform::RunLoop::main().runUntil([&] { return done; }, 10);
  }
}
BENCHMARK(BM_CoverStrips)
    ->ArgsProduct({{320, 375, 414}, {2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Twenty quick resizes of a cover view (each starts a cut), until the last strips are in.
void BM_CoverTwentyResizes(benchmark::State& state) {
  auto cover = platform::ui::Image::withBitmap(
      platform::graphics::Bitmap(1200, 628, platform::graphics::Pixel{90, 120, 200, 255}), 2);
  for (auto _ : state) {
    auto view = VVAdBlurredImageView::make(cover, cover);
    for (int i = 0; i < 20; ++i) view->setFrame(platform::ui::Rect(0, 0, 300 + i, 250));
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, 10);
  }
  bench::reportPeakMemory(state);
}
BENCHMARK(BM_CoverTwentyResizes)->Unit(benchmark::kMillisecond)->UseRealTime();

using platform::ui::Rect;

// A native ad registered with a 320 x 250 view in a window: a column of rows, each a plain view
// holding a label, `views` views in all.
struct RegisteredNativeAd {
  explicit RegisteredNativeAd(int views) {
    window->addSubview(root);
    for (int i = 1; i + 1 < views; i += 2) {
      auto row = std::make_shared<platform::ui::View>(Rect{0, (i / 2) * 2.0, 320, 2});
      auto label = std::make_shared<platform::ui::Label>(Rect{4, 0, 300, 2});
      label->setText("Row " + std::to_string(i));
      row->addSubview(label);
      root->addSubview(row);
    }
    using platform::Value;
    auto data = Value::map({{"title", "Title"},
                            {"call_to_action", "Install"},
                            {"icon", Value::map({{"url", "https://a.invalid/i"}})},
                            {"image", Value::map({{"url", "https://a.invalid/c"}})},
                            {"snapshot_compress_quality", 50}});
    ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(data), 50, nullptr, nullptr,
                              nullptr, nullptr);
    ad->disableViewabilityValidator();
    ad->registerViewForInteraction(root, controller, {root});
  }

  std::shared_ptr<platform::ui::Window> window =
      std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 568});
  std::shared_ptr<platform::ui::View> root =
      std::make_shared<platform::ui::View>(Rect{0, 100, 320, 250});
  std::shared_ptr<platform::ui::ViewController> controller =
      std::make_shared<platform::ui::ViewController>();
  std::shared_ptr<VVNativeAd> ad = std::make_shared<VVNativeAd>();
};

// Times the text's making and counts its bytes.
template <typename Make>
void measureText(benchmark::State& state, const Make& make) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = make();
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_NativeAdViewTreeJSON(benchmark::State& state) {
  RegisteredNativeAd scene(static_cast<int>(state.range(0)));
  measureText(state, [&] { return scene.ad->generateViewLogging(); });
}
BENCHMARK(BM_NativeAdViewTreeJSON)->Arg(20)->Arg(200);

void BM_NativeAdSnapshot(benchmark::State& state) {
  auto& screen = platform::ui::Screen::main();
  const double scale = screen.scale();
  screen.setScale(static_cast<double>(state.range(0)));
  {
    RegisteredNativeAd scene(20);
    measureText(state, [&] { return scene.ad->generateViewSnapshot(); });
  }
  screen.setScale(scale);
}
BENCHMARK(BM_NativeAdSnapshot)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// A table row of 300-point native ad templates scrolled into view: the reused template is
// populated with the row's new ad (texts, layout, attribute pass). Time per row.
void BM_ReusedTemplatePopulatePerRow(benchmark::State& state) {
  auto window = std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 568});
  auto controller = std::make_shared<platform::ui::ViewController>();
  window->setRootViewController(controller);
  window->makeKeyAndVisible();
  std::vector<std::shared_ptr<VVNativeAd>> ads;
  for (int i = 0; i < 16; ++i) {
    using platform::Value;
    auto data = Value::map({{"title", "Ringtone pack " + std::to_string(i)},
                            {"body", "Fresh sounds for your phone, picked every week."},
                            {"call_to_action", i % 2 ? "Install" : "Listen now"},
                            {"social_context", std::to_string(i * 1000) + " people like this"}});
    auto ad = std::make_shared<VVNativeAd>();
    ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(data), 50, nullptr, nullptr,
                              nullptr, nullptr);
    ad->setBypassValidation(true);
    ad->disableViewabilityValidator();
    ads.push_back(ad);
  }
  auto view = VVNativeAdView::nativeAdViewWithNativeAd(VVNativeAd::fakeNativeAd(), 3);
  view->setFrame(Rect{0, 0, 320, 300});
  controller->view()->addSubview(view);
  view->populate(ads[0]);
  std::size_t row = 0;
  for (auto _ : state) {
    view->populate(ads[++row % ads.size()]);
    platform::RunLoop::main().drain();  // the ended fades' completions, as between frames
    benchmark::DoNotOptimize(view->titleLabel());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReusedTemplatePopulatePerRow)->Unit(benchmark::kMicrosecond);

}  // namespace
