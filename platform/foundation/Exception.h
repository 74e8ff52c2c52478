#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// A named exception ("IllegalArgumentException", ...) with a reason, user info and the return
// addresses captured where it was made.
class Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Value userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Value& userInfo() const { return userInfo_; }
  const std::vector<std::uintptr_t>& callStackReturnAddresses() const { return addresses_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  Value userInfo_;
  std::string what_;
  std::vector<std::uintptr_t> addresses_;
};

}  // namespace platform
