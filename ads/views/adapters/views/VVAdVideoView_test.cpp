/*
 * Runs a VVAdVideoView through loading, playing, layout, failure and full screen, in a 320 x 568
 * window. Clips are generated in a temporary home and fetched from a loopback server, and the
 * outcome of each load is awaited on the main run loop. Playback moves only when a test advances
 * the fake clock, so positions can be compared closely. The fixture's delegate counts loads and a
 * failure block counts failures, and the tests judge outcomes by the change in those two counts.
 */
#include "ads/views/adapters/views/VVAdVideoView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/VVAdFullscreenVideoController.h"
#include "ads/views/adapters/views/VVAdVideoPlayButton.h"
#include "ads/views/adapters/views/VVAdVideoScrubber.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/home/Sandbox.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LimitScope.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

using platform::media::Time;
using platform::ui::Rect;

namespace {

class RecordingVideoDelegate : public VVAdVideoViewDelegate {
 public:
  void videoViewDidLoad(VVAdVideoView&) override { ++loads; }
  void videoViewTapped(VVAdVideoView&) override {}
  // The full-screen player titles its button with this text, which the full-screen test compares.
  std::optional<std::string> videoViewCallToActionText(VVAdVideoView&) override {
    return "Install";
  }
  void videoViewDidTapCallToAction(VVAdVideoView&, platform::ui::Button&,
                                   const VVAdTouchEvent&) override {
    ++callToActions;
  }
  int loads = 0;
  int callToActions = 0;
};

// Members are destroyed in reverse order of declaration, so the view and the window go before the
// server, the clock and the home they were using. Keep that order when adding members.
class VVAdVideoViewTest : public ::testing::Test {
 protected:
  VVAdVideoViewTest() {
    // The status bar belongs to the one shared application and would stay hidden for later tests,
    // so the destructor shows it again.
    platform::Application::sharedApplication()->setStatusBarHidden(true);
    window_->addSubview(view_);
    // The frame spans 100 to 280 of the window's 568 points, so the view starts fully on screen.
    view_->setFrame(Rect(0, 100, 320, 180));
    view_->setDelegate(delegate_);
  }
  ~VVAdVideoViewTest() override {
    platform::Application::sharedApplication()->setStatusBarHidden(false);
  }

  // Writes a clip of the given length under the temporary home. Tests turn the path into a web
  // address with served, because the view refuses file URLs.
  std::string clip(const std::string& name, double seconds) {
    zvtest::VideoFixture spec;
    spec.seconds = seconds;
    const std::string path = home_.path() + "/" + name;
    zvtest::makeVideoClip(path, spec);
    return path;
  }
  // Loads and waits for the load's outcome: loaded, or failed.
  void load(VVAdVideoView& view, const platform::URL& url, VVAdVideoView::Check play = nullptr,
            VVAdVideoView::Check skip = nullptr) {
    // Taking the counts first lets one test load several times: the wait ends at the next change,
    // not at a load counted earlier.
    const int loadsBefore = delegate_->loads, failuresBefore = failures_;
    view.playMovieWithURL(url, std::move(play), std::move(skip), [this] { ++failures_; });
    // A failed ASSERT leaves only this helper and the test body runs on, so a test that relies on
    // the load checks the count itself.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return delegate_->loads > loadsBefore || failures_ > failuresBefore; },
        zvtest::kHangSeconds));
  }
  // The clip as ad videos come: from a web server.
  platform::URL served(const std::string& path) {
    // Binary mode keeps the clip's bytes unchanged on every platform. The file name becomes the
    // server path, so a file ending in long.mp4 is served as "/long.mp4".
    std::ifstream in(path, std::ios::binary);
    zvtest::Reply reply;
    reply.body.assign(std::istreambuf_iterator<char>(in), {});
    reply.contentType = "video/mp4";
    const std::string name = "/" + std::filesystem::path(path).filename().string();
    videos_.on("GET", name, reply);
    return *platform::URL::fromString(videos_.url(name));
  }
  void loadFile(const std::string& path) { load(*view_, served(path)); }
  // Lets the main queue run what was posted to it (the play button's highlight).
  void drainMainQueue() {
    bool done = false;
    // The main queue runs blocks in the order they were posted, so once this one has run, those
    // posted before it have run too.
    platform::DispatchQueue::main()->async([&] { done = true; });
    platform::RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds);
  }
  // Moves time on by quarter seconds until the condition holds (at most `seconds`).
  bool advanceUntil(const std::function<bool()>& condition, double seconds = 2) {
    // The condition is checked before time moves, so one that already holds costs no time. A limit
    // of 0.5 gives two steps, and the default of 2 gives eight. After each step the run loop gets
    // up to 0.2 seconds to deliver what the new time set off.
    for (double t = 0; t < seconds && !condition(); t += 0.25) {
      clock_.advance(0.25);
      platform::RunLoop::main().runUntil(condition, 0.2);
    }
    // Checked once more so that a change during the last wait still counts. Callers that expect
    // nothing to happen compare this result with false.
    return condition();
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer videos_;
  std::shared_ptr<platform::ui::Window> window_ =
      std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 568));
  std::shared_ptr<VVAdVideoView> view_ = VVAdVideoView::make();
  std::shared_ptr<RecordingVideoDelegate> delegate_ = std::make_shared<RecordingVideoDelegate>();
  int failures_ = 0;
};

