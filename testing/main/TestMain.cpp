// The main of every test program: its tests' log is shown only for a test that failed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testing/LogCapture.h"
#include "testing/TempHome.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child run anew writes its log to standard error, where the parent reads it.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();
  zvtest::installTestLog();
  // The homes of the death tests' processes, removed once every test ran.
  std::error_code error;
  std::string homes = (std::filesystem::temp_directory_path(error) / "zorvik-deaths-XXXXXX").string();
  if (error || !::mkdtemp(homes.data())) homes.clear();
  if (!homes.empty()) ::setenv(zvtest::kDeathTestHomesVariable, homes.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  if (!homes.empty()) std::filesystem::remove_all(homes, error);
  return result;
}
