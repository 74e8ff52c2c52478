#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Environment.h"

namespace zvtest {

// A fresh app home for one test, empty but for the app's marker: made under the system
// temporary folder, installed as the Environment's home, and on destruction removed with
// everything in it once the previous home is back. A death test's process, which ends without
// removing its home, makes it in the folder named by kDeathTestHomesVariable, which the test
// program (TestMain) makes at its start and removes at its end.
inline constexpr const char* kDeathTestHomesVariable = "ZV_DEATH_TEST_HOMES";

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

  // Makes the folder (and those above it) a home as the app marks the homes it makes, and
  // answers it: for a test that fills a home before the app first takes it.
  static std::string makeMarkedHome(const std::string& folder);

 private:
  std::string path_;
  std::optional<platform::EnvironmentScope> environment_;
};

}  // namespace zvtest