// The clip's length picks the format, not the time left: 65 seconds read "1:05" in a 300 second
// clip but "01:05" in one of 720. In a 7200 second clip 3903 seconds are 3600 + 300 + 3, so
// "1:05:03".
TEST(VVAdVideoViewTimeTest, RemainingTimeIsFormattedByTheWholeLength) {
  struct Case {
    double left;
    double duration;
    const char* text;
  } cases[] = {
      {65, 300, "1:05"},       {65, 720, "01:05"}, {245, 480, "4:05"},
      {3903, 7200, "1:05:03"}, {0, 10.9, "0:00"},
  };
  for (const auto& c : cases) {
    // The time left travels as a date that many seconds after the reference date.
    EXPECT_EQ(VVAdVideoView::remainingTimeLabelFromDate(platform::Date::fromReference(c.left),
                                                        c.duration),
              c.text)
        << c.left << " of " << c.duration;
  }
}

TEST_F(VVAdVideoViewTest, RewindsAtTheLastWholeSecondAndPlaysAgainFromTheStart) {
  // With autoplay off, only the explicit start below can set the clip going.
  view_->setAutoplayEnabled(false);
  loadFile(clip("long.mp4", 10.9));
  ASSERT_EQ(delegate_->loads, 1);
  EXPECT_NEAR(view_->duration(), 10.9, 0.05);
  view_->start();
  // Reaching 9.75 takes about 39 quarter-second steps, so the default limit of 2 seconds would
  // give up too early.
  ASSERT_TRUE(advanceUntil([&] { return view_->currentTime().seconds() >= 9.75; }, 12));
  EXPECT_TRUE(view_->isPlaying());
  EXPECT_EQ(view_->timeRemainingLabel().text(), "0:01");
  // Four more steps lead from 9.75 to about 10.75, still short of the 10.9 second end. The stop
  // therefore comes from the last whole second and not from the clip running out.
  ASSERT_TRUE(advanceUntil([&] { return !view_->isPlaying(); }, 1));
  EXPECT_EQ(view_->player()->currentTime().seconds(), 0);
  drainMainQueue();
  EXPECT_TRUE(view_->playButton().isHighlighted());  // the play triangle

  view_->startStopAction();
  drainMainQueue();
  EXPECT_TRUE(view_->isPlaying());
  EXPECT_FALSE(view_->playButton().isHighlighted());
  // Half a second of play must give a position of 0.5, which shows that playing again began at
  // zero.
  clock_.advance(0.5);
  EXPECT_NEAR(view_->player()->currentTime().seconds(), 0.5, 0.01);
}

