#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace zvtest {

// Sets an environment variable of the process (TMPDIR, HOME) while it lives; the value it had,
// or its absence, comes back after, so that the tests run after it keep their own folders.
class VariableScope {
 public:
  VariableScope(const char* name, const std::string& value) : name_(name) {
    if (const char* before = ::getenv(name)) before_ = before;
    ::setenv(name, value.c_str(), 1);
  }
  ~VariableScope() {
    if (before_)
      ::setenv(name_, before_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  VariableScope(const VariableScope&) = delete;
  VariableScope& operator=(const VariableScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace zvtest
