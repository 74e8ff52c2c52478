#include "platform/app/Sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(SandboxTest, FoldersLieUnderTheHomeAndExist) {
  zvtest::TempHome home;
  struct Case {
    SandboxFolder folder;
    const char* relative;
  };
  const Case cases[] = {
      {SandboxFolder::Documents, "Documents"},
      {SandboxFolder::Library, "Library"},
      {SandboxFolder::Caches, "Library/Caches"},
      {SandboxFolder::ApplicationSupport, "Library/Application Support"},
      {SandboxFolder::Preferences, "Library/Preferences"},
      {SandboxFolder::Tmp, "tmp"},
  };
  for (const auto& c : cases) {
    std::string path = Sandbox::path(c.folder);
    EXPECT_EQ(path, home.path() + "/" + c.relative);
    EXPECT_TRUE(fs::is_directory(path)) << path;
  }
  EXPECT_NE(Sandbox::tmp(), fs::temp_directory_path().string());
}

TEST(SandboxTest, FileNamesThatCouldLeaveTheFolderAreRefused) {
  zvtest::TempHome home;
  for (const char* bad : {"", ".", "..", "../escape", "a/b", "/etc/passwd"}) {
    auto result = Sandbox::file(SandboxFolder::Documents, bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error().code, Sandbox::kInvalidFileNameError);
  }
  auto good = Sandbox::file(SandboxFolder::Documents, "Artist - Title.m4r");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, home.path() + "/Documents/Artist - Title.m4r");
}

TEST(SandboxTest, CheckedPathKeepsEveryPathInsideTheHome) {
  zvtest::TempHome home;
  fs::path outside =
      fs::path(home.path()).parent_path() / (fs::path(home.path()).filename().string() + "-x");
  fs::create_directories(home.path() + "/Documents");
  fs::create_symlink(fs::temp_directory_path(), home.path() + "/Documents/link");
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {home.path() + "/Documents/song.m4r", true},
      {"Library/Caches/a/b.png", true},  // relative to the home
      {home.path(), true},
      {home.path() + "/Documents/../../escape", false},
      {"../escape", false},
      {"/etc/passwd", false},
      {outside.string() + "/file", false},            // shares the home's name as a prefix
      {home.path() + "/Documents/link/file", false},  // a symbolic link out of the home
  };
  for (const auto& c : cases) {
    auto result = Sandbox::checkedPath(c.path);
    EXPECT_EQ(result.ok(), c.inside) << c.path;
  }
}

}  // namespace
}  // namespace platform
