/*
 * Tests the media view with native ads whose cover, badge icon and video come from a local server.
 * ad() builds a filled ad whose callbacks count plays, skips and clicks in the fixture. A test
 * hands the ad to a view and, where loading takes time, uses settle() to run the main loop until
 * the result is there. The cases cover the delayed first load, the fall back from video to cover,
 * clearing, reporting, and the final look against a stored picture.
 */
#include "ads/display/public/VVMediaView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "ads/core/util/VVAdLogger.h"
#include "ads/display/public/VVAdChoicesView.h"
#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/VVAdFullscreenVideoController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

using platform::Value;
using platform::media::Time;
using platform::ui::Rect;

namespace {

// A 600 x 300 cover with an orange top band and a green bottom band, so that the mirrored strips
// above and below it show.
std::string mediaViewBandedCoverPNG() {
  platform::graphics::Bitmap picture(600, 300, {40, 90, 200, 255});
  for (int y = 0; y < 300; ++y) {
    // Rows 60 to 239 keep the blue fill, which leaves a band of 60 rows at the top, 0 to 59, and
    // one at the bottom, 240 to 299.
    if (y >= 60 && y < 240) continue;
    const platform::graphics::Pixel band = y < 60 ? platform::graphics::Pixel{230, 150, 40, 255}
                                                  : platform::graphics::Pixel{40, 180, 90, 255};
    for (int x = 0; x < 600; ++x) picture.setPixel(x, y, band);
  }
  return std::string(platform::graphics::ImageCodec::encodePNG(picture).value().view());
}

// Native ads with a cover served by a local server (and a video clip on disk when asked),
// counting the plays, skips and clicks they report.
class MediaViewTest : public ::testing::Test {
 protected:
  MediaViewTest() {
    zvtest::Reply cover;
    cover.body = mediaViewBandedCoverPNG();
    cover.contentType = "image/png";
    server_.on("GET", "/cover.png", cover);
    zvtest::Reply icon;
    icon.body = zvtest::makePNG(24, 24, 0x33cc66).toString();
    icon.contentType = "image/png";
    server_.on("GET", "/adchoices.png", icon);
    zvtest::VideoFixture spec;
    // Writes the clip to disk. The same bytes are then served over HTTP, so the file and the web
    // address lead to the same video.
    zvtest::makeVideoClip(clip_, spec);
    std::ifstream in(clip_, std::ios::binary);
    zvtest::Reply video;
    video.body.assign(std::istreambuf_iterator<char>(in), {});
    video.contentType = "video/mp4";
    server_.on("GET", "/ad.mp4", video);
  }

