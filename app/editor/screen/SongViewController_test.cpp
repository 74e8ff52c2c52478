/*
 * Drives the ringtone editor against a generated song in a temporary home and checks what it does
 * to the outside: tracking hits, posted ringtones, user defaults, alerts and the navigation stack.
 * The fade curve is checked on its own as a static function. The screen tests share a fixture that
 * sets the process-wide state (device size, defaults, tracking, song source) before a screen is
 * made, and clears the song source and tracking afterwards. Time moves by a fake clock, while
 * waveform loading and exporting are waited for by running the main run loop until a condition
 * holds.
 */
#include "app/editor/screen/SongViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/editor/AudioTrimmer.h"
#include "app/editor/ZVAudioFile.h"
#include "app/editor/screen/EditorTracking.h"
#include "app/model/AFileManager.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/home/Sandbox.h"
#include "platform/media/AssetExportSession.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace fs = std::filesystem;
using platform::RunLoop;
using platform::ui::AlertController;
using platform::ui::AlertView;

namespace {

// With a 2 s fade the volume is the distance to the range's edge divided by 2, held within 0 and
// 1, and the smaller of the two fades wins. At 19.5 with both on, the fade-in gives 4.75, held to
// 1, and the fade-out gives 0.5 / 2 = 0.25, so 0.25 is expected. Times outside the range, such as
// 9 and 21, come out negative and are held to 0.
TEST(SongPreviewTest, FadeVolumeByTime) {
  struct Case {
    double current;
    bool fadeIn, fadeOut;
    float volume;
  } cases[] = {
      // A range of 10 s to 20 s.
      {10, false, false, 1}, {15, false, false, 1},  {19.9, false, false, 1},
      {10, true, false, 0},  {11, true, false, 0.5}, {12, true, false, 1},
      {18, false, true, 1},  {19, false, true, 0.5}, {20, false, true, 0},
      {11, true, true, 0.5}, {15, true, true, 1},    {19.5, true, true, 0.25},
      {9, true, true, 0},    {21, true, true, 0},
  };
  for (auto& c : cases) {
    // The streamed text names the row that failed, since the whole table goes through this one
    // assertion.
    EXPECT_FLOAT_EQ(SongViewController::fadeVolume(c.current, 10, 20, c.fadeIn, c.fadeOut),
                    c.volume)
        << c.current << " in " << c.fadeIn << " out " << c.fadeOut;
  }
}

// Flattens the tracking calls into strings, in call order, so a test can look for a hit by its
// exact text.
struct RecordingTracking : EditorTracking {
  void sendScreenView(const std::string& name) override { hits.push_back("screen " + name); }
  void sendEvent(const std::string& category, const std::string& action,
                 const std::optional<std::string>& label) override {
    // A missing label leaves the hit ending in a slash, so a search for such an event must include
    // that slash.
    hits.push_back(category + "/" + action + "/" + label.value_or(""));
  }
  void trackSuccessRingtoneCreation() override { hits.push_back("success"); }
  void trackFailedRingtoneCreation() override { hits.push_back("failed"); }
  // Tells only that the hit happened at least once; order and repeats are not checked.
  bool saw(const std::string& hit) const {
    return std::find(hits.begin(), hits.end(), hit) != hits.end();
  }
  std::vector<std::string> hits;
};

// The editor pushed on a navigation stack over a 40 s generated song in a temporary home.
class SongScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DeviceFacts::shared().setScreen({320, 568, 2});
    platform::Application::resetSharedApplication();
    platform::UserDefaults::resetStandardUserDefaults();
    EditorTracking::setCurrent(tracking_);
    item_.assetURL = (fs::path(home_.path()) / "song.m4a").string();
    zvtest::AudioFixture spec;
    // Longer than the 30 s that fit in the visible width, so the waveform has room to scroll.
    spec.seconds = 40;
    spec.channels = 1;
    spec.sampleRate = 22050;
    zvtest::makeAudioFile(item_.assetURL, spec);
    item_.title = "Morning";  // no artist
    // The source is asked when the editor's view loads and returns item_ as it is then, so a test
    // can still change the song up to the push. It holds a pointer to the fixture, which is why
    // TearDown has to clear it.
    SongViewController::setCurrentMediaItemSource([this] { return item_; });

