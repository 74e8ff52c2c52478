// The main of every test program: its tests' log is shown only for a test that failed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/LogCapture.h"
#include "testing/TempHome.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child run anew writes its log to standard error, where the parent reads it.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();
  zvtest::installTestLog();
  // The homes of the death tests' processes (made by the first of them), removed once every
  // test ran.
  std::error_code error;
  const std::string homes = (std::filesystem::temp_directory_path(error) /
                             ("zorvik-deaths-" + std::to_string(::getpid())))
                                .string();
  if (!error) ::setenv(zvtest::kDeathTestHomesVariable, homes.c_str(), 1);
  const int result = RUN_ALL_TESTS();
  if (!error) std::filesystem::remove_all(homes, error);
  return result;
}
