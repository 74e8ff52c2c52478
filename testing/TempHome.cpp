#include "testing/TempHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace zvtest {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "zorvik-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary home under " << fs::temp_directory_path();
  }
  path_ = fs::canonical(pattern).string();
  environment_.emplace().setHome(path_);
}

TempHome::~TempHome() {
  environment_.reset();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zvtest