    window_ = std::make_shared<platform::ui::Window>();
    // The plain root controller gives the editor something to go back to, which popped() relies
    // on.
    nav_ = std::make_shared<platform::ui::NavigationController>(
        std::make_shared<platform::ui::ViewController>());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    screen_ = std::make_shared<SongViewController>();
    // Records the ringtone even when the save is to fail, and answers at once with saveSucceeds_
    // as it stands at that moment. A test may therefore set the flag at any time before the export
    // ends.
    screen_->setRingtonePoster([this](const ZVZorvikRingtonePtr& ringtone, auto completion) {
      posted_.push_back(ringtone);
      completion(saveSucceeds_, std::nullopt);
    });
  }

  // The order matters: open alerts go first, then the editor is popped so that it runs its leaving
  // code, and the drain lets queued main-loop work finish while the fixture's members still exist.
  // Only then are the song source and the tracking taken away.
  void TearDown() override {
    for (auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(-1, false);
    nav_->popToRootViewController(false);
    RunLoop::main().drain();
    SongViewController::setCurrentMediaItemSource(nullptr);
    EditorTracking::setCurrent(nullptr);
  }

  // Pushes the editor and waits for the waveform and the player.
  void open() {
    nav_->pushViewController(screen_, false);
    // An alert ends the wait too, so a song that fails to open is reported by the next assertion
    // at once instead of after the hang limit.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return screen_->audioPlayer() || !AlertView::visibleAlerts().empty(); },
        zvtest::kHangSeconds));
    ASSERT_TRUE(screen_->audioPlayer());
  }

  // Runs the playback timer for a span of fake time.
  void play(double seconds) {
    // The step equals kCheckPeriod, so the playback check gets its turns along the way, as it
    // would on a device. Adding up 0.01 gathers rounding error, so callers compare times and
    // volumes with a tolerance.
    for (double t = 0; t < seconds; t += 0.01) clock_.advance(0.01);
  }

  // The range start..finish in seconds (unzoomed, waveform at offset 0).
  void setRange(double finish) {
    auto& trim = *screen_->trimControl();
    // Only the finish moves; the start stays where the left blind is. At 216 points per 30 s, a
    // finish of 10 s lies 72 points right of the indent, and the right blind then covers from
    // there to the control's edge.
    double x = trim.getControlIndent() + trim.getPixelsFromSecs(finish);
    trim.rightTrimBlind()->setFrame(
        {x, 0, trim.bounds().width() - x, trim.rightTrimBlind()->frame().height()});
    // Setting the frame directly goes around the touch handling, so the control has to be told to
    // work out its values and label from the new blind position.
    trim.updateValues();
    trim.updateTrimTimeLabel();
  }

  // Compares with the current screen_, so after a test replaces screen_ this speaks of the new
  // editor.
  bool popped() const { return nav_->topViewController() != screen_; }

  std::shared_ptr<AlertController> termsAlert() const {
    // The alert may hang on the editor or on the navigation controller, so both are asked. The
    // cast gives null when nothing is presented and also when something other than an alert is,
    // such as the terms screen.
    auto shown = screen_->presentedViewController();
    if (!shown) shown = nav_->presentedViewController();
    return std::dynamic_pointer_cast<AlertController>(shown);
  }

  // Until a ringtone beyond the `already` posted ones arrives, an alert shows or the export
  // was cancelled.
  void waitForExport(std::size_t already = 0) {
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
          // Read afresh on each poll, and checked for null below, because there is no session
          // until the export has begun.
          auto session = screen_->exportSession();
          return posted_.size() > already || !AlertView::visibleAlerts().empty() ||
                 (session && session->status() == platform::media::ExportStatus::Cancelled);
        },
        zvtest::kHangSeconds));
    // Lets the work queued behind the export, such as going back, run before the caller checks the
    // result.
    RunLoop::main().drain();
  }

  // Members are destroyed in reverse order, so the screen, the stack and the window go while the
  // temporary home and the fake clock are still there. Keep these two first.
  zvtest::FakeClockScope clock_;
  zvtest::TempHome home_;
  std::shared_ptr<RecordingTracking> tracking_ = std::make_shared<RecordingTracking>();
  platform::media::MediaItem item_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::NavigationController> nav_;
  std::shared_ptr<SongViewController> screen_;
  std::vector<ZVZorvikRingtonePtr> posted_;
  bool saveSucceeds_ = true;
};

