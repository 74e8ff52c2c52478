#include "platform/home/FolderWalk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderWalkTest, StopsAtItsDepthAndEntryCount) {
  zvtest::TempHome home;
  const std::string docs = home.path() + "/Documents";
  // A chain far deeper than the walk goes with a file at each of its first levels, a wide folder,
  // and links, which are neither followed nor listed.
  std::string chain = docs;
  for (int depth = 0; depth < 1000; ++depth) {
    if (depth < 4) zvtest::writeFile(chain + "/f" + std::to_string(depth), "x");
    chain += "/d";
  }
  fs::create_directories(chain);
  zvtest::makeTree(docs, {{"wide/1", ""}, {"wide/2", ""}, {"wide/3", ""}});
  fs::create_symlink(docs + "/f0", docs + "/wide/link");
  fs::create_symlink(docs + "/d", docs + "/wide/folder-link");
  struct Case {
    FolderWalk::Limits limits;
    std::size_t files;
  };
  const Case cases[] = {
      {{0, 100}, 1},       // the folder's own file
      {{2, 100}, 3 + 3},   // two levels of the chain, and the wide folder
      {{10, 100}, 4 + 3},  // every file, the chain not walked to its end
      {{10, 3}, 1},        // the top folder's three entries only
  };
  for (const auto& c : cases) {
    auto files = FolderWalk::filesBelow(docs, c.limits);
    ASSERT_TRUE(files) << files.error().toString();
    EXPECT_EQ(files->size(), c.files) << c.limits.maxDepth << " " << c.limits.maxEntries;
  }
  EXPECT_EQ(FolderWalk::filesBelow(docs + "/gone", {1, 10}).error().code, ENOENT);
  EXPECT_FALSE(FolderWalk::filesBelow(home.path() + "-elsewhere", {1, 10}));
}

}  // namespace
}  // namespace platform
