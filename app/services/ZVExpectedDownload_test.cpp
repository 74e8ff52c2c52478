#include "app/services/ZVExpectedDownload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/home/HomeClaim.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace {

namespace fs = std::filesystem;

// The check of a downloaded ringtone reads the file the download wrote beneath the held home:
// the home renamed between the download and its check (the seam a waiting `add` opens) changes
// nothing, a second name of a file is read as the file, and a FIFO is never read.
TEST(ZVExpectedDownloadTest, TheCheckReadsTheDownloadBeneathTheHeldHome) {
  zvtest::TempHome home;
  ASSERT_FALSE(platform::HomeClaim::claim());
  const std::string folder = home.path() + "/tmp";
  fs::create_directories(folder);
  const std::string download = folder + "/download.m4a";
  zvtest::makeAudioFile(download, {});
  const std::string outside = home.path() + "-outside.m4a";
  zvtest::makeAudioFile(outside, {});
  ASSERT_EQ(::link(outside.c_str(), (folder + "/linked.m4a").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "/fifo.m4a").c_str(), 0600), 0);
  const auto check = ZVExpectedDownload::ringtone().check;

  const std::string moved = home.path() + ".moved";
  fs::rename(home.path(), moved);
  EXPECT_FALSE(check(download));
  EXPECT_FALSE(check(folder + "/linked.m4a"));
  auto refused = check(folder + "/fifo.m4a");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->localizedDescription().find("a ringtone's audio"), std::string::npos);
  fs::rename(moved, home.path());
  fs::remove(outside);
}

}  // namespace
