#pragma once

#include <string>

namespace zvtest {

// A fresh, empty app home for one test: made under the system temporary folder, set as the
// sandbox home, and on destruction removed with everything in it and the previous home restored.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace zvtest
