#include "testing/TempHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/home/Sandbox.h"

namespace zvtest {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "zorvik-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary home under " << fs::temp_directory_path();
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
  environment_.reset();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zvtest