// Each case shows a new view, moves it out of the window and brings it back. Autoplay resumes
// after scrolling, but a pause by the user outlasts the return, which is the difference between
// the last two rows.
TEST_F(VVAdVideoViewTest, AutoplayFollowsVisibility) {
  const std::string path = clip("short.mp4", 2);
  struct Case {
    bool autoplay;
    bool pausedByUser;
    bool playsWhenShown;
    bool playsWhenBack;
  } cases[] = {
      {false, false, false, false},
      {true, false, true, true},
      {true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autoplay << c.pausedByUser);
    auto view = VVAdVideoView::make();
    window_->addSubview(view);
    view->setFrame(Rect(0, 100, 320, 180));
    view->setAutoplayEnabled(c.autoplay);
    view->setDelegate(delegate_);
    load(*view, served(path));
    // Where no play is expected, the helper uses up its half second and returns false, so the
    // absence of play is tested over time and not just at one moment.
    EXPECT_EQ(advanceUntil([&] { return view->isPlaying(); }, 0.5), c.playsWhenShown);
    if (c.pausedByUser && view->isPlaying()) view->startStopAction();
    // The window ends at 568, so a view that begins at 900 is wholly outside it.
    view->setFrame(Rect(0, 900, 320, 180));  // scrolled away
    EXPECT_TRUE(advanceUntil([&] { return !view->isPlaying(); }, 0.5));
    view->setFrame(Rect(0, 100, 320, 180));
    EXPECT_EQ(advanceUntil([&] { return view->isPlaying(); }, 0.5), c.playsWhenBack);
    // The window would otherwise keep the view as a subview while the next case runs.
    view->removeFromSuperview();
  }
}

// Sizes and margins grow with the multiplier. At 1 the label is 24 wide with a margin of 8, so x
// is 320 - 24 - 8 = 288; at 2 it is 320 - 48 - 16 = 256. The scrubber fills the gap between button
// and label less a margin on each side: 32 to 280 gives 248, and 64 to 240 gives 176.
TEST_F(VVAdVideoViewTest, LaysOutItsControlsAlongTheBottom) {
  struct Case {
    float multiplier;
    bool playButton;
    bool scrubber;
    bool loaded;
    Rect button;
    Rect label;
    Rect scrubberFrame;
  } cases[] = {
      {1, true, false, false, Rect(0, 156, 24, 24), Rect(288, 156, 24, 24), Rect()},
      {1, false, true, false, Rect(), Rect(288, 156, 24, 24), Rect()},  // duration unknown
      {1, true, true, true, Rect(0, 156, 24, 24), Rect(288, 156, 24, 24), Rect(32, 144, 248, 24)},
      {2, true, true, true, Rect(0, 132, 48, 48), Rect(256, 132, 48, 48), Rect(64, 108, 176, 48)},
  };
  const std::string path = clip("layout.mp4", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.multiplier);
    auto view = VVAdVideoView::make();
    view->setDelegate(delegate_);
    view->setControlSizeMultiplier(c.multiplier);
    view->setPlayButtonEnabled(c.playButton);
    view->setScrubberEnabled(c.scrubber);
    if (c.loaded) load(*view, served(path));
    view->setFrame(Rect(0, 0, 320, 180));
    EXPECT_EQ(view->playButton().frame(), c.button);
    // A disabled play button stays in the view tree and merely has an empty frame.
    EXPECT_TRUE(view->playButton().superview() != nullptr);
    EXPECT_EQ(view->timeRemainingLabel().frame(), c.label);
    EXPECT_DOUBLE_EQ(view->timeRemainingLabel().font().size, 10.0 * c.multiplier);
    EXPECT_EQ(view->videoScrubber().frame(), c.scrubberFrame);
    EXPECT_EQ(view->videoView().frame(), Rect(0, 0, 320, 180));
    // The same frame lays out again; so does an empty one.
    view->videoView().setFrame(Rect());
    view->setFrame(Rect(0, 0, 320, 180));
    EXPECT_EQ(view->videoView().frame(), Rect(0, 0, 320, 180));
    view->setFrame(Rect(0, 0, 0, 0));
    EXPECT_EQ(view->videoView().frame(), Rect());
  }
}

