/*
 * Runs the manager against a local HTTP server, a hand-driven clock and the ringtone store that
 * the services fixture provides. Each test builds its own manager through create() and never
 * touches the shared one, so no player, list or queue state passes from test to test. Work that
 * finishes in a callback is awaited with waitFor(), while timers move only when a test advances
 * the clock. Results are read from three sides: what the callbacks and the delegate heard, which
 * requests reached the server, and what the stored rows and listed ringtones hold afterwards.
 */
#include "app/services/ZVZorvikAppManager.h"

#include <gtest/gtest.h>

#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/store/ZVRingtoneCache.h"
#include "platform/app/Application.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/Reachability.h"
#include "testing/Fixtures.h"
#include "testing/media/MediaFixtures.h"

namespace {

using platform::OptionalError;
using platform::net::NetworkStatus;
using zvservicestest::FixedLink;
using zvtest::Reply;

struct RecordingDelegate : ZVZorvikAppManagerDelegate {
  void internetAppearsOnline() override { calls.push_back("online"); }
  void internetAppearsOffline() override { calls.push_back("offline"); }
  void wifiConnectionAppears() override { calls.push_back("wifi"); }
  std::vector<std::string> calls;
};

class AppManagerTest : public zvservicestest::ServicesTest {
 protected:
  // The manager shares the entity service that store() writes through, so a row stored by a test
  // is one its upload queue can find.
  AppManagerTest() { manager_ = ZVZorvikAppManager::create(layer_->ringtoneEntityService()); }
  // Members are destroyed in reverse order, so without this reset the environment scope would go
  // before the manager that was created under it.
  ~AppManagerTest() override { manager_.reset(); }
  void store(const ZVZorvikRingtonePtr& ringtone) {
    bool done = false;
    // The callback writes to a local by reference, so store() has to wait for it before returning.
    // ASSERT_TRUE leaves only this helper: after a failed wait the calling test still goes on.
    layer_->ringtoneEntityService()->cache()->appendEntity(ringtone, [&](OptionalError e) {
      EXPECT_FALSE(e);
      done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    // The comparison adds 1 for a matching path and 0 otherwise; the match is on the whole path.
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }

  std::shared_ptr<ZVZorvikAppManager> manager_;
  platform::EnvironmentScope environment_;
};

TEST_F(AppManagerTest, NetworkChangesReachTheDelegateInOrder) {
  // The manager holds its delegate weakly, so this local pointer is what keeps the recorder alive
  // through the loop.
  auto delegate = std::make_shared<RecordingDelegate>();
  manager_->setDelegate(delegate);
  struct Case {
    NetworkStatus link;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {NetworkStatus::ReachableViaWiFi, {"online", "wifi"}},
      {NetworkStatus::ReachableViaWWAN, {"online"}},
      {NetworkStatus::NotReachable, {"offline"}},
  };
  auto reachability =
      platform::net::Reachability::reachabilityWithHostName(ZVZorvikAppManager::kWatchedHost);
  for (const auto& c : cases) {
    delegate->calls.clear();
    // One reachability object serves all the cases: the link beneath it is swapped before each
    // call, and the manager has to act on the new state.
    environment_.setNetworkLink(std::make_shared<FixedLink>(c.link));
    manager_->handleNetworkChange(*reachability);
    EXPECT_EQ(delegate->calls, c.calls);
  }
}

TEST_F(AppManagerTest, PreviewReportsProgressOnTheClockAndStopsCleanly) {
  std::vector<double> progress;
  std::vector<platform::Error> failures;
  // Bytes that cannot be played must reach the failure block once and start no timer. The 0.3 s
  // that follow would hold three ticks of the 0.1 s interval.
  manager_->playData(
      platform::Data::fromString("not audio"), [&](double p) { progress.push_back(p); },
      [&](const platform::Error& e) { failures.push_back(e); });
  clock_.advance(0.3);
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_TRUE(progress.empty());

  zvtest::AudioFixture spec;
  // With a length of one second the played fraction equals the seconds played, and the 0.3 s used
  // below end well before the loop starts again.
  spec.seconds = 1.0;
  spec.container = zvtest::AudioContainer::WAV;
  std::string path = home_.path() + "/preview.wav";
  zvtest::makeAudioFile(path, spec);
  auto playing = std::make_shared<ZVZorvikRingtone>();
  // Start from non-zero playback state, so that the reset made by stopPlaying() shows.
  playing->setIsPlaying(true);
  playing->setPlaybackPersents(0.4f);
  manager_->setCurrentPlayingRingtone(playing);
  manager_->playData(
      platform::FileIO::read(path).value(), [&](double p) { progress.push_back(p); }, nullptr);
  // Advancing one interval at a time lets each tick read the player at its own moment: about 0.1,
  // 0.2 and 0.3.
  for (int i = 0; i < 3; ++i) clock_.advance(0.1);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_NEAR(progress.back(), 0.3, 0.02);
  manager_->stopPlaying();
  // Five more intervals pass here; a count still at 3 proves the timer stopped along with the
  // player.
  clock_.advance(0.5);
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_FALSE(playing->isPlaying());
  EXPECT_EQ(playing->playbackPersents(), 0.0f);
}

TEST_F(AppManagerTest, ADownloadAsksForAFreshLinkAtMostTwice) {
  server_.on("GET", "/files/stale.m4r", Reply::text("gone", 404));
  // The lookup hands back the same dead link, so each repair fails as well. That makes one first
  // try plus two repaired ones: three file requests and two lookups.
  server_.on("GET", "/api/v2/get-ringtone",
             Reply::json(R"({"zorvik":{"ringtone":{"id":7,"url_m4r":")" +
                         server_.url("/files/stale.m4r") + "\"}}}"));
  auto ringtone = std::make_shared<ZVZorvikRingtone>();
  ringtone->setItem_id(7);
  ringtone->setTitle("Hit");
  ringtone->setArtist("Band");
  ringtone->setUrlToCloudAudio(server_.url("/files/stale.m4r"));
  std::vector<bool> answers;
  manager_->downloadFileForRingtone(ringtone, nullptr, [&](bool ok) { answers.push_back(ok); });
  ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
  // Lets anything still queued on the main loop run, so that a completion called twice would show
  // up as a second answer.
  platform::RunLoop::main().drain();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(requestsTo("/api/v2/get-ringtone"), 2u);
  EXPECT_EQ(requestsTo("/files/stale.m4r"), 3u);
  EXPECT_FALSE(ringtone->downloadingInProcess());
}

TEST_F(AppManagerTest, AnUploadRefusedForAMissingFileKeepsTheRowFlaggedAndOutOfTheQueue) {
  // The upload server named in the answer is this test server itself, on the port it happened to
  // get.
  server_.on(
      "GET", "/api/v2/get-upload-server",
      Reply::json(R"({"zorvik":{"server":"127.0.0.1:)" + std::to_string(server_.port()) + "\"}}"));
  auto made = std::make_shared<ZVZorvikRingtone>();
  // With an id of 0 and the flags below, the row is one that the upload pass picks up.
  made->setItem_id(0);
  made->setLocalAudioFileName("gone.m4r");  // its file is missing
  made->setIsUserRingtone(true);
  made->setCreatedByApp(true);
  store(made);