TEST_F(SongScreenTest, OpensOnTheSongsWaveformAndStartsPlaying) {
  open();
  auto& trim = *screen_->trimControl();
  auto& scroll = *trim.waveFormScroll();
  EXPECT_EQ(screen_->artistLabel()->text(), "Unknown");
  EXPECT_EQ(screen_->titleLabel()->text(), "Morning");
  EXPECT_NEAR(trim.totalSongLength(), 40, 0.1);
  // 30 s per 216 visible points: 40 s is 288 points of wave between the indents.
  EXPECT_NEAR(scroll.contentSize().width, 288 + 104, 1);
  EXPECT_EQ(scroll.timeMarks().size(), 5u);
  // The largest offset at which the content still fills the visible width, so the slider's end is
  // the scroll's end.
  EXPECT_DOUBLE_EQ(screen_->waveFormSlider()->maximumValue(),
                   scroll.contentSize().width - scroll.frame().width());
  EXPECT_TRUE(screen_->fadeInSwitch()->isOn());
  EXPECT_TRUE(screen_->fadeOutSwitch()->isOn());
  EXPECT_TRUE(screen_->audioPlayer()->isPlaying());
  EXPECT_TRUE(screen_->hasPlaybackTimer());
  EXPECT_FALSE(nav_->interactivePopGestureRecognizer()->isEnabled());
  EXPECT_TRUE(tracking_->saw("screen Trimmer View"));

  // The slider and the scroll follow each other.
  screen_->waveFormSlider()->setValue(40);
  // Slider to scroll goes through this action; the other way needs no call, as changing the offset
  // below is enough to move the slider.
  screen_->sliderAction();
  EXPECT_DOUBLE_EQ(scroll.contentOffset().x, 40);
  scroll.setContentOffset({60, 0});
  EXPECT_DOUBLE_EQ(screen_->waveFormSlider()->value(), 60);
  // Zoomed by a held blind, the slider's range follows the wider content.
  trim.receiveTouch(*trim.leftTrimBlind());
  EXPECT_DOUBLE_EQ(screen_->waveFormSlider()->maximumValue(),
                   scroll.contentSize().width - scroll.frame().width());
  EXPECT_DOUBLE_EQ(screen_->waveFormSlider()->value(), scroll.contentOffset().x);
}

// A terms screen that can be closed.
struct TermsScreen : platform::ui::ViewController, ZVTermsAndPrivacyPresentable {
  // Keeps the delegate so the test can report the closing itself. The pointer is weak, so this
  // screen does not keep the editor alive.
  void setDelegate(std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> d) override {
    delegate = d;
  }
  std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate;
};

TEST_F(SongScreenTest, ClosingTheTermsBringsTheTermsAlertBack) {
  std::shared_ptr<TermsScreen> terms;
  auto& scenes = platform::ui::SceneRegistry::shared();
  // The factory writes to a local variable by reference, so the scenes must be cleared before this
  // test returns.
  scenes.registerScene("TermsOfUse", [&] { return terms = std::make_shared<TermsScreen>(); });
  open();
  screen_->done();
  ASSERT_TRUE(termsAlert());
  termsAlert()->tapAction("Terms of Service");
  ASSERT_TRUE(terms);
  EXPECT_FALSE(termsAlert());
  terms->dismissViewController(false);
  // TermsScreen does not report its own dismissal, so the test makes the call that brings the
  // alert back.
  terms->delegate.lock()->termsAndPrivacyViewControllerDidDismised();
  ASSERT_TRUE(termsAlert());
  EXPECT_TRUE(posted_.empty());
  // Reading the terms is not agreeing to them: the flag must still be unset.
  EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()->boolForKey(
      SongViewController::kUserAgreeWithTermsKey));
  scenes.clear();
}

TEST_F(SongScreenTest, ButtonsMoveUpOnTheSmallScreen) {
  struct Case {
    double height, play, cut;
  } cases[] = {{480, 20, 47}, {568, 24, 64}};
  for (auto& c : cases) {
    platform::DeviceFacts::shared().setScreen({320, c.height, 2});
    auto screen = std::make_shared<SongViewController>();
    // Called without loading a view or pushing the screen; the positions depend on the device
    // height alone. At 568 they equal the members' initial values, so the 480 row is the one that
    // shows a change.
    screen->updateViewConstraints();
    EXPECT_EQ(screen->playButtonYConstraint(), c.play) << c.height;
    EXPECT_EQ(screen->cutButtonYConstraint(), c.cut) << c.height;
  }
}

