#include "testing/TempHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/home/Sandbox.h"

namespace zvtest {

namespace fs = std::filesystem;

TempHome::TempHome() {
  // A death test's process ends without removing its home: it goes in the folder its test
  // program removes at its end.
  fs::path parent = fs::temp_directory_path();
  const char* childHomes = ::getenv(kDeathTestHomesVariable);
  if (!GTEST_FLAG_GET(internal_run_death_test).empty() && childHomes) {
    parent = childHomes;
    std::error_code ignored;
    fs::create_directory(parent, ignored);
  }
  std::string pattern = (parent / "zorvik-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary home under " << parent;
  }
  path_ = fs::canonical(pattern).string();
  // Marked, so the code under test may remove files in it.
  makeMarkedHome(path_);
  environment_.emplace().setHome(path_);
}

std::string TempHome::makeMarkedHome(const std::string& folder) {
  fs::create_directories(folder);
  std::ofstream(folder + "/" + platform::Sandbox::kHomeMarkerName) << "test home\n";
  return folder;
}

TempHome::~TempHome() {
  // Work the test left on the global queue (a sweep, a removal the app does in the background)
  // ends before its home goes, rather than making its folders again after.
  if (!platform::DispatchQueue::waitUntilGlobalIdle(10))
    ADD_FAILURE() << "the global queue was still busy as the home " << path_ << " went";
  environment_.reset();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zvtest
