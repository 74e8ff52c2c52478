/*
 * Runs players and items against a fake clock and generated two-second clips. Playback time moves
 * when a test advances the clock, while loading and decoding do real work on their queues. Their
 * results come back through the main run loop, so the tests run that loop until a condition holds
 * or a time limit passes.
 */
#include "platform/media/Player.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

class PlayerTest : public ::testing::Test {
 protected:
  // The clip has sound as well as pictures, so playback goes through both the video and the audio
  // reader.
  std::string clip(const char* name) {
    zvtest::VideoFixture spec;
    spec.seconds = 2;
    spec.withAudio = true;
    std::string path = home_.path() + "/" + name;
    zvtest::makeVideoClip(path, spec);
    return path;
  }
  // Waits on the main loop for the asset to arrive. A timeout is recorded as a test failure and
  // gives back null.
  std::shared_ptr<Asset> loaded(const std::string& path) {
    std::shared_ptr<Asset> asset;
    Asset::loadAsynchronously(
        path, [&](std::shared_ptr<Asset> a) { asset = a; }, DispatchQueue::main());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return asset != nullptr; }, zvtest::kHangSeconds));
    return asset;
  }
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
};

TEST_F(PlayerTest, TimeFollowsTheClockAndPausesAtTheEnd) {
  auto item = PlayerItem::playerItemWithAsset(loaded(clip("a.mp4")));
  ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
  EXPECT_NEAR(item->duration().seconds(), 2.0, 0.03);
  auto player = Player::playerWithPlayerItem(item);
  std::vector<double> observed;
  player->addPeriodicTimeObserver(Time::make(1, 4),
                                  [&](Time t) { observed.push_back(t.seconds()); });
  int ended = 0;
  player->setDidPlayToEndHandler([&] { ++ended; });

  player->play();
  EXPECT_EQ(player->rate(), 1.0f);
  // Steps match the observer's interval of a quarter second, so each step brings one call.
  for (int i = 0; i < 4; ++i) clock_.advance(0.25);
  EXPECT_NEAR(player->currentTime().seconds(), 1.0, 0.002);
  // The leading 0.0 comes from play() itself, which tells the observers when playback starts; the
  // four steps add the rest.
  EXPECT_EQ(observed, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  player->pause();
  // Time that passes while paused must not move the position.
  clock_.advance(3);
  EXPECT_NEAR(player->currentTime().seconds(), 1.0, 0.002);
  player->seekToTime(Time::make(300, 600));
  EXPECT_NEAR(player->currentTime().seconds(), 0.5, 0.002);
  player->play();
  // From 0.5 there are about 1.5 seconds left, or six steps; eight leave room for a clip slightly
  // longer than 2 seconds.
  for (int i = 0; i < 8 && ended == 0; ++i) clock_.advance(0.25);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_NEAR(player->currentTime().seconds(), item->duration().seconds(), 0.002);
  EXPECT_FALSE(player->error());
}

TEST_F(PlayerTest, URLItemsLoadThenTellTheirObserversAndPostTheirEnd) {
  const std::string path = clip("loop.mp4");
  std::vector<std::string> asked;
  PlayerItem::URLLoader loader = [&](const URL& url,
                                     std::function<void(Result<std::string>)> done) {
    asked.push_back(url.absoluteString());
    if (url.host() == std::optional<std::string>("gifs.example")) return done(path);
    done(Error::withDescription(kURLErrorDomain, -1100, "no such file"));
  };
  struct Case {
    URL url;
    bool useLoader;
    PlayerItemStatus status;
  };
  // Covers a file URL and a remote one with the default loader, a loader that finds the file and
  // one that refuses, and a file URL whose file does not exist.
  const Case cases[] = {
      {URL::fileURLWithPath(path), false, PlayerItemStatus::ReadyToPlay},
      {*URL::fromString("https://gifs.example/v/1.mp4"), true, PlayerItemStatus::ReadyToPlay},
      {*URL::fromString("https://gifs.example/v/1.mp4"), false, PlayerItemStatus::Failed},
      {*URL::fromString("https://other.example/v/2.mp4"), true, PlayerItemStatus::Failed},
      {URL::fileURLWithPath(home_.path() + "/missing.mp4"), false, PlayerItemStatus::Failed},
  };
  for (const auto& c : cases) {
    auto item =
        PlayerItem::playerItemWithURL(c.url, c.useLoader ? loader : PlayerItem::URLLoader());
    auto player = Player::playerWithPlayerItem(item);
    int changes = 0;
    item->addStatusObserver([&] { ++changes; });
    // The outcome is delivered by the run loop, which has not run yet, so even a local file is
    // still loading here.
    EXPECT_EQ(item->status(), PlayerItemStatus::Unknown) << c.url.description();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return changes > 0; }, zvtest::kHangSeconds))
        << c.url.description();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(item->status(), c.status) << c.url.description();
    EXPECT_EQ(item->error().has_value(), c.status == PlayerItemStatus::Failed);
  }
  // Two of the cases pass the loader; the others must not reach it.
  EXPECT_EQ(asked.size(), 2u);

  // The end of an item is posted with that item; the loop is the observer's to make.
  auto item = PlayerItem::playerItemWithURL(URL::fileURLWithPath(path));
  auto player = Player::playerWithPlayerItem(item);
  player->setActionAtItemEnd(PlayerActionAtItemEnd::None);
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; },
                                       zvtest::kHangSeconds));
  std::vector<const void*> ended;
  auto token = NotificationCenter::defaultCenter().addObserverForName(
      kPlayerItemDidPlayToEndTimeNotification, nullptr, nullptr, [&](const Notification& n) {
        ended.push_back(n.object);
        // Seeking from inside the notification starts the next round, as a looping observer would.
        player->seekToTime(Time::zero());
      });
  player->play();
  // Twenty steps make 5 seconds: a 2 second item ends near 2 and near 4, and the third round is
  // still under way, hence two entries below.
  for (int i = 0; i < 20; ++i) clock_.advance(0.25);
  // The block refers to local variables, so it is removed before they go out of scope.
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(ended, (std::vector<const void*>{item.get(), item.get()}));
  // With None, reaching the end does not stop the player.
  EXPECT_EQ(player->rate(), 1.0f);
}

