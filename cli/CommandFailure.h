#pragma once

#include <stdexcept>
#include <string>

// A command that could not do its job: printed as one line, exit status 1.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that does not make sense: printed with a hint, exit status 2.
class UsageFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