  std::shared_ptr<VVNativeAd> ad(std::optional<std::string> video) {
    Value::Map data{
        {"title", Value("An ad")},
        {"call_to_action", Value("Install")},
        {"image",
         Value::map({{"url", server_.url("/cover.png")}, {"width", 600}, {"height", 300}})}};
    // Without a video address the ad has only its cover, and the view goes straight to pictures.
    if (video) data.set("video_url", Value(*video));
    auto made = std::make_shared<VVNativeAd>();
    // The three callbacks capture the fixture, so an ad made here must not report after the test
    // has ended.
    made->populateFromDataModel(
        VVNativeAdDataModel::initWithMetadata(Value(std::move(data))), 1, nullptr,
        [this](const std::shared_ptr<platform::ui::ViewController>&, const Value&) { ++clicks_; },
        [this](const Value&) { ++plays_; }, [this](const Value&) { ++skips_; });
    return made;
  }
  std::string videoURL() const { return server_.url("/ad.mp4"); }
  // Gives up after the hang limit and then returns false, so callers wrap it in ASSERT_TRUE.
  bool settle(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, zvtest::kHangSeconds);
  }
  // The last subview is the one in front, which is where setupView() brings the active one.
  static std::shared_ptr<platform::ui::View> frontmost(VVMediaView& view) {
    return view.subviews().empty() ? nullptr : view.subviews().back();
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  // Reads home_ in its initializer, so home_ has to be declared above it.
  std::string clip_ = home_.path() + "/ad.mp4";
  int plays_ = 0;
  int skips_ = 0;
  int clicks_ = 0;
};

TEST_F(MediaViewTest, AnAdOnAnEmptyFrameLoadsOnTheFirstRealOneOnce) {
  auto view = VVMediaView::make();
  EXPECT_TRUE(view->isAutoplayEnabled());
  EXPECT_TRUE(view->subviews().empty());
  auto first = ad(videoURL());
  // With no size the load is put off and no video view is made, but the ad is told at once where
  // it is shown.
  view->setNativeAd(first);
  EXPECT_TRUE(view->needsDelayedLoad());
  EXPECT_FALSE(view->videoView());
  EXPECT_TRUE(first->usedByMediaView());
  // The fallback is the opposite of the expected value, so a missing entry fails the test too.
  EXPECT_EQ(first->mediaViewConfiguration()["autoplay_enabled"].boolOr(false), true);

  view->setFrame(Rect(0, 0, 300, 250));
  EXPECT_FALSE(view->needsDelayedLoad());
  ASSERT_TRUE(view->videoView());
  // Kept to show that resizing, or setting the same ad again, does not start a new player.
  auto player = view->videoView()->player();
  ASSERT_TRUE(player);
  EXPECT_EQ(view->videoView()->frame(), Rect(0, 0, 300, 250));
  view->setFrame(Rect(0, 0, 320, 250));
  EXPECT_EQ(view->videoView()->frame(), Rect(0, 0, 320, 250));
  EXPECT_EQ(view->videoView()->player(), player);

  // The same ad again is told again but loads nothing.
  first->setUsedByMediaView(false);
  view->setAutoplayEnabled(false);
  view->setNativeAd(first);
  EXPECT_TRUE(first->usedByMediaView());
  EXPECT_EQ(first->mediaViewConfiguration()["autoplay_enabled"].boolOr(true), false);
  EXPECT_EQ(view->videoView()->player(), player);
  EXPECT_EQ(view->subviews().size(), 1u);
}

// Follows the failure flag: set by a bad video, kept by setNativeAd(), cleared by loadNativeAd()
// with another ad.
TEST_F(MediaViewTest, AFailedVideoFallsBackToTheCoverUntilAnotherAdIsLoaded) {
  // The fallback message is logged at level 6, so the level is raised for the capture and put back
  // to 2 afterwards.
  VVAdLogger::setLogLevel(6);
  zvtest::LogCapture log;
  auto view = VVMediaView::make();
  view->setFrame(Rect(0, 0, 300, 250));
  // A playable clip, but a file of the device: ad videos come from the web only.
  view->setNativeAd(ad("file://" + clip_));
  // The failure is waited for, because the image view exists only once the callback has run.
  ASSERT_TRUE(settle([&] { return view->videoFailedToLoad(); }));
  ASSERT_TRUE(view->imageView());
  EXPECT_EQ(frontmost(*view), view->imageView());
  EXPECT_EQ(view->imageView()->frame(), Rect(0, 0, 300, 250));
  EXPECT_TRUE(view->videoView());  // kept behind
  ASSERT_TRUE(settle([&] { return view->imageView()->image() != nullptr; }));
  const auto texts = log.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("Video failed to load or was interrupted, falling back to image.") !=
           std::string::npos;
  }));
  VVAdLogger::setLogLevel(2);

  // Another ad through setNativeAd stays on pictures; loadNativeAd with a new one plays again.
  auto second = ad(videoURL());
  view->setNativeAd(second);
  // setNativeAd() stores the new ad before loadNativeAd() compares, so the failure flag survives
  // although this ad's video would play.
  EXPECT_FALSE(view->videoSupported());
  EXPECT_EQ(frontmost(*view), view->imageView());
  view->loadNativeAd(ad(videoURL()));
  EXPECT_TRUE(view->videoSupported());
  EXPECT_EQ(frontmost(*view), view->videoView());
  // Pictures of the earlier ad are dropped when another is loaded.
  EXPECT_EQ(view->imageView()->image(), nullptr);
  // Both subviews are used again: two ads later there are still one picture view and one video
  // view.
  EXPECT_EQ(view->subviews().size(), 2u);
}

TEST_F(MediaViewTest, NoAdClearsTheCoverOfTheLastOne) {
  auto view = VVMediaView::make();
  view->setFrame(Rect(0, 0, 300, 250));
  view->setNativeAd(ad(std::nullopt));
  // The blurred picture is set last in the load callback, so once it is there the sharp one has
  // been set as well.
  ASSERT_TRUE(settle([&] { return view->imageView()->blurredImage() != nullptr; }));
  // No ad in place of an ad counts as a change. The pictures are cleared inside the call itself,
  // so no waiting is needed.
  view->setNativeAd(nullptr);
  EXPECT_EQ(view->imageView()->image(), nullptr);
  EXPECT_EQ(view->imageView()->blurredImage(), nullptr);
}

