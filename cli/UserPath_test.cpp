/*
 * Builds real folders and a directory link in a temporary home, then compares each resolved path
 * with an exact string.
 */
#include "cli/UserPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;

// A ".." after a link leaves the folder the link leads to, as the system reads the path.
TEST(UserPathTest, DotDotIsReadAsTheSystemReadsIt) {
  zvtest::TempHome temp;
  // Made canonical because realpath's results are: a link above the temporary folder would
  // otherwise break the comparisons.
  const std::string t = fs::canonical(temp.path()).string();
  fs::create_directories(t + "/elsewhere/sub");
  fs::create_directories(t + "/Documents");
  fs::create_directory_symlink(t + "/elsewhere/sub", t + "/Documents/lnk");
  struct Case {
    std::string given, read;
  };
  // In the third row the front, "lnk/../..", resolves to t, and "/Documents/./w.png" follows with
  // its "." kept.
  const Case cases[] = {
      {t + "/Documents/lnk/../w.png", t + "/elsewhere/w.png"},
      {t + "/Documents/lnk/..", t + "/elsewhere"},
      {t + "/Documents/lnk/../../Documents/./w.png", t + "/Documents/./w.png"},
      {t + "/Documents/lnk/w.png", t + "/Documents/lnk/w.png"},
      {t + "/Documents/missing/../w.png", t + "/Documents/missing/../w.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserPath::asTheSystemReadsIt(c.given), c.read) << c.given;
}

}  // namespace
