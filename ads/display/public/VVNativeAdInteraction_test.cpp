/*
 * Tests how a native ad is tied to a view: registering and unregistering, the impression that
 * follows, taps, the logged view tree, the snapshot, and manual and external logging. The fixture
 * fills ads from a small data model and passes them handlers that write into a shared record, so a
 * test acts on an ad and then reads what reached the handlers. Impressions of registered ads
 * arrive through the main run loop and have to be waited for, while taps and the manual and
 * external calls are checked straight after they are made.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/util/VVAdLogger.h"
#include "ads/display/public/NativeTemplateTyped.h"
#include "ads/display/public/VVNativeAd.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"

namespace {

using platform::Value;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewPtr;

// A view that stands for one of the ready-made templates.
class InteractionTestTemplateView : public View, public NativeTemplateTyped {
 public:
  using View::View;
  // A fixed number that comes back as the string "7" under "nti" in the impression test.
  std::int32_t templateType() const override { return 7; }
};

// A View subclass unknown to the logging code, so the view tree test can tell it from a plain
// View.
class InteractionTestBadge : public View {};

// What the ad's handlers were called with.
struct InteractionRecord {
  // One call of the impression handler appends one entry here and one to postData; the click
  // handler does the same for clicks and clickControllers.
  std::vector<Value> impressions;
  std::vector<VVAdPostData> postData;
  std::vector<Value> clicks;
  std::vector<std::shared_ptr<platform::ui::ViewController>> clickControllers;
};

// Ads filled with native data and recording handlers, and a 320 x 568 window (the whole screen)
// to show their views in.
class NativeAdInteractionTest : public ::testing::Test {
 protected:
  NativeAdInteractionTest() {
    platform::Application::sharedApplication()->setStatusBarHidden(true);
    VVAdLogger::setLogLevel(3);
  }
  // Sets fixed values rather than ones saved in the constructor, so the log level is 2 after each
  // test whatever it was before.
  ~NativeAdInteractionTest() override {
    VVAdLogger::setLogLevel(2);
    platform::Application::sharedApplication()->setStatusBarHidden(false);
  }

  // Entries of extra are laid over the default data, so a test can switch on a feature or replace
  // a default key. extra has to be a map, since its asMap() result is dereferenced unchecked.
  std::shared_ptr<VVNativeAd> filledAd(const Value& extra = Value::map({})) {
    Value data = Value::map({{"title", "T"},
                             {"call_to_action", "Go"},
                             {"icon", Value::map({{"url", "https://ads.invalid/i.png"}})},
                             {"image", Value::map({{"url", "https://ads.invalid/c.png"}})}});
    for (const auto& [key, value] : *extra.asMap()) data.set(key, value);
    auto ad = std::make_shared<VVNativeAd>();
    // The handlers hold this copy of the pointer instead of the fixture, so the record stays alive
    // as long as an ad can still call them.
    auto record = record_;
    ad->populateFromDataModel(
        VVNativeAdDataModel::initWithMetadata(data), 50,
        [record](const Value& extraData, const VVAdPostData& postData) {
          record->impressions.push_back(extraData);
          record->postData.push_back(postData);
        },
        [record](const std::shared_ptr<platform::ui::ViewController>& controller,
                 const Value& extraData) {
          record->clicks.push_back(extraData);
          record->clickControllers.push_back(controller);
        },
        nullptr, nullptr);
    return ad;
  }
  // The default frame ends at x 320 and y 350, inside the 320 x 568 window. The window is the
  // parent, so frame positions are also window positions.
  ViewPtr shownView(const Rect& frame = Rect{20, 100, 300, 250}) {
    auto view = std::make_shared<View>(frame);
    window_->addSubview(view);
    return view;
  }
  // Joins name and reason into one string, so a single comparison checks both. Exceptions of other
  // types pass through and fail the test, and a call that does not throw gives "no exception".
  static std::string exceptionReason(const std::function<void()>& call) {
    try {
      call();
    } catch (const platform::Exception& e) {
      return e.name() + ": " + e.reason();
    }
    return "no exception";
  }
  // Runs the main run loop until the impression handler has been called.
  bool waitForImpression(std::size_t count = 1) {
    // count is compared with all impressions recorded so far, not just new ones. A test that waits
    // more than once must clear the list or ask for a higher count. The time limit turns a report
    // that never comes into a false result instead of a hang.
    return platform::RunLoop::main().runUntil([&] { return record_->impressions.size() >= count; },
                                              zvtest::kHangSeconds);
  }

  // Declared first, so it is in place before the window, controller and record are made and goes
  // away after them.
  zvtest::FakeClockScope clock_;
  std::shared_ptr<platform::ui::Window> window_ =
      std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 568});
  std::shared_ptr<platform::ui::ViewController> controller_ =
      std::make_shared<platform::ui::ViewController>();
  std::shared_ptr<InteractionRecord> record_ = std::make_shared<InteractionRecord>();
};

TEST_F(NativeAdInteractionTest, ArgumentsAreCheckedInOrderAndAnAdNotLoadedOnlyLogs) {
  auto ad = filledAd();
  auto view = shownView();
  struct Case {
    ViewPtr view;
    std::shared_ptr<platform::ui::ViewController> controller;
    std::vector<ViewPtr> clickable;
    const char* reason;
  };
  // Each row supplies the argument the row before it was missing. The first row lacks all three
  // and still gets the message about the view, which shows that the view is checked first, then
  // the controller, then the clickable views.
  const Case cases[] = {
      {nullptr,
       nullptr,
       {},
       "NSInvalidArgumentException: VVNativeAd registerViewForInteraction requires a UIView, nil "
       "is provided"},
      {view,
       nullptr,
       {},
       "NSInvalidArgumentException: VVNativeAd registerViewForInteraction requires a "
       "UIViewController, nil is provided"},
      {view,
       controller_,
       {},
       "NSInvalidArgumentException: VVNativeAd registerViewForInteraction requires a valid array "
       "for clickableViews"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        exceptionReason([&] { ad->registerViewForInteraction(c.view, c.controller, c.clickable); }),
        c.reason);
  }
  EXPECT_FALSE(ad->isRegistered());

  zvtest::LogCapture log;
  // This ad is never populated. Its arguments are all good, so the load check is the one thing
  // left to stop the registration, and it does so with a log line instead of an exception.
  auto unloaded = std::make_shared<VVNativeAd>("P");
  unloaded->registerViewForInteraction(view, controller_, {view});
  EXPECT_TRUE(
      log.contains("VVNativeAd registerViewForInteraction can only be called when native "
                   "ad did loaded"));
  EXPECT_FALSE(unloaded->isRegistered());
  EXPECT_TRUE(view->gestureRecognizers().empty());
}

TEST_F(NativeAdInteractionTest, ARegistrationMovesAndTakesOverWithOneViewPerAdAndOneAdPerView) {
  auto first = filledAd();
  auto second = filledAd();
  auto viewA = shownView();
  auto viewB = shownView();
  // Held by reference, so the lookups below see each change the registrations make to the shared
  // map.
  auto& map = VVNativeAd::viewToNativeAdMap();

  first->registerViewForInteraction(viewA, controller_, {viewA});
  EXPECT_EQ(map.adForView(viewA.get()), first);
  EXPECT_EQ(viewA->gestureRecognizers().size(), 1u);

  {
    zvtest::LogCapture log;
    first->registerViewForInteraction(viewB, controller_, {viewB});  // the ad moves
    EXPECT_TRUE(log.contains(
        "VVNativeAd was already registered with a UIView. Auto unregistering and proceeding"));
  }
  EXPECT_EQ(map.adForView(viewA.get()), nullptr);
  EXPECT_TRUE(viewA->gestureRecognizers().empty());
  EXPECT_EQ(first->nativeAdView(), viewB);

  {
    zvtest::LogCapture log;
    second->registerViewForInteraction(viewB, controller_, {viewB});  // the view is taken over
    EXPECT_TRUE(log.contains(
        "UIView was already registered with a VVNativeAd. Auto unregistering and proceeding"));
  }
  EXPECT_FALSE(first->isRegistered());
  EXPECT_EQ(map.adForView(viewB.get()), second);
  EXPECT_EQ(viewB->gestureRecognizers().size(), 1u);  // only the new ad's recognizer

  first->unregisterView();  // the takeover already unregistered it: nothing happens
  EXPECT_EQ(map.adForView(viewB.get()), second);
  second->unregisterView();
  EXPECT_EQ(map.adForView(viewB.get()), nullptr);
  EXPECT_TRUE(viewB->gestureRecognizers().empty());
  EXPECT_NE(second->viewabilityValidator(), nullptr);  // stopped, kept

  // A view whose map entry was taken from under the ad refuses the unregistration.
  first->registerViewForInteraction(viewA, controller_, {viewA});
  // Makes the map name the second ad while the first still counts itself as registered with viewA.
  map.setAdForView(viewA, second);
  EXPECT_EQ(exceptionReason([&] { first->unregisterView(); }),
            "NSInternalInconsistencyException: The UIView is not registered with this VVNativeAd");
  // With its own entry back, the first ad can unregister normally, which leaves viewA free for the
  // next ad.
  map.setAdForView(viewA, first);
  first->unregisterView();

  // A released ad leaves its view and the map.
  auto third = filledAd();
  third->registerViewForInteraction(viewA, controller_, {viewA});
  // This is the test's last reference to the ad. The checks below can hold only if neither the map
  // nor the view's recognizers keep the ad alive.
  third.reset();
  EXPECT_TRUE(viewA->gestureRecognizers().empty());
  EXPECT_EQ(map.adForView(viewA.get()), nullptr);
}

TEST_F(NativeAdInteractionTest, TheImpressionCarriesTheLoggingDataOfHowTheAdIsShown) {
  struct Case {
    const char* name;
    bool templateView, hScroll, mediaView;
    // A null Value and an empty map are different cases: null leaves "nmvap" out altogether, while
    // a map without "autoplay_enabled" reports it as "true".
    Value configuration;
    Value expected;
  };
  const Case cases[] = {
      {"plain", false, false, false, Value(), Value::map({})},
      {"template in a scroll view", true, true, false, Value(),
       Value::map({{"nti", "7"}, {"nhs", "true"}})},
      {"media view without settings", false, false, true, Value(), Value::map({{"nmv", "true"}})},
      {"media view, autoplay unset", false, false, true, Value::map({}),
       Value::map({{"nmv", "true"}, {"nmvap", "true"}})},
      {"media view, autoplay off", false, false, true, Value::map({{"autoplay_enabled", false}}),
       Value::map({{"nmv", "true"}, {"nmvap", "false"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // waitForImpression() counts from the start of this list, so without clearing it the second
    // case would return at once with the first case's data.
    record_->impressions.clear();
    auto ad = filledAd();
    // The display settings are in place before the registration, and so before any report can be
    // put together from them.
    ad->setIsHScroll(c.hScroll);
    ad->setUsedByMediaView(c.mediaView);
    ad->setMediaViewConfiguration(c.configuration);
    ViewPtr view = c.templateView
                       ? std::make_shared<InteractionTestTemplateView>(Rect{0, 100, 320, 250})
                       : std::make_shared<View>(Rect{0, 100, 320, 250});
    window_->addSubview(view);
    ad->registerViewForInteraction(view, controller_);
    ASSERT_TRUE(waitForImpression());
    EXPECT_EQ(record_->impressions[0], c.expected);
    EXPECT_TRUE(record_->postData[0].empty());  // neither the view log nor the snapshot is on
    // Empties the window again, so the next case's view is not stacked on this one.
    view->removeFromSuperview();
  }
  // An ad with no display settings adds nothing of its own, so the caller's data comes back
  // unchanged, even under "nhs", a key the ad itself fills in when it is in a scroll view.
  auto ad = filledAd();
  EXPECT_EQ(ad->generateLoggingDataWithExtraData(Value::map({{"nhs", "x"}, {"k", "v"}})),
            Value::map({{"nhs", "x"}, {"k", "v"}}));
}

TEST_F(NativeAdInteractionTest, TapsClickWithTruncatedPositionsOnlyWhileTheViewIsInAWindow) {
  auto ad = filledAd();
  // The fractional x tells truncation from rounding: the view's 20.5 must be reported as 20.
  auto view = shownView(Rect{20.5, 100, 300, 250});
  auto button = std::make_shared<platform::ui::Button>(Rect{100, 100, 100, 40});
  view->addSubview(button);
  ad->registerViewForInteraction(view, controller_);
  EXPECT_EQ(button->gestureRecognizers().size(), 1u);  // every touchable view is clickable

  // The window point is (31.4, 105.2). Less the view's origin that is (10.9, 5.2), reported as 10
  // and 5, where rounding would give 11. The button starts at (100, 100) inside the view, so the
  // tap lands on the view itself.
  window_->tap({20.5 + 10.9, 100 + 5.2});
  ASSERT_EQ(record_->clicks.size(), 1u);
  EXPECT_EQ(record_->clickControllers[0], controller_);
  // The touch data travels as JSON text inside the click's extra data, so it is parsed before it
  // is compared.
  auto touch = platform::JSON::parse(record_->clicks[0]["touch"].stringOr(""));
  ASSERT_TRUE(touch);
  EXPECT_EQ(*touch, Value::map({{"clickX", 10},
                                {"clickY", 5},
                                {"width", 300},
                                {"height", 250},
                                {"adPositionX", 20},
                                {"adPositionY", 100}}));

  ad->handleTap(nullptr);  // no recognizer: a click without data
  ASSERT_EQ(record_->clicks.size(), 2u);
  EXPECT_TRUE(record_->clicks[1].isNull());

  view->removeFromSuperview();
  ad->handleTap(nullptr);
  // The point (30, 110) would hit the view if it were still in the window. Neither this tap nor
  // the direct call before it may add a third click.
  window_->tap({30, 110});
  EXPECT_EQ(record_->clicks.size(), 2u);
}

TEST_F(NativeAdInteractionTest, TheViewTreeNamesKindsAndClassesAndMarksClickableViews) {
  auto ad = filledAd(Value::map({{"enable_view_log", 1}}));
  auto root = shownView(Rect{0, 100, 300, 250});
  auto label = std::make_shared<platform::ui::Label>(Rect{10, 20, 100, 30});
  auto badge = std::make_shared<InteractionTestBadge>();
  label->addSubview(std::make_shared<View>(Rect{1, 2, 3, 4}));
  root->addSubview(label);
  root->addSubview(badge);
  // The label alone is passed as clickable, so the root must be logged as false and the label as
  // true.
  ad->registerViewForInteraction(root, controller_, {label});

  auto tree = ad->generateLoggingWithView(root, ad->clickableViews());
  char id[32];
  // The logged id is the view's address as text, so the expected value is printed from the same
  // pointer.
  std::snprintf(id, sizeof id, "%p", static_cast<const void*>(root.get()));
  EXPECT_EQ(tree["id"].stringOr(""), id);
  EXPECT_EQ(tree["class"].stringOr(""), "UIView");
  EXPECT_EQ(tree["type"].stringOr(""), "view");
  EXPECT_EQ(tree["clickable"], Value(false));
  EXPECT_EQ(tree["origin"], Value::map({{"x", 0.0}, {"y", 100.0}}));
  EXPECT_EQ(tree["size"], Value::map({{"width", 300.0}, {"height", 250.0}}));
  ASSERT_EQ(tree["subviews"].size(), 2u);
  const Value& labelNode = tree["subviews"][0];
  EXPECT_EQ(labelNode["class"].stringOr(""), "UILabel");
  EXPECT_EQ(labelNode["type"].stringOr(""), "label");
  EXPECT_EQ(labelNode["clickable"], Value(true));
  // Origins are logged in window coordinates: the label's (10, 20) plus the root's (0, 100) gives
  // (10, 120), and the view inside it at (1, 2) comes to (11, 122).
  EXPECT_EQ(labelNode["origin"], Value::map({{"x", 10.0}, {"y", 120.0}}));
  EXPECT_EQ(labelNode["subviews"][0]["origin"], Value::map({{"x", 11.0}, {"y", 122.0}}));
  // A leaf has no "subviews" key at all, not an empty list.
  EXPECT_FALSE(labelNode["subviews"][0].asMap()->contains("subviews"));
  // The badge derives from View but is not logged as "view": the kind follows the view's own
  // class, and the class name comes without its namespace.
  EXPECT_EQ(tree["subviews"][1]["type"].stringOr(""), "unknown");
  EXPECT_EQ(tree["subviews"][1]["class"].stringOr(""), "InteractionTestBadge");

  // The impression's post data carries the same tree as JSON.
  ASSERT_TRUE(waitForImpression());
  const auto& entries = record_->postData[0].entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "view");
  // Parsing first makes this a comparison of values, not of text layout. The ids match because
  // both trees describe the same view objects.
  EXPECT_EQ(platform::JSON::parse(std::get<std::string>(entries[0].second)).value(), tree);

  // Without a window a view has no place.
  auto loose = std::make_shared<View>(Rect{5, 5, 10, 10});
  EXPECT_EQ(ad->loggingDataForView(*loose, true)["origin"], Value::map({{"x", 0.0}, {"y", 0.0}}));
}

TEST_F(NativeAdInteractionTest, TheSnapshotIsAJPEGOfTheViewTakenWhenTheReportGoesOut) {
  // With just the snapshot switched on, the post data has a single entry and no "view" entry
  // beside it.
  auto ad = filledAd(Value::map({{"enable_snapshot_log", 1}, {"snapshot_compress_quality", 50}}));
  auto view = shownView(Rect{0, 100, 160, 125});
  ad->registerViewForInteraction(view, controller_);
  ASSERT_TRUE(waitForImpression());
  const auto& entries = record_->postData[0].entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "snapshot");
  // The entry holds a function, not finished text, so the picture is made when the function is
  // called. The reference points into the record and stays valid after the ad is released.
  const auto& producer = std::get<VVAdPostData::Snapshot>(entries[0].second);
  auto text = producer();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto jpeg = platform::Base64::decode(*text);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(platform::graphics::ImageCodec::sniff(*jpeg), platform::graphics::ImageFormat::JPEG);
  auto bitmap = platform::graphics::ImageCodec::decodeJPEG(*jpeg);
  ASSERT_TRUE(bitmap);
  // The bitmap is measured in pixels and the view in points: at a scale of 2, the 160 x 125 view
  // gives 320 x 250.
  const double scale = platform::ui::Screen::main().scale();
  EXPECT_EQ(bitmap.value().width(), static_cast<int>(160 * scale));
  EXPECT_EQ(bitmap.value().height(), static_cast<int>(125 * scale));

  // The view is still alive and in the window, so the empty result comes from the ad's absence. It
  // also shows that the function does not keep the ad alive.
  ad.reset();
  EXPECT_EQ(producer(), std::nullopt);  // the ad is gone: nothing to picture
}

TEST_F(NativeAdInteractionTest, ManualLoggingChecksEligibilityInOrderAndSendsOnlyItsOwnKey) {
  auto manual = filledAd(Value::map({{"manual_imp", 1}}));
  auto registered = filledAd(Value::map({{"manual_imp", 1}}));
  registered->registerViewForInteraction(shownView(), controller_, {shownView()});
  // Each ad fails one check further on. The unloaded ad has no "manual_imp" either, yet gets the
  // load message, so loading is checked before the placement setting.
  const std::pair<std::shared_ptr<VVNativeAd>, const char*> cases[] = {
      {std::make_shared<VVNativeAd>(),
       "InvalidOperationException: Manual logging helper can only be used when native ad did "
       "loaded"},
      {filledAd(),
       "InvalidOperationException: Your placement is not enabled for NativeAd manual logging"},
      {registered,
       "InvalidOperationException: Already registered for automatic impression tracking and click "
       "handling"},
  };
  for (const auto& entry : cases) {
    const auto& ad = entry.first;
    EXPECT_EQ(exceptionReason([&] { ad->logImpression(); }), entry.second);
    EXPECT_EQ(exceptionReason([&] { ad->handleClickWithViewController(controller_); }),
              entry.second);
  }
  // This ad passes the eligibility checks, which leaves the missing controller as the one thing to
  // refuse.
  EXPECT_EQ(exceptionReason([&] { manual->handleClickWithViewController(nullptr); }),
            "NSInvalidArgumentException: viewController cannot be nil");
  // The refused calls above must not have reached a handler.
  EXPECT_TRUE(record_->impressions.empty());
  EXPECT_TRUE(record_->clicks.empty());

  manual->setIsHScroll(true);  // the common logging data stays out
  manual->logImpression();
  manual->handleClickWithViewController(controller_);
  EXPECT_THAT(record_->impressions, ::testing::ElementsAre(Value::map({{"mil", "1"}})));
  EXPECT_TRUE(record_->postData[0].empty());
  EXPECT_THAT(record_->clicks, ::testing::ElementsAre(Value::map({{"mil", "1"}})));
}

TEST_F(NativeAdInteractionTest, ExternalLoggingNeedsASourceAndAControllerButNoEligibility) {
  auto ad = std::make_shared<VVNativeAd>();  // not even loaded
  auto record = record_;
  // The data model is null, so the ad gets its handlers without becoming loaded.
  ad->populateFromDataModel(
      nullptr, 0,
      [record](const Value& extra, const VVAdPostData&) { record->impressions.push_back(extra); },
      [record](const auto&, const Value& extra) { record->clicks.push_back(extra); }, nullptr,
      nullptr);
  const char* invalidSource = "NSInvalidArgumentException: Invalid external source.";
  EXPECT_EQ(exceptionReason([&] { ad->logExternalImpressionFromSource(std::nullopt); }),
            invalidSource);
  EXPECT_EQ(exceptionReason([&] { ad->logExternalImpressionFromSource(""); }), invalidSource);
  // Source and controller are both bad here and the source is the one reported, so it is checked
  // first. The next call has a good source and gets as far as the controller.
  EXPECT_EQ(exceptionReason([&] { ad->handleExternalClickWithViewController(nullptr, ""); }),
            invalidSource);
  EXPECT_EQ(exceptionReason([&] { ad->handleExternalClickWithViewController(nullptr, "feed"); }),
            "NSInvalidArgumentException: viewController cannot be nil");

  ad->logExternalImpressionFromSource("feed");
  ad->handleExternalClickWithViewController(controller_, "feed");
  const Value expected = Value::map({{"eil", "1"}, {"eil_source", "feed"}});
  EXPECT_THAT(record_->impressions, ::testing::ElementsAre(expected));
  EXPECT_THAT(record_->clicks, ::testing::ElementsAre(expected));
}

}  // namespace
