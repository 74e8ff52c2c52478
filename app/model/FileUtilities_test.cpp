/*
 * Checks the digest and encoding helpers against fixed answers, and the cache folders, deletion
 * and the backup mark against real files. The tests that touch files first set up a TempHome, and
 * the cache paths asked for afterwards lie under it. One file is placed outside that home on
 * purpose, to show that deletion leaves it alone.
 */
#include "app/model/FileUtilities.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/AFileManager.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;

TEST(FileUtilitiesTest, DigestAndEncodings) {
  EXPECT_EQ(md5(platform::Data()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5(platform::Data::fromString("ringtone")), "f6b0ae1efe9ccda7e40a7c1760a9be3b");
  struct Case {
    std::string text;
    std::string host;
    std::string argument;
  };
  // The host form keeps = and & while the argument form escapes them: z=1&w stays as it is in the
  // first and becomes z%3D1%26w in the second.
  const Case cases[] = {
      {"a b", "a%20b", "a%20b"},
      {"x/y?z=1&w", "x%2Fy%3Fz=1&w", "x%2Fy%3Fz%3D1%26w"},
      {"it's (ok)!", "it's%20(ok)!", "it%27s%20%28ok%29%21"},
      {"~-._", "~-._", "~-._"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(urlencodedString(c.text), c.host) << c.text;
    EXPECT_EQ(urlEncodeUsingEncoding(c.text), c.argument) << c.text;
  }
}

TEST(FileUtilitiesTest, CacheLocationsStayInsideTheHome) {
  zvtest::TempHome home;
  const std::string caches = AFileManager::cacheDirectoryPath();
  // rfind from position 0 can only match at the start, so 0 means the home path is a prefix.
  EXPECT_EQ(caches.rfind(home.path(), 0), 0u);
  EXPECT_EQ(AFileManager::exportedAudioPath(), caches + "/exportedAudio.m4a");
  EXPECT_EQ(AFileManager::fileForPlayingPath(), caches + "/fileForPlaying.m4a");

  auto artworks = AFileManager::artworksDirectoryPath();
  ASSERT_TRUE(artworks);
  EXPECT_EQ(*artworks, caches + "/Artworks");
  EXPECT_TRUE(fs::is_directory(*artworks));

  auto searched = AFileManager::searchedRingtonesDirectoryPath();
  ASSERT_TRUE(searched);
  // The nested file makes sure that a subfolder is removed with what it holds.
  zvtest::makeTree(*searched, {{"a.m4r", "x"}, {"sub/b.m4r", "y"}});
  AFileManager::cleanSearchedRingtonsDirectory();
  EXPECT_TRUE(fs::is_directory(*searched));
  EXPECT_TRUE(fs::is_empty(*searched));

  const std::string inside = zvtest::writeFile(caches + "/old.m4a", "x");
  AFileManager::deleteFileAtPath(inside);
  EXPECT_FALSE(zvtest::fileExists(inside));
  AFileManager::deleteFileAtPath("");

  // The process id keeps two runs at the same time from sharing the file.
  const fs::path outside = fs::temp_directory_path() / ("zv-outside-" + std::to_string(getpid()));
  zvtest::writeFile(outside.string(), "keep");
  AFileManager::deleteFileAtPath(outside.string());
  EXPECT_TRUE(zvtest::fileExists(outside.string()));
  fs::remove(outside);
}

TEST(FileUtilitiesTest, SkipBackupNeedsAnExistingFile) {
  zvtest::TempHome home;
  const std::string path = zvtest::writeFile(home.path() + "/Documents/a.m4r", "x");
  EXPECT_TRUE(addSkipBackupAttribute(platform::URL::fileURLWithPath(path)));
  EXPECT_FALSE(addSkipBackupAttribute(platform::URL::fileURLWithPath(path + ".missing")));
}

}  // namespace
