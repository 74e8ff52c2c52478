// The interstitial with its page shown by the page engine, tapped through the window as a
// finger does: the page's own links reach the ad's commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/VVAdSettings.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/webengine/EngineProcesses.h"
#include "platform/webengine/PageEngine.h"
#include "platform/webengine/ProcessTestSupport.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"

namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;

// A close button over the page's top-left corner and a link across its middle.
platform::Value interstitialWithButtons() {
  return platform::Value::map(
      {{"request_id", "R1"},
       {"markup",
        "<html><body style='margin:0'>"
        "<a href='vvad://close' style='position:absolute;left:0;top:0;width:80px;height:80px'>"
        "close</a>"
        "<a href='vvad://open_link?link=http%3A%2F%2F127.0.0.1%3A1%2F' "
        "style='position:absolute;left:0;top:250px;width:320px;height:80px'>open</a>"
        "</body></html>"}});
}

class Listener : public VVInterstitialAdDelegate {
 public:
  void interstitialAdDidLoad(VVInterstitialAd&) override { loads.push_back("load"); }
  void interstitialAdDidFailWithError(VVInterstitialAd&, const platform::Error& e) override {
    loads.push_back("fail " + std::to_string(e.code));
  }
  void interstitialAdDidClick(VVInterstitialAd&) override { calls.push_back("click"); }
  void interstitialAdDidClose(VVInterstitialAd&) override { calls.push_back("did-close"); }
  std::vector<std::string> loads;
  std::vector<std::string> calls;
};

// The engine's processes that show pages, under this process.
std::size_t pageProcesses() {
  std::size_t count = 0;
  for (const auto& process : platform::webengine::engineProcessesUnder(::getpid())) {
    if (process.showsPages()) ++count;
  }
  return count;
}

class InterstitialPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::webengine::installPageEngine(); }
  static void TearDownTestSuite() { platform::ui::WebView::setDefaultHostFactory(nullptr); }

  // Runs the main loop until the listener heard `count` calls.
  bool heard(std::size_t count) {
    return platform::RunLoop::main().runUntil([&] { return listener_->calls.size() >= count; },
                                              zvtest::kHangSeconds);
  }

  htmladtest::PresentingWindow window_;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

TEST_F(InterstitialPageTest, TappedLinksOpenTheAdsLinkAndCloseIt) {
  auto engine = platform::webengine::PageEngine::shared();
  ASSERT_TRUE(engine) << engine.error().localizedDescription();
  auto ad = VVInterstitialAdInternal::make("P", interstitialWithButtons(), 50);
  ad->setDelegate(listener_);
  ad->loadAd();
  ASSERT_TRUE(ad->showAdFromRootViewController(window_.root, false));
  auto& web = static_cast<VVAdWebContentContainer&>(*ad->adView()->adContentContainer());
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !web.webView()->isLoading(); },
                                                 zvtest::kHangSeconds));

  // The link opens the ad's browser over the interstitial; done returns to the ad.
  window_.window->tap({160, 290});
  ASSERT_TRUE(heard(1));
  auto browser = ad->adView()->commandHandler()->adBrowser();
  ASSERT_TRUE(browser);
  EXPECT_EQ(ad->presentedViewController(), browser);
  browser->doneButtonClicked();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return !ad->adView()->isModalViewPresenting() && !ad->presentedViewController(); },
      zvtest::kHangSeconds));

  window_.window->tap({40, 40});
  ASSERT_TRUE(heard(2));
  EXPECT_THAT(listener_->calls, ElementsAre("click", "did-close"));
  EXPECT_FALSE(window_.root->presentedViewController());
}

// The memory the engine's processes hold together at its highest while `done` is waited for.
class EngineMemoryPeak {
 public:
  bool waitUntil(const std::function<bool()>& done, double seconds) {
    return platform::RunLoop::main().runUntil(
        [&] {
          const auto now = std::chrono::steady_clock::now();
          if (now >= nextSample_) {
            nextSample_ = now + std::chrono::milliseconds(20);
            std::size_t held = 0;
            for (const auto& process : platform::webengine::engineProcessesUnder(::getpid())) {
              held += process.memoryBytes.value_or(0);
            }
            peak = std::max(peak, held);
          }
          return done();
        },
        seconds);
  }
  std::size_t peak = 0;

 private:
  std::chrono::steady_clock::time_point nextSample_;
};

