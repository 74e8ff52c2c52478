#pragma once

#include <string>

// Demangling of recorded symbols.
class CRKDemangleOperation {
 public:
  // The C++ symbol or type name demangled; the text itself when it is not a mangled name.
  static std::string demangleCppSymbol(const std::string& symbol);
};
