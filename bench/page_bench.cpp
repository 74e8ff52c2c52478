// The page engine behind web views, in its page host.
//
// One HTML ad shown as the app shows it: its markup loaded into a web view, the control script,
// the activation command and the impression script run, and its picture drawn into the view's
// frame, one after another on the engine of the process (its host started and ready before the
// first iteration, its display included). No peer: the figure is the wall time of one ad, the
// round trips to the host included; the engine's own processes work beside it.
//
// A creative ended before, loaded again: it fails at once.
//
// A long page's text drawn by the text host, the engine's fallback.

#include <benchmark/benchmark.h>

#include <optional>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Context.h"
#include "platform/ui/StaticPageHost.h"
#include "platform/webengine/PageEngine.h"

namespace {

struct LoadEnds : platform::ui::WebViewDelegate {
  int ended = 0;
  void webViewDidFinishLoad(platform::ui::WebView&) override { ++ended; }
  void didFailLoadWithError(platform::ui::WebView&, const platform::Error&) override { ++ended; }
};

// A web view on the process's page engine, with a delegate counting the loads that ended.
struct EngineView {
  std::shared_ptr<platform::ui::WebView> web;
  std::shared_ptr<LoadEnds> ends;
};

// None (the benchmark skipped) where the engine cannot start.
std::optional<EngineView> engineView(benchmark::State& state) {
  auto engine = platform::webengine::PageEngine::shared();
  if (!engine) {
    state.SkipWithError(engine.error().localizedDescription().c_str());
    return std::nullopt;
  }
  platform::webengine::installPageEngine();
  // The host starts beside the app: the pages are timed once it is ready.
  platform::RunLoop::main().runUntil(
      [&] { return (*engine)->ready() || (*engine)->displayLost(); });
  if (!(*engine)->ready()) {
    state.SkipWithError("the page engine's host did not start");
    return std::nullopt;
  }
  EngineView view{std::make_shared<platform::ui::WebView>(platform::ui::Rect{0, 0, 320, 480}),
                  std::make_shared<LoadEnds>()};
  view.web->setDelegate(view.ends);
  return view;
}

void BM_PageEngineShowsAnHTMLAd(benchmark::State& state) {
  using platform::RunLoop;
  auto view = engineView(state);
  if (!view) return;
  auto [web, ends] = *view;
  const std::string page =
      "<html><body style='margin:0;background:#fe8'><script>var calls = [];"
      "var vavezaziAd = { activate: function() { calls.push(AdControl.getAnalogInfo()); },"
      " sendImpression: function() { calls.push('impression'); } };</script>"
      "<a href='vvad://open_link'><div style='height:400px;background:#08f'>Ad</div></a>"
      "</body></html>";
  for (auto _ : state) {
    const int before = ends->ended;
    web->loadHTMLString(page, "http://127.0.0.1:1/");
    if (!RunLoop::main().runUntil([&] { return ends->ended > before; }))
      return state.SkipWithError("the page did not load");
    web->stringByEvaluatingJavaScript(
        "var AdControl = { getAnalogInfo : function() { return 'bench';} };");
    web->stringByEvaluatingJavaScript("vavezaziAd.activate();");
    web->stringByEvaluatingJavaScript("vavezaziAd.sendImpression();");
    platform::graphics::Context ctx(web->bounds().size);
    web->drawRect(ctx, web->bounds());
    benchmark::DoNotOptimize(ctx.image());
  }
  platform::ui::WebView::setDefaultHostFactory(nullptr);
}
BENCHMARK(BM_PageEngineShowsAnHTMLAd)->Iterations(50)->Unit(benchmark::kMillisecond);

// A creative whose page was ended for what it did (here a script that never ends, ended by its
// wait once, before the first iteration) comes again: its load fails without a page, so a
// retried bad creative costs the app nothing like its bound again. The figure is the wall time
// of one such load, to its failure.
void BM_ACreativeEndedBeforeFailsAtOnce(benchmark::State& state) {
  using platform::RunLoop;
  auto view = engineView(state);
  if (!view) return;
  auto [web, ends] = *view;
  const std::string markup = "<html><body>spins when asked</body></html>";
  const std::string base = "http://127.0.0.1:1/bench-ended/";
  web->loadHTMLString(markup, base);
  if (!RunLoop::main().runUntil([&] { return ends->ended > 0; }))
    return state.SkipWithError("the page did not load");
  web->stringByEvaluatingJavaScript("while (true) {}");  // ended by the script's wait
  // Each failure's log line is not what is measured.
  const bool silenced = platform::Log::setSilenced(true);
  for (auto _ : state) {
    const int before = ends->ended;
    web->loadHTMLString(markup, base);
    if (!RunLoop::main().runUntil([&] { return ends->ended > before; })) {
      state.SkipWithError("the load did not end");
      break;
    }
  }
  platform::Log::setSilenced(silenced);
  platform::ui::WebView::setDefaultHostFactory(nullptr);
}
BENCHMARK(BM_ACreativeEndedBeforeFailsAtOnce)->Iterations(200)->Unit(benchmark::kMillisecond);

// The text host's page (the fallback without the engine) at the longest markup a web view takes:
// its text drawn into an interstitial's frame. The cost is bounded by the frame, not the page.
void BM_WebViewDrawsALongPagesText(benchmark::State& state) {
  using platform::RunLoop;
  auto host = std::make_shared<platform::ui::StaticPageHost>();
  auto web = std::make_shared<platform::ui::WebView>(platform::ui::Rect{0, 0, 320, 568});
  web->setHost(host);
  std::string page;
  while (page.size() + 64 <= platform::Limits::current().pages.markupBytes)
    page += "<p>Ringtones for every day of the week, fresh from the charts.</p>";
  web->loadHTMLString(page, "http://127.0.0.1:1/");
  RunLoop::main().drain();
  for (auto _ : state) {
    platform::graphics::Context ctx(web->bounds().size, 2);
    web->drawRect(ctx, web->bounds());
    benchmark::DoNotOptimize(ctx.pixelWidth());
  }
}
BENCHMARK(BM_WebViewDrawsALongPagesText)->Unit(benchmark::kMillisecond);

}  // namespace
