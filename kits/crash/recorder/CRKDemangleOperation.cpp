#include "kits/crash/recorder/CRKDemangleOperation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

std::string CRKDemangleOperation::demangleCppSymbol(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : symbol;
}