TEST_F(SongScreenTest, PreviewLoopsOverTheRangeWithFadesAndTheIndicatorFollows) {
  open();
  setRange(10);
  // Starts over from the range's start, so the spans played below add up from zero.
  screen_->restartPlaying();
  auto& player = *screen_->audioPlayer();
  play(1.0);
  EXPECT_NEAR(player.volume(), 0.5, 0.02);  // half way through the fade-in
  EXPECT_NEAR(screen_->trimControl()->getCurrentSecs(), player.currentTime(), 0.05);
  // Now 9.5 s into a range ending at 10 s: (10 - 9.5) / 2 = 0.25.
  play(8.5);
  EXPECT_NEAR(player.volume(), 0.25, 0.02);  // fading out before 10 s
  // Another second would reach 10.5 s, past the finish, so playback has wrapped to about 0.5 s.
  play(1.0);
  EXPECT_TRUE(player.isPlaying());
  EXPECT_LT(player.currentTime(), 1.0);  // back at the start without pausing

  // Pausing gives the indicator touches; playing takes them away.
  screen_->changePlayerState();
  EXPECT_FALSE(player.isPlaying());
  EXPECT_TRUE(screen_->trimControl()->sliderMiddleView()->isUserInteractionEnabled());
  // Moves the indicator off the start, so that the replay check can tell the two positions apart.
  screen_->trimControl()->updateMiddle(6);
  screen_->restartPlaying();  // replay starts at the range's start, not at the indicator
  EXPECT_TRUE(player.isPlaying());
  EXPECT_NEAR(player.currentTime(), 0, 0.01);
  EXPECT_FALSE(screen_->trimControl()->sliderMiddleView()->isUserInteractionEnabled());
  EXPECT_TRUE(tracking_->saw("UIAction/button_press/Replay"));
}

TEST_F(SongScreenTest, DoneAsksForTheTermsOnceThenMakesTheRingtoneAndGoesBack) {
  open();
  setRange(12);
  screen_->done();
  ASSERT_TRUE(termsAlert());
  EXPECT_EQ(termsAlert()->message(), SongViewController::kTermsMessage);
  ASSERT_EQ(termsAlert()->actions().size(), 3u);
  EXPECT_EQ(termsAlert()->actions()[2]->title(), "Agree");
  termsAlert()->tapAction("Agree");
  waitForExport();

  ASSERT_EQ(posted_.size(), 1u);
  auto& ringtone = *posted_[0];
  EXPECT_EQ(ringtone.item_id(), 0);
  EXPECT_TRUE(ringtone.createdByApp());
  EXPECT_TRUE(ringtone.isUserRingtone());
  EXPECT_EQ(ringtone.artist(), "Unknown");
  EXPECT_EQ(ringtone.title(), "Morning");
  // The length comes from the chosen range, hence the tight tolerance; the track length further
  // down is that of the audio file and is only near 40.
  EXPECT_NEAR(*ringtone.ringtoneLength(), 12, 1e-9);
  EXPECT_NEAR(*ringtone.startPosition(), 0, 1e-9);
  EXPECT_NEAR(*ringtone.trackLength(), 40, 0.1);
  // The ringtone service names the file once it has stored the ringtone.
  ASSERT_FALSE(AudioTrimmer::keepExportedFile(ringtone.localAudioFileName()));
  EXPECT_TRUE(fs::exists(platform::Sandbox::documents() + "/" + ringtone.localAudioFileName()));
  EXPECT_TRUE(popped());
  auto defaults = platform::UserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults->integerForKey(SongViewController::kCreatedRingtonesKey), 1);
  EXPECT_TRUE(defaults->boolForKey(SongViewController::kUserAgreeWithTermsKey));
  EXPECT_TRUE(tracking_->saw("App Action/trimming/Trimming Done"));
  EXPECT_TRUE(tracking_->saw("success"));
  // screen_ still holds the editor, so this checks that leaving the screen stops the timer, not
  // that the object is gone.
  EXPECT_FALSE(screen_->hasPlaybackTimer());  // gone: the timer is dead

  // Agreed once: the next editor goes straight to the export.
  screen_ = std::make_shared<SongViewController>();
  // The poster belongs to one screen, so the new editor needs its own; the agreement is kept in
  // the user defaults and carries over.
  screen_->setRingtonePoster([this](auto ringtone, auto completion) {
    posted_.push_back(ringtone);
    completion(true, std::nullopt);
  });
  open();
  screen_->done();
  EXPECT_FALSE(termsAlert());
  // The first ringtone is still in posted_, so without the count of 1 the wait would end at once.
  waitForExport(1);
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(SongScreenTest, AFailedSaveLeavesTheUserOnTheEditor) {
  // With the agreement already stored, done() goes straight to the export and no terms alert
  // stands in the way.
  platform::UserDefaults::standardUserDefaults()->setBool(
      true, SongViewController::kUserAgreeWithTermsKey);
  saveSucceeds_ = false;
  open();
  screen_->done();
  waitForExport();
  // The fade runs on the fake clock, so the overlay would never become hidden unless time is moved
  // on by hand.
  clock_.advance(1.5);  // the overlay's fade
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_FALSE(popped());
  EXPECT_TRUE(screen_->sinusoidPreloader()->isHidden());
  // The count goes up only for a ringtone that was saved, not for one that was merely exported and
  // posted.
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->integerForKey(
                SongViewController::kCreatedRingtonesKey),
            0);
  EXPECT_FALSE(tracking_->saw("success"));
}

