#include "platform/media/Player.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

class PlayerTest : public ::testing::Test {
 protected:
  std::string clip(const char* name) {
    zvtest::VideoFixture spec;
    spec.seconds = 2;
    spec.withAudio = true;
    std::string path = home_.path() + "/" + name;
    zvtest::makeVideoClip(path, spec);
    return path;
  }
  std::shared_ptr<Asset> loaded(const std::string& path) {
    std::shared_ptr<Asset> asset;
    Asset::loadAsynchronously(
        path, [&](std::shared_ptr<Asset> a) { asset = a; }, DispatchQueue::main());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return asset != nullptr; }, 10));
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
  for (int i = 0; i < 4; ++i) clock_.advance(0.25);
  EXPECT_NEAR(player->currentTime().seconds(), 1.0, 0.002);
  EXPECT_EQ(observed, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  player->pause();
  clock_.advance(3);
  EXPECT_NEAR(player->currentTime().seconds(), 1.0, 0.002);
  player->seekToTime(Time::make(300, 600));
  EXPECT_NEAR(player->currentTime().seconds(), 0.5, 0.002);
  player->play();
  for (int i = 0; i < 8 && ended == 0; ++i) clock_.advance(0.25);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_NEAR(player->currentTime().seconds(), item->duration().seconds(), 0.002);
  EXPECT_FALSE(player->error());
}

TEST_F(PlayerTest, UnreadableItemsFailAndDoNotPlay) {
  zvtest::writeFile(home_.path() + "/bad.mp4", "no video here");
  auto item = PlayerItem::playerItemWithAsset(loaded(home_.path() + "/bad.mp4"));
  EXPECT_EQ(item->status(), PlayerItemStatus::Failed);
  EXPECT_TRUE(item->error());
  EXPECT_TRUE(item->duration().isIndefinite());
  auto player = Player::playerWithPlayerItem(item);
  player->play();
  EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(PlayerTest, CorruptMediaStopsPlaybackWithAnError) {
  std::string path = clip("broken.mp4");
  std::string bytes = zvtest::readFile(path);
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
    RunLoop::main().runUntil([&] { return !failures.empty(); }, 0.2);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(player->error());
  EXPECT_EQ(player->rate(), 0.0f);
}

}  // namespace
}  // namespace platform::media
