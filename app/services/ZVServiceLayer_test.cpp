/*
 * Checks the layer as a whole: the sweep of partial files at start, the wiring around one client,
 * the hand-over after the launch sign-in, and the shared instance. Most tests use the fixture's
 * layer with its stub server and recording neighbours. The sweep test builds further layers,
 * because the constructor is what starts a sweep. Whether a file goes depends on its age and on
 * the time since the last sweep, so that test moves the fixture's clock instead of waiting.
 */
#include "app/services/ZVServiceLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVFileManagerService.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVWallpapersCategoryEntityService.h"
#include "app/services/ZVWallpapersEntityService.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using platform::OptionalError;
using zvtest::Reply;

class ServiceLayerTest : public zvservicestest::ServicesTest {};

TEST_F(ServiceLayerTest, StartingRemovesPartialFilesOfEarlierRunsOnceTheyAreADayOldAtMostHourly) {
  // The sweep runs on a worker of the global queue.
  auto start = [] {
    // The returned layer is dropped at the end of this statement, so the sweep has to finish
    // without it. The wait below keeps the checks from running before the worker is done; a
    // failure there leaves only this lambda, not the test.
    ZVServiceLayer::create();
    ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  };
  namespace fs = std::filesystem;
  // Written at the clock's time less the given hours.
  auto file = [&](const std::string& path, double hoursAgo) {
    zvtest::writeFile(path, "x");
    // Ages are measured on the fixture's clock, not the system's: 25 hours puts the file 90,000
    // seconds before clock_.now(). Fractions of a second are cut off by the cast below.
    const double unix = clock_.now().timeIntervalSince1970() - hoursAgo * 3600;
    // last_write_time() takes a file_clock time, whose epoch may differ from the system clock's,
    // hence the conversion.
    fs::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::seconds>(
                  std::chrono::seconds(static_cast<std::int64_t>(unix)))));
    return path;
  };
  fs::create_directories(platform::Sandbox::tmp() + "/URLSessionDownloads");
  // A folder chain far deeper than any folder partial files are written in.
  std::string chain = platform::Sandbox::documents() + "/chain";
  for (int depth = 0; depth < 500; ++depth) chain += "/d";
  fs::create_directories(chain);
  // The fixture's layer swept at its start; the next sweep is due an interval later.
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  // Has to come before the files are written, because file() reads the clock. Advancing afterwards
  // would add the interval to every age, and the 23-hour file would no longer be the age it stands
  // for.
  clock_.advance(ZVFileManagerService::kStalePartialFileSweepInterval);
  auto defaults = platform::UserDefaults::standardUserDefaults();
  // All are past 24 hours and end in .partial, and each lies under a different swept folder, one
  // of them in nested subfolders.
  const std::vector<std::string> stale = {
      file(platform::Sandbox::documents() + "/.Band - Song.m4r.1A2B3C4D.partial", 25),
      file(platform::Sandbox::tmp() + "/URLSessionDownloads/download-1.partial", 48),
      file(platform::Sandbox::caches() + "/zorvik/data/.tone.m4r.0F0F0F0F.partial", 200),
  };
  // Only the first is kept for its age, 23 hours. The next two are old enough, but their names do
  // not end in .partial.
  const std::vector<std::string> kept = {
      file(platform::Sandbox::documents() + "/.Band - Other.m4r.99999999.partial", 23),
      file(platform::Sandbox::documents() + "/Band - Song_5.m4r", 500),
      file(platform::Sandbox::tmp() + "/notes.partial.txt", 500),
      // Where no partial file is written: outside the swept folders, or deeper than they go.
      file(platform::Sandbox::preferences() + "/.prefs.plist.01234567.partial", 500),
      file(chain + "/.deep.m4r.01234567.partial", 500),
  };
  start();
  for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  // Kept as done once it was.
  EXPECT_EQ(defaults->doubleForKey(ZVFileManagerService::kLastStalePartialFileSweepKey),
            clock_.now().timeIntervalSince1970());

  // Later starts sweep again only once the sweep interval has passed since the last sweep.
  const std::string later = file(platform::Sandbox::caches() + "/.late.mp4.12345678.partial", 30);
  // One second short of the interval leaves the file alone. The single second added next lands
  // exactly on the interval, which is enough for a sweep.
  clock_.advance(ZVFileManagerService::kStalePartialFileSweepInterval - 1);
  start();
  EXPECT_TRUE(fs::exists(later));
  clock_.advance(1);
  start();
  EXPECT_FALSE(fs::exists(later));
}

TEST_F(ServiceLayerTest, OneClientServesTheFourListServicesAndTakesANewCredential) {
  auto client = layer_->transport();
  EXPECT_EQ(layer_->ringtoneEntityService()->transport(), client);
  EXPECT_EQ(layer_->ringtonesCollectionEntityService()->transport(), client);
  EXPECT_EQ(layer_->wallpapersCategoryEntityService()->transport(), client);
  EXPECT_EQ(layer_->wallpapersEntityService()->transport(), client);
  EXPECT_EQ(layer_->ringtonesCollectionEntityService()->ringtoneCache(),
            layer_->ringtoneEntityService()->cache());

  // Written through a separate ARUserInfo object, so the test also shows that
  // authCredentialUpdated() picks up what was stored there.
  ARUserInfo().setCredential(platform::net::OAuthCredential("T-account", "bearer"), origin());
  layer_->authCredentialUpdated();
  server_.on("GET", "/api/v3/ringtones/top", Reply::json(zvservicestest::itemsReply({})));
  server_.on("GET", "/api/v3/categories", Reply::json(zvservicestest::itemsReply({})));
  bool top = false;
  layer_->ringtoneEntityService()->obtainTopRingtonesWithRequestHandler(
      [&](const auto&, const OptionalError&) { top = true; });
  layer_->wallpapersCategoryEntityService()->fetchCategoriesFromServer();
  // The category fetch takes no completion, so its arrival is seen only in the request count.
  ASSERT_TRUE(waitFor([&] { return top && server_.requestCount() == 2; }));
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.header("Authorization"), "Bearer T-account") << request.path;
}

TEST_F(ServiceLayerTest, LaunchSignInHandsTheUserToThePushInstallationOnlyOnSuccess) {
  ARUserInfo info;
  info.setUserEmail("me@example.com");
  info.setDeviceToken("push-token");
  std::vector<OptionalError> answers;
  layer_->authorizeAtLaunch([&](const OptionalError& e) { answers.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
  EXPECT_FALSE(answers[0]);
  EXPECT_EQ(neighbours_->emails, (std::vector<std::optional<std::string>>{"me@example.com"}));
  EXPECT_EQ(neighbours_->tokens, (std::vector<std::optional<std::string>>{"push-token"}));

  // An expired credential that cannot be renewed: an error, and nothing is handed on.
  platform::net::OAuthCredential expired("T-old", "bearer");
  expired.setExpiration(clock_.now().addingTimeInterval(-10));
  info.setCredential(expired, origin());
  answers.clear();
  layer_->authorizeAtLaunch([&](const OptionalError& e) { answers.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
  // Lets a repeated answer or a late hand-over show up before the counts are checked.
  platform::RunLoop::main().drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]);
  // The one address is from the first sign-in; the recording is deliberately not cleared, so a
  // second entry would reveal a hand-over after the failure.
  EXPECT_EQ(neighbours_->emails.size(), 1u);
}

TEST_F(ServiceLayerTest, SharedServiceIsOneObject) {
  EXPECT_EQ(ZVServiceLayer::sharedService().get(), ZVServiceLayer::sharedService().get());
}

}  // namespace
