#include "testing/TempHome.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/app/Sandbox.h"

namespace zvtest {

namespace fs = std::filesystem;

namespace {
// The override in force, so nested homes restore correctly; empty when none was set.
std::string gCurrentOverride;
}  // namespace

TempHome::TempHome() : previous_(gCurrentOverride) {
  std::string pattern = (fs::temp_directory_path() / "zorvik-home-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary home under " << fs::temp_directory_path();
  }
  path_ = fs::canonical(pattern).string();
  gCurrentOverride = path_;
  platform::Sandbox::setHome(path_);
}

TempHome::~TempHome() {
  gCurrentOverride = previous_;
  platform::Sandbox::setHome(previous_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zvtest
