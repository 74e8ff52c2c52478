/*
 * Runs the usage-tracking operations against one recorder that stands in for both the analytics
 * channel and the social SDK's event sink, then compares the lines it collected, order included.
 * An "E" line holds an event's category, action and label, an "S" line a screen view, and an "F"
 * line an app event with its parameters as JSON. The fixture's run helper gives the table tests
 * the lines of a single operation. The launch test also depends on stored user defaults, and the
 * last test reads the app events back from their log file instead of a sink.
 */
#include "app/tracking/ZVAppTracker.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/tracking/TrackingTestSupport.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/home/FileIO.h"
#include "testing/TempHome.h"

namespace {

using trackingtest::Recorder;
using Lines = std::vector<std::string>;

// Members are built before the constructor body and destroyed after the destructor body, so the
// temporary home exists during both resets of the user defaults. The destructor detaches the
// recorder from both places, since they outlive a single test and would otherwise pass later hits
// to it.
class ZVAppTrackerTest : public ::testing::Test {
 protected:
  ZVAppTrackerTest() {
    platform::UserDefaults::resetStandardUserDefaults();
    ZVAnalyticsChannel::setCurrent(recorder_);
    platform::VVSDKAppEvents::setSink(recorder_);
  }
  ~ZVAppTrackerTest() override {
    ZVAnalyticsChannel::setCurrent(nullptr);
    platform::VVSDKAppEvents::setSink(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }
  // Returns the lines of this one operation. Clearing first lets many table rows share a recorder
  // without seeing each other's hits.
  Lines run(const std::function<void()>& operation) {
    recorder_->lines.clear();
    operation();
    // A screen view sets the name on the shared default tracker, sends the hit and clears the
    // name. A name left behind would be attached to whatever is sent next, so this is checked
    // after each operation.
    EXPECT_FALSE(recorder_->screenName) << "a screen name stayed on the tracker";
    return recorder_->lines;
  }

  zvtest::TempHome home_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(ZVAppTrackerTest, EachOperationSendsItsHitsInOrder) {
  struct Case {
    const char* name;
    std::function<void()> operation;
    Lines hits;
  };
  // The vectors are compared as a whole, so the order between the two services counts: the login
  // view logs its app event before the screen view, the instructions view does the reverse. A
  // failed upload without a reason expects an empty list, meaning that no hit is sent at all.
  const Case cases[] = {
      {"launch", ZVAppTracker::trackAppLaunch, {"E App Action|app_launched|App Lauched"}},
      {"adding", ZVAppTracker::trackAddingRingtoneAttempt, {"S Add Ringtone"}},
      {"messenger click",
       ZVAppTracker::trackSendToMessengerClick,
       {R"(F press_Share ringtone {"method":"vv_messenger"})"}},
      {"messenger success",
       ZVAppTracker::trackSendToMessengerSuccess,
       {"E share_ringtone|vv_messenger|success"}},
      {"messenger fail", ZVAppTracker::trackSendToMessengerFail, {"E errors|share_ringtone|vvm"}},
      {"from app list",
       ZVAppTracker::trackAppLaunchFromMessengerAppList,
       {"E app_launch|vv_messenger|apps_list", R"(F App_Launch {"method":"vvm_apps_list"})"}},
      {"from reply",
       ZVAppTracker::trackAppLaunchFromMessengerReply,
       {"E app_launch|vv_messenger|reply", R"(F App_Launch {"method":"vvm_reply"})"}},
      {"upload failed",
       [] { ZVAppTracker::trackUploadingRingtoneFailWithReason("No Audiofile For Uploading"); },
       {"E Upload User Ringtone|upload_user_ringtone|No Audiofile For Uploading"}},
      {"upload failed without reason",
       [] { ZVAppTracker::trackUploadingRingtoneFailWithReason(std::nullopt); },
       {}},
      {"login view", ZVAppTracker::trackLoginView, {"F LoginPage_view", "S Login View"}},
      {"create click",
       ZVAppTracker::trackCreateRingtoneClick,
       {"E UIAction|button_press|Create Ringtone", "F Create_ringtone_press"}},
      {"created",
       ZVAppTracker::trackSuccessRingtoneCreation,
       {"S Trimmer_Done", R"(F Ringtone_creation {"result":"success"})"}},
      {"creation failed",
       ZVAppTracker::trackFailedRingtoneCreation,
       {"E App Action|trimming|Trimming Failed", R"(F Ringtone_creation {"result":"failed"})"}},
      {"instructions",
       ZVAppTracker::trackInstructionsView,
       {"S Instructions View", "F Instrructions view"}},
      {"web", ZVAppTracker::trackOpenZorvikWeb, {"E UIAction|button_press|Open www.zorvik.viz"}},
      {"share", ZVAppTracker::trackShareRingtone, {"F press_Share ringtone"}},
      {"collections", ZVAppTracker::trackCollectionsView, {"S Events"}},
      {"collection",
       ZVAppTracker::trackCollectionRingtonesView,
       {"S Collections", "E Events|View|-"}},
      {"forgot click", ZVAppTracker::trackForgotPasswordClick, {"E Login|Forgot password|Press"}},
      {"forgot submit",
       ZVAppTracker::trackForgotPasswordSubmit,
       {"E Login|Forgot password|Submit"}},
      {"categories",
       ZVAppTracker::trackWallpapersCategoriesView,
       {"S Category_screen", "E ui_action|button_press|Tabbar_Wallpapers"}},
      {"grid",
       [] { ZVAppTracker::trackWallpapersViewForCategoryName("Cats"); },
       {"S List_screen", "E Wallpapers|Cats|-"}},
      {"wallpaper",
       [] { ZVAppTracker::trackWallpaperViewForCategoryName("Cats"); },
       {"S Wallpaper_screen", "E Wallpapers|Cats|wallpaper_view"}},
      {"set",
       [] { ZVAppTracker::trackWallpaperDownloadForCategory("Cats"); },
       {"E Wallpapers|Cats|wallpaper_set"}},
      {"dislike", ZVAppTracker::trackWallpaperDislike, {"E ui_action|button_press|Dislike"}},
  };
  // EXPECT keeps the loop going after a mismatch, and the row's name tells which operation failed.
  for (const auto& c : cases) EXPECT_EQ(run(c.operation), c.hits) << c.name;
}

TEST_F(ZVAppTrackerTest, LoginMethodsNameTheirParametersAndScreen) {
  struct Case {
    std::uint64_t method;
    Lines attempt;
    Lines success;
  };
  // Methods 0 to 3 carry a parameter, and the attempt's screen name ends in the same word. Method
  // 4 lies just outside the table: its app events go out without parameters and the screen name
  // ends in "(null)". A success logs the app event and no screen view.
  const Case cases[] = {
      {0,
       {R"(F Login_attempted {"method":"vavezazi"})", "S Login_attempted_vavezazi"},
       {R"(F Success_login {"method":"vavezazi"})"}},
      {1,
       {R"(F Login_attempted {"method":"email"})", "S Login_attempted_email"},
       {R"(F Success_login {"method":"email"})"}},
      {2,
       {R"(F Login_attempted {"method":"new_email"})", "S Login_attempted_new_email"},
       {R"(F Success_login {"method":"new_email"})"}},
      {3,
       {R"(F Login_attempted {"method":"skip"})", "S Login_attempted_skip"},
       {R"(F Success_login {"method":"skip"})"}},
      {4, {"F Login_attempted", "S Login_attempted_(null)"}, {"F Success_login"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run([&] { ZVAppTracker::trackLoginAttemptWithMethod(c.method); }), c.attempt)
        << c.method;
    EXPECT_EQ(run([&] { ZVAppTracker::trackLoginSuccessWithMethod(c.method); }), c.success)
        << c.method;
  }
  EXPECT_FALSE(ZVAppTracker::getParametersForLoginMethod(17));
}

TEST_F(ZVAppTrackerTest, DeviceModelIsSentOnTheFirstLaunchOnly) {
  // Set before the tracker starts, because the hit carries the machine name as its label.
  platform::DeviceFacts::shared().setMachine("iPhone7,2");
  EXPECT_EQ(run(ZVAppTracker::initializeAppTracker),
            Lines{"E Device Model|device_model|iPhone7,2"});
  // The set-up calls are recorded apart from the hits, and run clears just the hits. They are
  // therefore compared here, before the second initialization below.
  EXPECT_EQ(recorder_->setUp, (Lines{"uncaught=yes", "interval=20", "tracker=TR-4821579-17"}));
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()->boolForKey("kDeviceModelTrackedKey"));

  // A later launch reads the stored flag.
  platform::UserDefaults::resetStandardUserDefaults();
  // An empty list shows that the flag survived the reset of the defaults object, so the model is
  // not sent a second time.
  EXPECT_EQ(run(ZVAppTracker::initializeAppTracker), Lines{});
}

// Uses no fixture and sets no sink: the events are read back from the log, which the temporary
// home keeps apart from real data.
TEST(ZVAppEventsTest, EventsAreAppendedToTheLocalEventLog) {
  zvtest::TempHome home;
  platform::VVSDKAppEvents::logEvent("LoginPage_view");
  platform::VVSDKAppEvents::logEvent("App_Launch", {{"method", "vvm_reply"}});
  auto text = platform::FileIO::read(platform::VVSDKAppEvents::eventLogPath());
  // The checks that come before a dereference are ASSERTs, so a failed read or parse ends the test
  // there.
  ASSERT_TRUE(text.ok());
  auto lines = text->toString();
  // The log holds one JSON object per line. The first newline separates the two events, and the
  // second parse takes the rest of the text.
  auto first = platform::JSON::parse(lines.substr(0, lines.find('\n')));
  auto second = platform::JSON::parse(lines.substr(lines.find('\n') + 1));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ((*first)["event"].stringOr(""), "LoginPage_view");
  EXPECT_EQ((*second)["parameters"]["method"].stringOr(""), "vvm_reply");
}

}  // namespace
