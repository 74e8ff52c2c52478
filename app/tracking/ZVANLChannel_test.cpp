#include "app/tracking/ZVANLChannel.h"

#include <gtest/gtest.h>

#include <functional>

#include "analytics/ANL.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLRecordingSender_test.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "testing/TempHome.h"

namespace {

using Lines = std::vector<std::string>;

// The app tracker on the real analytics tracker in dry run, its hits caught by a recording
// dispatcher.
class ZVANLChannelTest : public ::testing::Test {
 protected:
  ZVANLChannelTest() {
    platform::UserDefaults::resetStandardUserDefaults();
    ANL::setDispatcherFactory([this] {
      sender_ = std::make_shared<ANLRecordingSender>();
      return sender_;
    });
    ANL::sharedInstance()->reset();
    ANL::sharedInstance()->setDryRun(true);
    ZVANLChannel::install();
  }
  ~ZVANLChannelTest() override {
    ZVANLChannel::uninstall();
    ANL::sharedInstance()->reset();
    ANL::sharedInstance()->setDryRun(false);
    ANL::setDispatcherFactory(nullptr);
    platform::UserDefaults::resetStandardUserDefaults();
  }

  // Each hit since the last call as "<type> <screen name>|<category>|<action>|<label>" ("-" for
  // a field the hit lacks or holds the cleared marker in), after checking the tracking id and
  // that no hit carries a value.
  Lines hits() {
    Lines lines;
    auto all = sender_->hits();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      const auto& hit = all[i];
      auto field = [&hit](const char* key) {
        const platform::Value* found = hit.find(key);
        return found ? found->stringOr("-") : std::string("-");
      };
      EXPECT_EQ(field(kANLTrackingId), ZVAppTracker::kTrackingId);
      EXPECT_EQ(field(kANLEventValue), "-");
      lines.push_back(field(kANLHitType) + " " + field(kANLScreenName) + "|" +
                      field(kANLEventCategory) + "|" + field(kANLEventAction) + "|" +
                      field(kANLEventLabel));
    }
    seen_ = all.size();
    return lines;
  }

  zvtest::TempHome home_;
  std::shared_ptr<ANLRecordingSender> sender_;
  std::size_t seen_ = 0;
};

TEST_F(ZVANLChannelTest, OperationsReachTheDispatcherAsExactHits) {
  // Nothing is sent before the app tracker sets the analytics tracker up.
  ZVAppTracker::trackCollectionsView();
  ZVAppTracker::trackAppLaunch();
  ASSERT_TRUE(sender_);
  EXPECT_EQ(hits(), Lines{});

  platform::DeviceFacts::shared().setMachine("iPhone7,2");
  ZVAppTracker::initializeAppTracker();
  auto anl = ANL::sharedInstance();
  EXPECT_TRUE(anl->trackUncaughtExceptions());
  EXPECT_EQ(anl->dispatchInterval(), ZVAppTracker::kDispatchInterval);
  ASSERT_TRUE(anl->defaultTracker());
  EXPECT_EQ(anl->defaultTracker()->name(), ZVAppTracker::kTrackingId);
  EXPECT_EQ(hits(), Lines{"event -|Device Model|device_model|iPhone7,2"});

  struct Case {
    const char* name;
    std::function<void()> operation;
    Lines hits;
  };
  const Case cases[] = {
      {"launch", ZVAppTracker::trackAppLaunch, {"event -|App Action|app_launched|App Lauched"}},
      {"adding", ZVAppTracker::trackAddingRingtoneAttempt, {"screenview Add Ringtone|-|-|-"}},
      // The screen name is cleared after its screen view: the event carries none.
      {"collection",
       ZVAppTracker::trackCollectionRingtonesView,
       {"screenview Collections|-|-|-", "event -|Events|View|-"}},
      {"wallpaper",
       [] { ZVAppTracker::trackWallpaperViewForCategoryName("Cats"); },
       {"screenview Wallpaper_screen|-|-|-", "event -|Wallpapers|Cats|wallpaper_view"}},
      {"login attempt",
       [] { ZVAppTracker::trackLoginAttemptWithMethod(ZVAppTracker::kLoginMethodEmail); },
       {"screenview Login_attempted_email|-|-|-"}},
      {"upload failed without reason",
       [] { ZVAppTracker::trackUploadingRingtoneFailWithReason(std::nullopt); },
       {}},
  };
  for (const auto& c : cases) {
    c.operation();
    EXPECT_EQ(hits(), c.hits) << c.name;
  }

  // Leaving the run drops the trackers: later operations send nothing.
  ZVANLChannel::uninstall();
  EXPECT_FALSE(anl->defaultTracker());
  EXPECT_FALSE(anl->trackUncaughtExceptions());
  ZVAppTracker::trackAppLaunch();
  EXPECT_EQ(hits(), Lines{});
}

}  // namespace
