/*
 * Runs "vvad" URLs through VVAdCommandProcessor and checks the returned bool, the order of
 * callbacks, the URLs opened outside and the client events. The owner, the store host and the
 * completion append to one journal, so comparing a single list also checks the order between them.
 * A fake clock makes the time spent away exact. The store host and the interstitial factory are
 * process-wide, so the fixture installs them before each test and undoes that after it.
 */
#include "ads/display/adapters/VVAdCommandProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVSKStoreProductViewController.h"
#include "platform/foundation/PercentEncoding.h"
#include "testing/FakeClockScope.h"

namespace {

using htmladtest::takeClientEvents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The owner: presents from the window's root, or from a controller outside any window.
class RecordingCommandOwner : public VVAdCommandProcessorDelegate {
 public:
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    return presenter;
  }
  void viewControllerDismissed(VVAdCommandProcessor&) override { journal->push_back("done"); }
  std::shared_ptr<platform::ui::ViewController> presenter;
  // Not owned; viewControllerDismissed dereferences it unchecked, so it must be set before a
  // command can finish.
  std::vector<std::string>* journal = nullptr;
};

// Records what the processor hands over. Showing succeeds whatever the root is, so a false from
// "show_interstitial" must come from the processor itself.
class FakeSecondaryInterstitial : public VVAdSecondaryInterstitial {
 public:
  void setDelegate(std::weak_ptr<VVInterstitialAdDelegate> d) override { delegate = d; }
  void loadAdFromMarkup(const std::optional<std::string>& markup,
                        const std::optional<std::string>& activationCommand,
                        std::int32_t orientation) override {
    // One string holds all three arguments, as in "<p>second</p>|go()|3"; an absent value and an
    // empty one look the same here.
    loaded = markup.value_or("") + "|" + activationCommand.value_or("") + "|" +
             std::to_string(orientation);
  }
  bool showAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& root) override {
    shownFrom = root;
    return true;
  }
  std::weak_ptr<VVInterstitialAdDelegate> delegate;
  std::string loaded;
  std::shared_ptr<platform::ui::ViewController> shownFrom;
};

// Escaped twice, as the server sends "appsite_data" and "store_url_web_fallback".
std::string twiceEscaped(const std::string& text) {
  // The outer layer carries the inner one intact through one decoding: ":" becomes "%3A" and then
  // "%253A".
  return platform::PercentEncoding::encodeForm(platform::PercentEncoding::encodeForm(text));
}

class CommandProcessorTest : public ::testing::Test {
 protected:
  CommandProcessorTest() {
    // Drops events left by earlier tests, since the tests compare the whole list.
    takeClientEvents();
    store_->journal = &journal_;
    platform::ui::StoreProductViewController::setHost(store_);
    VVAdCommandProcessor::setInterstitialFactory(nullptr);
    owner_->journal = &journal_;
    owner_->presenter = window_.root;
    processor_->setDelegate(owner_);
    model_ = VVHTMLAdDataModel::initWithMetadata(platform::Value::map(
        {{"request_id", "R1"},
         {"markup", "<p>ad</p>"},
         {"secondary_markup", "<p>second</p>"},
         {"activation_command", "go()"}}));
  }
  // The host writes through a raw pointer into this fixture's journal, and a test's factory
  // captures its locals by reference, so neither may stay installed once the test is over.
  ~CommandProcessorTest() override {
    platform::ui::StoreProductViewController::setHost(nullptr);
    VVAdCommandProcessor::resetInterstitialFactory();
  }

  // The text must parse as a URL, as the result is dereferenced unchecked. A completion is
  // journaled as the numbers of its command and action, so an opened link reads "completion 0 1".
  bool run(const std::string& url) {
    return processor_->processCommand(
        *platform::URL::fromString(url), model_,
        [this](VVAdCommand command, VVAdAction action, const std::shared_ptr<VVAdDataModel>&) {
          journal_.push_back("completion " + std::to_string(command) + " " +
                             std::to_string(action));
        });
  }
  std::shared_ptr<platform::ui::ViewController> presented() const {
    return window_.root->presentedViewController();
  }

