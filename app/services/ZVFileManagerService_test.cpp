/*
 * Runs the file manager against real files in a temporary home: making the working folders,
 * removing single paths, emptying tmp and sweeping partial files. Several tests also put something
 * beyond the reach of the call and check that it survives, so a deletion that goes too far fails
 * them.
 */
#include "app/services/ZVFileManagerService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace fs = std::filesystem;

namespace {

class FileManagerServiceTest : public testing::Test {
 protected:
  FileManagerServiceTest() {
    environment_.setBundle(platform::Bundle::withInfo(
        platform::Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"}})));
  }

  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
  ZVFileManagerService service_;
};

TEST_F(FileManagerServiceTest, WorkingFoldersLieInTheAppTmpUnderTheBundleIdentifier) {
  auto giff = service_.pathToGiffTempFolder();
  ASSERT_TRUE(giff);
  EXPECT_EQ(*giff,
            (fs::path(platform::Sandbox::tmp()) / "viz.vesk.Zorvik" / "giffTempData").string());
  EXPECT_TRUE(fs::is_directory(*giff));
  zvtest::writeFile(*giff + "/1.mp4", "video");
  EXPECT_EQ(service_.pathToGiffTempFolder(), giff);  // the second ask keeps what is there
  EXPECT_TRUE(service_.fileExistAtPath(*giff + "/1.mp4"));
  auto tones = service_.pathToVideoTonesTempFolder();
  ASSERT_TRUE(tones);
  // Clips and finished tones are both named after the GIF's identifier, so in one shared folder a
  // tone would be taken for the downloaded clip.
  EXPECT_NE(*tones, *giff);
}

TEST_F(FileManagerServiceTest, RefusesNamesThatAreNotPlainFileNames) {
  // Joined to the path unchecked, the empty name and "." would mean the identifier's own folder,
  // ".." would mean tmp itself, and "a/b" would add a level.
  for (const char* name : {"", "..", "a/b", "."})
    EXPECT_FALSE(service_.pathToTempFolder(name)) << name;
  // The identifier is a path component too: "../escape" would put the folder at
  // tmp/../escape/giffTempData, outside tmp.
  environment_.setBundle(
      platform::Bundle::withInfo(platform::Value::map({{"CFBundleIdentifier", "../escape"}})));
  EXPECT_FALSE(service_.pathToGiffTempFolder());
}

TEST_F(FileManagerServiceTest, RemovesOnlyExistingPathsInsideTheHome) {
  std::string inside = zvtest::writeFile(home_.path() + "/Documents/a.m4r", "x");
  // The outside folder is a sibling whose path begins with the home's own path, as /x/home-outside
  // does with /x/home, so a bare prefix comparison would count it as inside.
  fs::path outsideDir = fs::path(home_.path()).parent_path() /
                        (fs::path(home_.path()).filename().string() + "-outside");
  std::string outside = zvtest::writeFile((outsideDir / "keep.txt").string(), "keep");
  EXPECT_FALSE(service_.removeFileAtPath(std::nullopt));
  EXPECT_FALSE(service_.removeFileAtPath(std::string()));
  EXPECT_FALSE(service_.removeFileAtPath(outside));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(service_.removeFileAtPath(inside));
  EXPECT_FALSE(fs::exists(inside));
  // The path still lies in the home, but nothing is left to remove, and removeFileAtPath answers
  // true only for a count above 0.
  EXPECT_FALSE(service_.removeFileAtPath(inside));
  fs::remove_all(outsideDir);
}

TEST_F(FileManagerServiceTest, ClearTempFolderEmptiesOnlyTheAppTmp) {
  auto giff = service_.pathToGiffTempFolder();
  ASSERT_TRUE(giff);
  zvtest::writeFile(*giff + "/1.mp4", "video");
  std::string tmp = platform::Sandbox::tmp();
  zvtest::writeFile(tmp + "/loose.txt", "x");
  std::string document = zvtest::writeFile(platform::Sandbox::documents() + "/mine.m4r", "x");
  // A link inside tmp to a folder elsewhere goes, the folder it names stays.
  fs::create_directory_symlink(platform::Sandbox::documents(), tmp + "/docs-link");

  service_.clearTempFolder();

  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(fs::exists(document));
  // Clearing took the identifier's folder as well, so this call has to make both levels again.
  auto again = service_.pathToGiffTempFolder();
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::is_directory(*again));
}

// However a folder the app did not make is named as the home (as "/" can be: with a trailing
// "/", "//", "/.", through a link), clearing tmp and sweeping old partial files leave it as it
// is; once marked, the same home is cleared and swept.
TEST_F(FileManagerServiceTest, ClearingAndSweepingActOnlyInAMarkedHome) {
  // The partial files lie in two of the swept folders, one directly in Documents and one a level
  // down in Caches, so the final count of 2 needs the walk to reach both.
  const std::string folder =
      zvtest::makeTree(home_.path() + "/theirs", {{"tmp/project/notes.txt", "keep"},
                                                  {"Documents/old.m4a.partial", "half"},
                                                  {"Library/Caches/x/y.partial", "half"}});
  fs::create_directory_symlink(folder, home_.path() + "/link");
  // Sorted because directory iteration has no fixed order. Only paths are compared, so this shows
  // entries added or removed, not changed contents.
  auto listing = [&] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      entries.push_back(entry.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  const auto before = listing();
  const double later = 1e10;  // every partial file is stale by then
  for (const std::string& named :
       {folder, folder + "/", folder + "//", folder + "/.", home_.path() + "/link"}) {
    SCOPED_TRACE(named);
    platform::EnvironmentScope scope;
    scope.setHome(named);
    service_.clearTempFolder();
    EXPECT_EQ(ZVFileManagerService::removeStalePartialFiles(later), 0u);
    EXPECT_FALSE(service_.removeFileAtPath(folder + "/tmp/project"));
    EXPECT_EQ(listing(), before);
  }
  // The marker is the only thing added to the folder, so it accounts for the different outcome
  // under the same link name.
  zvtest::writeFile(folder + "/" + platform::Sandbox::kHomeMarkerName, "");
  platform::EnvironmentScope scope;
  scope.setHome(home_.path() + "/link");
  service_.clearTempFolder();
  // Emptying tmp does not touch Documents or Caches, so both partial files are still there to be
  // counted.
  EXPECT_EQ(ZVFileManagerService::removeStalePartialFiles(later), 2u);
  EXPECT_TRUE(fs::is_empty(folder + "/tmp"));
}

}  // namespace