// Creatives an ad server may send to hurt the app, each new creative with markup of its own, as
// ad servers' replies are: each is ended or refused within its bound and the engine's memory,
// a creative whose page was ended for what it did fails at once when it comes again while the
// same server's other creatives are shown, no page opens a dialog or a window (which would hold
// the app), the interstitial never traps the user, no request reaches another service of the
// machine, and no page's process outlives its ad.
TEST_F(InterstitialPageTest, HostileCreativesAreEndedOrRefusedInBoundedTime) {
  auto engine = platform::webengine::PageEngine::shared();
  ASSERT_TRUE(engine) << engine.error().localizedDescription();
  zvtest::LoopbackServer adServer;  // the ads' own origin
  zvtest::Reply held = zvtest::Reply::text("");
  held.hold = true;
  adServer.on("GET", "/never.png", held);
  zvtest::LoopbackServer otherService;  // another service on the machine
  otherService.on("*", "/collect", zvtest::Reply::text("stored"));
  platform::EnvironmentScope environment;
  platform::Limits limits;
  limits.pages.processMemoryBytes = std::size_t{320} << 20;
  environment.setLimits(limits);

  const std::string closeLink =
      "<a href='vvad://close' style='position:absolute;left:0;top:0;width:80px;height:80px'>"
      "close</a>";
  const std::string bridge =
      "<script>var vavezaziAd = { activate: function() {}, sendImpression: function() {} };"
      "</script>";
  // A name that stands for the other service's address (as a hostile name server answers it).
  const auto resolver = platform::webengine::resolverOf({{"service.test", {"127.0.0.1"}}});
  using platform::webengine::PageEngineProbes;
  environment.setPageEngineProbes(
      std::make_shared<PageEngineProbes>(PageEngineProbes{resolver, nullptr}));
  // A page that sends to `collect` every way it can and says whether it got through.
  const auto sendingTo = [&](const std::string& collect) {
    return closeLink + bridge + "<img src='" + collect + "?img=1'><script>navigator.sendBeacon('" +
           collect + "', 'v=1&t=event'); fetch('" + collect +
           "', {method: 'POST', mode: 'no-cors', body: 'v=1'})"
           ".then(function() { window.sent = 'reached'; },"
           "      function() { window.sent = 'refused'; });</script>";
  };
  // Bounded: it loads or fails, within its time and the engine's memory.
  enum class Outcome { Refused, FailsToLoad, EndedOnScreen, Shown, Bounded };
  struct Case {
    std::string name;
    std::string source;  // the ad server's path: a source of its own
    std::string markup;
    std::string activation;
    Outcome outcome;
    std::int64_t error = 0;
    // Whether it fails at once, without a page: a creative ended before.
    bool atOnce = false;
    // The error of the other bound a page may meet first (its process's memory or CPU, its
    // time), on a machine too busy to let it reach the first in time.
    std::optional<std::int64_t> otherError = std::nullopt;
    // The engine's readings of its processes fail every other time while the ad shows.
    bool readingsFail = false;
  };
  // The longest wait for what the engine bounds: a limit against a hang only.
  constexpr double kEndSeconds = zvtest::kHangSeconds;
  constexpr auto kTimedOut = platform::kURLErrorTimedOut;
  constexpr auto kProcessEnded = platform::kURLErrorNetworkConnectionLost;
  const Case cases[] = {
      {"requests to another local service", "local", sendingTo(otherService.url("/collect")),
       "vavezaziAd.activate();", Outcome::Shown},
      {"requests to a name of another local service", "names",
       sendingTo("http://service.test:" + std::to_string(otherService.port()) + "/collect"), "",
       Outcome::Shown},
      // A page that spins may meet its CPU budget before its time.
      {"endless script at load", "looping", closeLink + "<script>while (true) {}</script>", "",
       Outcome::FailsToLoad, kTimedOut, false, kProcessEnded},
      // The same creative again fails at once rather than after its bound again; the same
      // server's next creative is shown.
      {"the looping creative again", "looping", closeLink + "<script>while (true) {}</script>", "",
       Outcome::FailsToLoad, kTimedOut, true, kProcessEnded},
      {"the looping server's next creative", "looping", closeLink + bridge + "<p>next</p>",
       "vavezaziAd.activate();", Outcome::Shown},
      {"endless alert loop", "alerts", closeLink + "<script>while (true) alert('win');</script>",
       "", Outcome::FailsToLoad, kTimedOut, false, kProcessEnded},
      {"the alerting creative again", "alerts",
       closeLink + "<script>while (true) alert('win');</script>", "", Outcome::FailsToLoad,
       kTimedOut, true, kProcessEnded},
      // Printing would open the engine's modal print dialog, whose loop holds the app's.
      {"print on load", "print", closeLink + bridge + "<script>print();</script>", "",
       Outcome::Shown},
      {"print later", "print",
       closeLink + bridge + "<script>setTimeout(function() { print(); }, 200);</script>", "",
       Outcome::Shown},
      {"print as the activation command", "print", closeLink + bridge + "<p>print</p>", "print();",
       Outcome::Shown},
      // An honest creative whose picture comes too late for its bound: the server's next
      // creatives are shown all the same.
      {"picture that comes too late", "picture", closeLink + "<img src='/never.png?ad=1'>", "",
       Outcome::FailsToLoad, kTimedOut},
      {"the slow creative again", "picture", closeLink + "<img src='/never.png?ad=1'>", "",
       Outcome::FailsToLoad, kTimedOut, true},
      {"the slow server's next creative", "picture", sendingTo(otherService.url("/collect")), "",
       Outcome::Shown},
      {"and the one after", "picture", closeLink + bridge + "<p>after</p>",
       "vavezaziAd.activate();", Outcome::Shown},
      {"memory in a tight loop", "memory", closeLink + bridge + "<p>growing</p>",
       "var kept = []; while (true) kept.push(new Float64Array(1 << 20).fill(1));",
       Outcome::EndedOnScreen, kProcessEnded, false, kTimedOut},
      {"endless activation command", "activation", closeLink + bridge, "while (true) {}",
       Outcome::EndedOnScreen, kTimedOut, false, kProcessEnded},
      {"the activating creative again", "activation", closeLink + bridge, "", Outcome::FailsToLoad,
       kTimedOut, true, kProcessEnded},
      {"the activating server's next creative", "activation", closeLink + bridge + "<p>2</p>", "",
       Outcome::Shown},
      // Blobs live in the engine's network process: it is ended with the page.
      {"blob bomb", "blobs",
       closeLink + "<script>var kept = []; for (var i = 0; i < 160; i++)"
                   " kept.push(new Blob([new Uint8Array(8 << 20).fill(i)]));</script>",
       "", Outcome::FailsToLoad, kProcessEnded, false, kTimedOut},
      // Every page was ended with the network process: the next creative is shown.
      {"after the network process's end", "blobs", closeLink + bridge + "<p>after blobs</p>", "",
       Outcome::Shown},
      // Cookies are refused: the network process, which every page shares, is not kept busy
      // past the page, and the next source's page loads as usual.
      {"cookie flood", "cookies",
       closeLink + bridge +
           "<script>var v = 'x'.repeat(4000); for (var i = 0; i < 3000; i++)"
           " document.cookie = 'c' + i + '=' + v + '; max-age=86400';</script>",
       "", Outcome::Bounded},
      {"after the cookie flood", "after", sendingTo(otherService.url("/collect")), "",
       Outcome::Shown},
      // Readings of the engine's processes that fail (no descriptor left, a process gone) are
      // no readings: nothing is ended on them.
      {"readings that fail", "readings", closeLink + bridge + "<p>read</p>",
       "vavezaziAd.activate();", Outcome::Shown, 0, false, std::nullopt, true},
      {"markup over the limit", "long", closeLink + std::string(limits.pages.markupBytes, ' '), "",
       Outcome::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment.setBundle(platform::Bundle::withInfo(platform::Value::map(
        {{VVAdSettings::kInfoDictionaryKey,
          platform::Value::map(
              {{VVAdSettings::kBaseURLKey, adServer.url("/" + c.source + "/")}})}})));
    listener_->loads.clear();
    listener_->calls.clear();
    auto ad = VVInterstitialAdInternal::make(
        "P",
        platform::Value::map(
            {{"request_id", "R"}, {"markup", c.markup}, {"activation_command", c.activation}}),
        50);
    ad->setDelegate(listener_);
    if (c.outcome == Outcome::Refused) {
      EXPECT_FALSE(ad->isAdValid());  // the adapter's no fill: nothing is shown or counted
      EXPECT_FALSE(ad->showAdFromRootViewController(window_.root, false));
      continue;
    }
    EngineMemoryPeak memory;
    // Held by the reader too, which the engine may call after a failed assertion left the row.
    auto reads = std::make_shared<std::atomic<int>>(0);
    std::optional<platform::EnvironmentScope> failingReads;
    if (c.readingsFail) {
      const auto failingEveryOther = [reads](pid_t root) {
        auto processes = platform::webengine::engineProcessesUnder(root);
        const bool fails = ++*reads % 2 == 1;
        for (auto& process : processes) {
          if (fails) process = {process.pid, process.name, std::nullopt, std::nullopt, nullptr};
        }
        return processes;
      };
      failingReads.emplace().setPageEngineProbes(
          std::make_shared<PageEngineProbes>(PageEngineProbes{resolver, failingEveryOther}));
    }
    auto log = std::make_optional<zvtest::LogCapture>();
    ad->loadAd();
    // Within the engine's bounds of a page (a page without would never end), with room for a
    // busy machine.
    const bool ended = memory.waitUntil([&] { return !listener_->loads.empty(); }, kEndSeconds);
    const auto notShownAgain = log->count("is not shown again");
    log.reset();
    ASSERT_TRUE(ended);
    // A creative that is slow, not bad, comes late: its picture arrives after its bound.
    adServer.releaseHeldReplies();
    const auto failed = [&](std::int64_t error) { return "fail " + std::to_string(error); };
    if (c.outcome == Outcome::FailsToLoad) {
      EXPECT_THAT(listener_->loads,
                  ElementsAre(AnyOf(failed(c.error), failed(c.otherError.value_or(c.error)))));
    }
    EXPECT_EQ(notShownAgain, c.atOnce ? 1u : 0u);
    if (c.outcome != Outcome::FailsToLoad && c.outcome != Outcome::Bounded) {
      ASSERT_EQ(listener_->loads, std::vector<std::string>{"load"});
      ASSERT_TRUE(ad->showAdFromRootViewController(window_.root, false));
    }
    if (c.outcome == Outcome::EndedOnScreen) {
      // Its page gone, the interstitial closes itself: the user is not left without a way out.
      ASSERT_TRUE(memory.waitUntil([&] { return listener_->loads.size() == 2; }, kEndSeconds));
      EXPECT_THAT(listener_->loads.back(),
                  AnyOf(failed(c.error), failed(c.otherError.value_or(c.error))));
      EXPECT_EQ(listener_->calls, std::vector<std::string>{"did-close"});
      EXPECT_FALSE(window_.root->presentedViewController());
    }
    // The engine's processes together stayed near what they may hold (read from outside, they
    // may pass it for a moment).
    EXPECT_LT(memory.peak, std::size_t{1200} << 20);
    if (c.outcome != Outcome::Shown) continue;
    auto& web = static_cast<VVAdWebContentContainer&>(*ad->adView()->adContentContainer());
    if (c.markup.find("window.sent") != std::string::npos) {
      std::string sent;
      ASSERT_TRUE(platform::RunLoop::main().runUntil(
          [&] {
            sent = web.webView()->stringByEvaluatingJavaScript("window.sent");
            return !sent.empty();
          },
          zvtest::kHangSeconds));
      EXPECT_EQ(sent, "refused");
    }
    EXPECT_EQ(otherService.requestCount(), 0u);
    if (c.readingsFail) {
      // Past the window over which a process's CPU is judged (the engine reads no more often
      // than every 50 ms), on readings half of which failed.
      constexpr int kReadsPastTheWindow = 80;
      platform::RunLoop::main().runUntil([&] { return reads->load() >= kReadsPastTheWindow; },
                                         kEndSeconds);
      failingReads.reset();
      EXPECT_GE(reads->load(), kReadsPastTheWindow);
      EXPECT_EQ(
          web.webView()->stringByEvaluatingJavaScript("document.querySelector('p').textContent"),
          "read");
    }
    // The close link closes it at the first tap.
    window_.window->tap({40, 40});
    ASSERT_TRUE(heard(1));
    EXPECT_EQ(listener_->calls, std::vector<std::string>{"did-close"});
  }
  adServer.releaseHeldReplies();
  // Each ad's page process went with its ad.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([] { return pageProcesses() == 0; }, kEndSeconds));
}

}  // namespace