// The test holds on to the first player and validator, so they outlive their replacement and can
// be checked for having been cut off from the view.
TEST_F(VVAdVideoViewTest, ASecondLoadReplacesObserversAndValidatorAndKeepsItsVolume) {
  const std::string path = clip("twice.mp4", 2);
  std::vector<double> played;
  load(*view_, served(path), [&](Time t) { played.push_back(t.seconds()); });
  EXPECT_EQ(view_->timingObserverCount(), 2u);  // progress and the play check
  auto firstValidator = view_->viewabilityValidator();
  auto firstPlayer = view_->player();
  ASSERT_TRUE(firstValidator);
  view_->setVolume(1.0f);  // too late for this load
  auto mix = firstPlayer->currentItem()->audioMix();
  ASSERT_TRUE(mix);
  // The mix was built during the load with volume zero, and a later setVolume does not reach into
  // it.
  for (const auto& p : mix->inputParameters) EXPECT_EQ(p.volumeAt(0), 0.0f);

  load(*view_, served(path));
  // The count drops from 2 to 1. Had the first load's observers stayed, it would have grown to 3.
  EXPECT_EQ(view_->timingObserverCount(), 1u);  // no play check this time
  EXPECT_NE(view_->viewabilityValidator(), firstValidator);
  EXPECT_FALSE(firstValidator->delegate());
  EXPECT_NE(view_->player(), firstPlayer);
  // The first load may have reported times already, so the list is emptied before the old player
  // runs for half a second.
  played.clear();
  firstPlayer->play();
  clock_.advance(0.5);
  EXPECT_TRUE(played.empty());  // the old player no longer reports to the view
  EXPECT_EQ(delegate_->loads, 2);
}

TEST_F(VVAdVideoViewTest, AVideoThatCannotPlayFailsOnceAndLeavesNoFile) {
  zvtest::LoopbackServer server;
  const std::string good = clip("good.mp4", 2);
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A clip whose middle is overwritten: decoding goes past damaged data.
  std::string damagedBytes = bytes;
  // Changes every seventh byte of the middle third. The length and both outer thirds stay as they
  // were, so the clip still loads and trouble shows only in playing.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) damagedBytes[i] ^= 0x5a;
  auto serve = [&server](const char* path, int status, std::string body) {
    zvtest::Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    server.on("GET", path, reply);
  };
  serve("/missing.mp4", 404, "gone");
  serve("/text.mp4", 200, "not a video at all");
  serve("/big.mp4", 200, bytes);
  serve("/damaged.mp4", 200, damagedBytes);
  // A video is an ad's file: held to their limit, here one byte short of the big one.
  std::optional<zvtest::LimitScope> limit(
      std::in_place, [](platform::Limits& l) -> std::uint64_t& { return l.replies.adAssetBytes; },
      bytes.size() - 1);
  struct Case {
    std::string url;
    bool loads;
  } cases[] = {
      {server.url("/missing.mp4"), false}, {server.url("/text.mp4"), false},
      {server.url("/big.mp4"), false},     {server.url("/damaged.mp4"), true},
      {"file://" + good, false},  // never a file of the device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The damaged clip is as long as the big one and would be refused for its size. The limit
    // stays off for the file URL after it too, so that refusal cannot be put down to size.
    if (c.url.find("damaged") != std::string::npos) limit.reset();
    failures_ = 0;
    const int loadsBefore = delegate_->loads;
    auto view = VVAdVideoView::make();
    view->setDelegate(delegate_);
    load(*view, *platform::URL::fromString(c.url));
    EXPECT_EQ(delegate_->loads - loadsBefore, c.loads ? 1 : 0);
    if (c.loads) {
      view->start();
      // Three seconds cover the whole 2 second clip. The extra second afterwards gives a second
      // failure report the chance to appear, since exactly one is expected.
      advanceUntil([&] { return failures_ > 0; }, 3);
      clock_.advance(1);
    }
    EXPECT_EQ(failures_, 1);
    // Read before the view is released, because the check that follows is about what remains once
    // the view is gone.
    const auto file = view->videoFilePath();
    view.reset();
    // The file URL is left out because the clip it names belongs to the test and rightly still
    // exists.
    if (file && c.url.rfind("http", 0) == 0) {
      EXPECT_FALSE(std::filesystem::exists(*file));
    }
  }
  // The existence check comes first because is_empty throws for a missing directory.
  EXPECT_TRUE(!std::filesystem::exists(platform::Sandbox::tmp()) ||
              std::filesystem::is_empty(platform::Sandbox::tmp()));
}

