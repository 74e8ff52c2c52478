#include "platform/app/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Environment.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

TEST(FileIOTest, AtomicWriteReplacesContentsWithTheGivenMode) {
  zvtest::TempHome home;
  std::string path = home.path() + "/file";
  zvtest::writeFile(path, "old contents that are longer");
  ASSERT_FALSE(FileIO::writeAtomically(path, Data::fromString("new"), 0600));
  EXPECT_EQ(zvtest::readFile(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
}

TEST(FileIOTest, ErrorsCarryTheSystemReason) {
  zvtest::TempHome home;
  auto missing = FileIO::read(home.path() + "/absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().domain, kPOSIXErrorDomain);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto error = FileIO::writeAtomically(home.path() + "/no/such/folder/file", Data::fromString("x"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOENT);
}

TEST(FileIODeathTest, CrashBeforeRenameLeavesTheOldFile) {
  zvtest::TempHome home;
  std::string path = home.path() + "/prefs";
  zvtest::writeFile(path, "old");
  EXPECT_EXIT(
      {
        EnvironmentScope environment;
        environment.setBeforeRename([] { ::_exit(7); });
        (void)FileIO::writeAtomically(path, Data::fromString("new"));
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(zvtest::readFile(path), "old");
}

}  // namespace
}  // namespace platform