TEST_F(SongScreenTest, LeavingDuringTheExportCancelsItQuietly) {
  platform::UserDefaults::standardUserDefaults()->setBool(
      true, SongViewController::kUserAgreeWithTermsKey);
  open();
  screen_->done();
  // The session must exist as soon as done() returns; otherwise the pop below would not land in
  // the middle of an export.
  ASSERT_TRUE(screen_->exportSession());
  nav_->popViewController(false);
  // Nothing is posted and no alert shows here, so it is the Cancelled status that ends this wait.
  waitForExport();
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(AlertView::visibleAlerts().empty());
  EXPECT_TRUE(tracking_->saw("UIAction/button_press/Exit Trimming"));
  EXPECT_TRUE(nav_->interactivePopGestureRecognizer()->isEnabled());
}

// A song that cannot be read is a wrong song; one that cannot be copied says why (a full disk
// says "No space left on device"). Either alert goes back, and the screen keeps the failure.
TEST_F(SongScreenTest, ASongThatCannotBeOpenedShowsTheAlertThatGoesBack) {
  // The readable case has to come first, because the other one overwrites the song file.
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the copy cannot be written" : "not audio");
    // Also removes the directory that the first round leaves behind, so the second fails for its
    // own reason.
    fs::remove_all(AFileManager::exportedAudioPath());
    if (readable) {
      // A directory that holds an entry now occupies the exported path, so no file can be written
      // there.
      fs::create_directories(AFileManager::exportedAudioPath() + "/taken");
    } else {
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // editor opens the song.
      std::ofstream(item_.assetURL, std::ios::trunc) << "not audio";
      // The first editor has been popped and keeps its loadError, so the second round needs a new
      // one.
      screen_ = std::make_shared<SongViewController>();
    }
    nav_->pushViewController(screen_, false);
    // open() cannot be used here, as it requires a player.
    ASSERT_TRUE(RunLoop::main().runUntil([] { return !AlertView::visibleAlerts().empty(); },
                                         zvtest::kHangSeconds));
    EXPECT_FALSE(screen_->audioPlayer());
    EXPECT_FALSE(screen_->trimControl()->hasGeometry());
    ASSERT_TRUE(screen_->loadError());
    const auto alert = AlertView::visibleAlerts().front();
    if (readable) {
      EXPECT_EQ(screen_->loadError()->code, ZVAudioFile::kErrorImportFailed);
      EXPECT_EQ(alert->message(), screen_->loadError()->localizedDescription());
    } else {
      EXPECT_EQ(alert->message(), "This song cannot be used to make a ringtone.");
    }
    // Besides going back, this takes the alert away, so front() in the next round is the new
    // alert.
    alert->tapButton(0);
    EXPECT_TRUE(popped());
  }
}

// Writes the editor as it looks once ready next to the test executable, for people to look at.
TEST_F(SongScreenTest, RendersTheEditorScreen) {
  open();
  setRange(20);
  play(3);
  clock_.advance(1.5);  // overlay gone
  auto png = platform::ui::renderToPNG(*screen_->view(), 2);
  ASSERT_TRUE(png);
  char exe[4096] = {};
  // readlink adds no terminating zero and returns the length, so the path is built from n
  // characters.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  auto path =
      fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() / "editor-screen.png";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->bytes()), static_cast<std::streamsize>(png->size()));
  ASSERT_TRUE(out.good());
  EXPECT_GT(fs::file_size(path), 1000u);
}

}  // namespace