TEST_F(MediaViewTest, PlaysAndSkipsOfThreeSecondsOrMoreAndTheCallToActionReachTheAd) {
  auto view = VVMediaView::make();
  view->setFrame(Rect(0, 0, 300, 250));
  view->setNativeAd(ad(videoURL()));
  auto video = view->videoView();
  // Waits until the clip is loaded far enough to have a length.
  ASSERT_TRUE(settle([&] { return video->duration() > 0; }));
  VVAdFullscreenVideoController full;  // not loaded: its time is zero
  // Below, at and above the limit: 2.9 s reports nothing, 3.0 s and 12.0 s report once each.
  struct Case {
    double seconds;
    int reports;
  } cases[] = {{2.9, 0}, {3.0, 1}, {12.0, 1}};
  for (const auto& c : cases) {
    plays_ = skips_ = 0;
    // The time is passed in, so no real playing is needed. At 600 units a second, 2.9 s is the
    // whole number 1740 and is not rounded up to the limit.
    video->videoControllerPeriodicTimerTriggered(full, Time::makeWithSeconds(c.seconds, 600));
    video->videoControllerSeekToTime(full, Time::makeWithSeconds(c.seconds, 600));
    EXPECT_EQ(plays_, c.reports) << c.seconds;
    EXPECT_EQ(skips_, c.reports) << c.seconds;
  }
  EXPECT_EQ(view->videoViewCallToActionText(*video), std::optional<std::string>("Install"));

  // The call to action is a click on the ad registered in a window.
  auto window = std::make_shared<platform::ui::Window>(Rect(0, 0, 320, 568));
  window->addSubview(view);
  view->nativeAd()->setBypassValidation(true);  // filled, not loaded
  // Ties the ad to this view, also as its one clickable view, so that the tap below can count as a
  // click.
  view->nativeAd()->registerViewForInteraction(
      view, std::make_shared<platform::ui::ViewController>(), {view});
  platform::ui::Button button;
  platform::ui::Touch touch;
  touch.location = {40, 60};
  view->videoViewDidTapCallToAction(*video, button, {touch});
  EXPECT_EQ(clicks_, 1);
  view->nativeAd()->unregisterView();
}

// Compares the whole view, with an ad choices badge and a sponsored badge on it, with a stored
// picture. Everything loaded in the background must have arrived first.
TEST_F(MediaViewTest, ACoverWithBothBadgesLooksAsItsPicture) {
  class LoadCounter : public VVMediaViewDelegate {
   public:
    void mediaViewDidLoad(VVMediaView&) override { ++loads; }
    int loads = 0;
  };
  auto counter = std::make_shared<LoadCounter>();
  auto view = VVMediaView::make();
  view->setDelegate(counter);
  view->setFrame(Rect(0, 0, 300, 250));
  view->setNativeAd(ad(std::nullopt));
  // The delegate hears of the load only after the cover has arrived, so this makes sure it is in
  // the picture.
  ASSERT_TRUE(settle([&] { return counter->loads > 0; }));

  auto icon =
      std::make_shared<VVAdImage>(platform::URL::fromString(server_.url("/adchoices.png")), 24, 24);
  auto choices = VVAdChoicesView::make(
      nullptr, icon, platform::URL::fromString("https://example.com/choices"), nullptr, false);
  view->addSubview(choices);
  choices->updateFrameFromSuperview();
  // The icon is loaded separately from the cover and needs its own wait.
  ASSERT_TRUE(settle([&] { return choices->sponsoredImageView()->image() != nullptr; }));
  auto sponsored = VVAdChoicesView::make();
  view->addSubview(sponsored);
  // Put in the bottom right corner, while the first badge keeps its default place.
  sponsored->updateFrameFromSuperview(VVAdChoicesView::kCornerBottomRight);
  // Twelve steps of 0.05 s move the fake clock on by 0.6 s.
  for (int step = 0; step < 12; ++step) clock_.advance(0.05);  // the label's fade-in
  // The picture is looked up in the testdata folder beside this source file, so the two have to
  // move together.
  adtest::expectLooksLikePicture(*view, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "media-cover-badges");
}

}  // namespace