  zvtest::FakeClockScope clock_;
  htmladtest::PageHostScope pages_;
  htmladtest::PresentingWindow window_;
  // Declared before the store host, the owner and the processor, and so destroyed after them: they
  // keep raw pointers to it or a callback that writes to it.
  std::vector<std::string> journal_;
  std::shared_ptr<htmladtest::ScriptedStoreHost> store_ =
      std::make_shared<htmladtest::ScriptedStoreHost>();
  std::shared_ptr<RecordingCommandOwner> owner_ = std::make_shared<RecordingCommandOwner>();
  std::shared_ptr<VVAdCommandProcessor> processor_ = std::make_shared<VVAdCommandProcessor>();
  std::shared_ptr<VVAdDataModel> model_;
};

TEST_F(CommandProcessorTest, CommandsRunAsTheirArgumentsAndThePresenterAllow) {
  struct Case {
    std::string name;
    std::string url;
    bool presenterInWindow;
    bool result;
    std::vector<std::string> journal;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"the first app URL fails, the second opens",
       "vvad://store?appsite_data=" + twiceEscaped(R"(["a://x","b://y"])"), true, true,
       {"completion 0 3", "done", "done"}, {"a://x", "b://y"}},
      {"entries that are not strings are passed over",
       "vvad://store?appsite_data=" + twiceEscaped(R"([null,7,"b://z"])"), true, true,
       {"completion 0 3", "done"}, {"b://z"}},
      {"app URLs that are not an array open nothing",
       "vvad://store?appsite_data=" + twiceEscaped(R"({"u":"b://z"})"), true, false, {}, {}},
      {"the store sheet: the completion comes before the load",
       "vvad://store?store_id=42&store_affiliate_token=aff&store_campaign_token=camp", true, true,
       {"completion 0 0", R"(load {"id":"42","at":"aff","ct":"camp"})"}, {}},
      {"a presenter outside the window opens the fallback",
       "vvad://store?store_id=42&store_url_web_fallback=" + twiceEscaped("b://store/42"), false,
       true, {"completion 0 0", "done"}, {"b://store/42"}},
      {"a store command without a store key", "vvad://store?x=1", true, false, {}, {}},
      {"a link without \"link\"", "vvad://open_link?x=1", true, false, {}, {}},
      {"a link with a presenter outside the window opens outside",
       "vvad://open_link?link=b%3A%2F%2Fpage", false, true, {"completion 0 1", "done"},
       {"b://page"}},
      {"close", "vvad://close", true, true, {"completion 1 2"}, {}},
      {"an unknown command", "vvad://launch_rocket?x=1", true, false, {}, {}},
      {"show_interstitial without a factory", "vvad://show_interstitial", true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Application::resetSharedApplication();
    platform::Application::sharedApplication()->setOpenableSchemes({"b"});
    journal_.clear();
    owner_->presenter =
        c.presenterInWindow ? window_.root : std::make_shared<platform::ui::ViewController>();
    EXPECT_EQ(run(c.url), c.result);
    EXPECT_EQ(journal_, c.journal);
    std::vector<std::string> opened;
    for (const auto& url : platform::Application::sharedApplication()->openedURLs()) {
      opened.push_back(url.absoluteString());
    }
    EXPECT_EQ(opened, c.opened);
    // The store sheet case leaves its sheet up, and the root must be free to present again in
    // later cases.
    if (auto sheet = presented()) sheet->dismissViewController(false);
  }
}

TEST_F(CommandProcessorTest, TheStoreSheetTakesTheStatusBarSettingAndReportsItsReturn) {
  processor_->setHideStatusBarOnStoreViewController(true);
  ASSERT_TRUE(run("vvad://store?store_id=42"));
  auto sheet = std::dynamic_pointer_cast<VVSKStoreProductViewController>(presented());
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->hideStatusBar());
  EXPECT_TRUE(platform::Application::sharedApplication()->isStatusBarHidden());
  store_->answer(true);
  clock_.advance(1.5);
  sheet->finish();  // the user's "Done"
  EXPECT_FALSE(presented());
  EXPECT_FALSE(platform::Application::sharedApplication()->isStatusBarHidden());
  EXPECT_EQ(journal_.back(), "done");
  // The 1.5 seconds on the clock become 1500 milliseconds, and action 0 is the one the completion
  // hears for the sheet.
  EXPECT_THAT(takeClientEvents(), ElementsAre(R"(bounceback {"AdAction":"0","Time":"1500"})"));
}

TEST_F(CommandProcessorTest, AFailedProductLoadDismissesTheSheetAndFallsBack) {
  struct Case {
    std::string name;
    bool failsBeforePresentation;
    bool fallbackOpens;
  };
  const Case cases[] = {{"before the presentation", true, true},
                        {"after the presentation", false, true},
                        {"with a fallback that fails", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty list leaves no scheme that opens, so the fallback fails too.
    platform::Application::sharedApplication()->setOpenableSchemes(
        c.fallbackOpens ? std::vector<std::string>{"b"} : std::vector<std::string>{});
    journal_.clear();
    takeClientEvents();
    // answerAtOnce holds the answer itself: false makes the load fail inside the command, before
    // the sheet is up; left unset, the load waits for answer().
    if (c.failsBeforePresentation) store_->answerAtOnce = false;
    // The command counts as started even when the load fails at once, so the result is true in all
    // three cases.
    ASSERT_TRUE(run("vvad://store?store_id=42&store_url_web_fallback=" +
                    twiceEscaped("b://store/42")));
    if (!c.failsBeforePresentation) {
      EXPECT_TRUE(presented());
      store_->answer(false);
    }
    store_->answerAtOnce.reset();
    platform::RunLoop::main().drain();
    EXPECT_FALSE(presented());
    EXPECT_EQ(journal_.back(), "done");
    auto events = takeClientEvents();
    if (c.fallbackOpens) {
      EXPECT_THAT(events, ElementsAre(::testing::StartsWith("bounceback")));
    } else {
      // The failed fallback adds an error after the bounceback; its text joins the store id and
      // the unescaped fallback URL.
      EXPECT_THAT(events,
                  ElementsAre(::testing::StartsWith("bounceback"),
                              R"(error {"error_msg":"Unable to launch app store page 42 b://store/42"})"));
    }
  }
}

TEST_F(CommandProcessorTest, ALinkOpensInTheBrowserAndTheReturnSendsOneBounceback) {
  ASSERT_TRUE(run("vvad://open_link?link=https%3A%2F%2Fads.test%2Flanding"));
  auto browser = processor_->adBrowser();
  EXPECT_EQ(presented(), browser);
  // The completion does not wait for the page, and "done" is held back until the user returns.
  EXPECT_THAT(journal_, ElementsAre("completion 0 1"));
  platform::RunLoop::main().drain();
  EXPECT_EQ(browser->webView()->currentURL(), "https://ads.test/landing");
  EXPECT_EQ(pages_.host->scripts, std::vector<std::string>{"document.open();document.close()"});

  clock_.advance(2.25);
  browser->doneButtonClicked();
  EXPECT_FALSE(presented());
  EXPECT_THAT(journal_, ElementsAre("completion 0 1", "done"));
  EXPECT_THAT(takeClientEvents(), ElementsAre(R"(bounceback {"AdAction":"1","Time":"2250"})"));

  // The close command never sends one.
  ASSERT_TRUE(run("vvad://close"));
  EXPECT_THAT(takeClientEvents(), IsEmpty());
}

TEST_F(CommandProcessorTest, TheSecondaryInterstitialComesFromTheFactory) {
  auto interstitial = std::make_shared<FakeSecondaryInterstitial>();
  std::shared_ptr<VVHTMLAdDataModel> given;
  VVAdCommandProcessor::setInterstitialFactory(
      [&](const std::shared_ptr<VVHTMLAdDataModel>& model) {
        given = model;
        return interstitial;
      });
  std::dynamic_pointer_cast<VVHTMLAdDataModel>(model_)->setOrientation(3);
  ASSERT_TRUE(run("vvad://show_interstitial"));
  EXPECT_EQ(given, model_);
  EXPECT_EQ(interstitial->loaded, "<p>second</p>|go()|3");
  EXPECT_EQ(interstitial->shownFrom, window_.root);
  EXPECT_THAT(journal_, ElementsAre("completion 0 4"));
  auto delegate = interstitial->delegate.lock();
  ASSERT_TRUE(delegate);
  VVInterstitialAd closed;
  delegate->interstitialAdDidClose(closed);
  EXPECT_THAT(journal_, ElementsAre("completion 0 4", "done"));
  // processor_ is still alive, so the pointer can be expired only because the processor cleared it
  // on closing.
  EXPECT_TRUE(interstitial->delegate.expired());
  EXPECT_THAT(takeClientEvents(), IsEmpty());

  // The factory is still set, so the false comes from the presenter alone.
  owner_->presenter = std::make_shared<platform::ui::ViewController>();
  EXPECT_FALSE(run("vvad://show_interstitial"));
}

}  // namespace
