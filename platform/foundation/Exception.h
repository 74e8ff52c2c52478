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
  // One line a frame, as the platform lists a call stack: frame number, image name, address,
  // symbol, "+" and the offset into the symbol, e.g.
  // "2   zorvik                              0x000055d0c8a1b2c4 ANL::init() + 52".
  // Symbols have no blanks of their own (demangled names are written without them); a frame
  // without a symbol shows its address there.
  std::vector<std::string> callStackSymbols() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string name_;
  std::string reason_;
  Value userInfo_;
  std::string what_;
  std::vector<std::uintptr_t> addresses_;
};

}  // namespace platform
