// The main of every test program: its tests' log is shown only for a test that failed.
#include <gtest/gtest.h>

#include "testing/LogCapture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A death test's child run anew writes its log to standard error, where the parent reads it.
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) zvtest::installTestLog();
  return RUN_ALL_TESTS();
}