TEST_F(PlayerTest, UnreadableItemsFailAndDoNotPlay) {
  zvtest::writeFile(home_.path() + "/bad.mp4", "no video here");
  auto item = PlayerItem::playerItemWithAsset(loaded(home_.path() + "/bad.mp4"));
  EXPECT_EQ(item->status(), PlayerItemStatus::Failed);
  EXPECT_TRUE(item->error());
  EXPECT_TRUE(item->duration().isIndefinite());
  auto player = Player::playerWithPlayerItem(item);
  // An item that failed to load makes play() return without starting the clock.
  player->play();
  EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(PlayerTest, CorruptMediaStopsPlaybackWithAnError) {
  std::string path = clip("broken.mp4");
  std::string bytes = zvtest::readFile(path);
  // Overwrites the stretch from one fifth to three fifths of the file, for instance bytes 20000 to
  // 59999 of 100000. The rest stays as it was, since the item has to load before playback can
  // fail. The formula gives the same bytes on every run.
  for (size_t i = bytes.size() / 5; i < bytes.size() * 3 / 5; ++i)
    bytes[i] = static_cast<char>(i * 7919 % 251);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  auto player =
      Player::playerWithPlayerItem(PlayerItem::playerItemWithAsset(Asset::assetWithURL(path)));
  std::vector<Error> failures;
  player->setFailedToPlayToEndHandler([&](const Error& e) { failures.push_back(e); });
  player->play();
  for (int i = 0; i < 8 && failures.empty(); ++i) {
    clock_.advance(0.25);
    // Decoding runs in real time on its own queue, so each step of the fake clock leaves it up to
    // 0.2 seconds to report a failure.
    RunLoop::main().runUntil([&] { return !failures.empty(); }, 0.2);
  }
  // Pumps queued after the failure must not report it again.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(player->error());
  EXPECT_EQ(player->rate(), 0.0f);
}

}  // namespace
}  // namespace platform::media
