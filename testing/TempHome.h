#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Environment.h"

namespace zvtest {

// A fresh, empty app home for one test: made under the system temporary folder, installed as
// the Environment's home, and on destruction removed with everything in it once the previous home
// is back.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<platform::EnvironmentScope> environment_;
};

}  // namespace zvtest