  manager_->uploadRingtones();
  ASSERT_TRUE(waitFor([&] { return !manager_->uploadingIsInProcess(); }));
  EXPECT_EQ(neighbours_->reasons, std::vector<std::string>{"No Audiofile For Uploading"});
  EXPECT_TRUE(manager_->uploadFailed(*made));
  // Every background time the upload took is let go (the request's own may end just after it).
  EXPECT_TRUE(waitFor(
      [] { return platform::Application::sharedApplication()->openBackgroundTaskCount() == 0; }));

  manager_->uploadRingtones();  // the flagged row is not tried again
  // A second try would have to show in what runs here; the reason count staying at 1 means there
  // was none.
  platform::RunLoop::main().drain();
  EXPECT_FALSE(manager_->uploadingIsInProcess());
  EXPECT_EQ(neighbours_->reasons.size(), 1u);
  // The optional tells "not answered yet" from "answered with no rows". A failed read becomes an
  // empty list, so it fails at the size check instead of running out the wait.
  std::optional<std::vector<ZVZorvikRingtonePtr>> rows;
  layer_->ringtoneEntityService()->getMappedRingtonesFromDBWithCompletion(
      [&](const auto& list, const OptionalError&) {
        rows = list.value_or(std::vector<ZVZorvikRingtonePtr>());
      });
  ASSERT_TRUE(waitFor([&] { return rows.has_value(); }));
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]->localAudioFileName(), "gone.m4r");
}

TEST_F(AppManagerTest, AnUploadedRingtoneUpdatesItsOwnListedCopy) {
  int posts = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserverForName(
      ZVZorvikAppManager::kUpdateMyRingtonesNotification, nullptr, nullptr,
      [&](const platform::Notification&) { ++posts; });
  auto uploaded = std::make_shared<ZVZorvikRingtone>();
  uploaded->setLocalAudioFileName("second.m4r");
  uploaded->setItem_id(77);
  manager_->changeUploadedRingtone(uploaded);  // empty list: nothing
  EXPECT_EQ(posts, 0);

  std::vector<ZVZorvikRingtonePtr> list;
  // Both rows have id 0, so only the local file name can tell which one was uploaded.
  for (const char* name : {"first.m4r", "second.m4r"}) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(0);
    r->setLocalAudioFileName(name);
    list.push_back(r);
  }
  // The vector is copied but its pointers are shared, so a change the manager makes to its listed
  // row is visible through this local list.
  manager_->setUserRingtonesArray(list);
  manager_->changeUploadedRingtone(uploaded);
  EXPECT_EQ(list[0]->item_id(), 0);
  EXPECT_EQ(list[1]->item_id(), 77);
  EXPECT_EQ(posts, 1);
  // The observer block refers to the local counter, so it must be gone before the test returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