TEST_F(VVAdVideoViewTest, TheFullScreenPlayerRelaysSeeksAndPlacesItsButtons) {
  auto root = std::make_shared<platform::ui::ViewController>();
  window_->setRootViewController(root);
  window_->makeKeyAndVisible();
  root->view()->addSubview(view_);
  const std::string path = clip("full.mp4", 2);
  std::vector<double> skips;
  load(*view_, served(path), nullptr, [&](Time t) { skips.push_back(t.seconds()); });
  view_->tap();
  // The result needs no check here: if nothing was presented, the cast below gives null and the
  // ASSERT after it stops the test.
  platform::RunLoop::main().runUntil([&] { return root->presentedViewController() != nullptr; },
                                     zvtest::kHangSeconds);
  auto full =
      std::dynamic_pointer_cast<VVAdFullscreenVideoController>(root->presentedViewController());
  ASSERT_TRUE(full);
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return full->videoView() && full->videoView()->duration() > 0; },
      zvtest::kHangSeconds));
  auto* inner = full->videoView();
  EXPECT_EQ(full->callToActionButton()->currentTitle(), std::optional<std::string>("Install"));
  EXPECT_EQ(inner->volume(), 1.0f);
  EXPECT_EQ(inner->controlSizeMultiplier(), 2.0f);

  struct Width {
    double width;
    // The button keeps 7 points from the right edge: 320 - 100 - 7 = 206 and 568 - 100 - 7 = 454.
    Rect callToAction;
  } widths[] = {{320, Rect(206, 7, 100, 44)}, {568, Rect(454, 7, 100, 44)}};
  for (const auto& w : widths) {
    full->view()->setFrame(Rect(0, 0, w.width, 320));
    full->viewDidLayoutSubviews();
    EXPECT_EQ(full->callToActionButton()->frame(), w.callToAction);
    EXPECT_EQ(full->dismissButton()->frame(), Rect(7, 7, 100, 44));
  }

  // Each value change of a scrub is one relayed seek, measured from where the scrub began.
  inner->start();
  // Playing past zero first gives the scrub a start that differs from zero, so a relayed relative
  // distance can be told from an absolute position.
  ASSERT_TRUE(advanceUntil([&] { return inner->currentTime().seconds() > 0; }));
  const double began = inner->currentTime().seconds();
  auto& scrubber = inner->videoScrubber();
  scrubber.sendActionsForControlEvents(platform::ui::kControlEventTouchDown);
  for (float value : {1.0f, 2.0f}) {
    scrubber.setValue(value);
    scrubber.sendActionsForControlEvents(platform::ui::kControlEventValueChanged);
  }
  scrubber.sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
  // Touch down and touch up relay nothing themselves. With a start of 0.25 the two values would be
  // 0.75 and 1.75: the second is still measured from the start, not from the first value.
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_DOUBLE_EQ(skips[0], 1.0 - began);
  EXPECT_DOUBLE_EQ(skips[1], 2.0 - began);
}

TEST_F(VVAdVideoViewTest, ThePausedViewAndTheFullScreenPlayerLookAsTheirPictures) {
  const std::string path = clip("picture.mp4", 2);
  loadFile(path);
  view_->setFrame(Rect(0, 0, 320, 180));
  view_->stop();
  drainMainQueue();
  // The layer asks for its item's first frame when it is drawn with the item ready: drawn as the
  // screen would draw it, however late the item gets ready.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] {
        (void)platform::ui::renderView(*view_, 1);
        return view_->videoView().playerLayer().frameImage() != nullptr;
      },
      zvtest::kHangSeconds));
  clock_.advance(1);  // the shade fades in

  auto full = std::make_shared<VVAdFullscreenVideoController>();
  full->setCallToAction("Install");
  full->view()->setFrame(Rect(0, 0, 320, 240));
  // This controller is never presented, so the test asks for its layout directly.
  full->viewDidLayoutSubviews();

  // The reference pictures are found beside this source file, so the source tree must be present
  // when the test runs.
  const auto testdata = std::filesystem::path(__FILE__).parent_path() / "testdata";
  adtest::expectLooksLikePicture(*view_, testdata, "video-paused");
  adtest::expectLooksLikePicture(*full->view(), testdata, "video-full-screen");
}

}  // namespace
