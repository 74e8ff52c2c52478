#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The image and the symbol holding an address of this process.
struct Symbol {
  // The image's file as the loader names it (the program's as it was started); null when unknown.
  const char* imagePath = nullptr;
  std::uintptr_t imageBase = 0;
  // The symbol's mangled name, null when no symbol holds the address; `start` is its first byte.
  const char* name = nullptr;
  std::uintptr_t start = 0;
};

// Names addresses of this process as the dynamic loader does. The program exports none of its own
// functions, so for an address in the program that the loader cannot name, the program's symbol
// table (read from its file once, on the first such address, and kept) names it; a program
// stripped of that table leaves those addresses without a name. Thread-safe.
class Symbols {
 public:
  // Nothing when no loaded image holds the address. The names live as long as their image.
  static std::optional<Symbol> lookup(const void* address);
  static std::optional<Symbol> lookup(std::uintptr_t address) {
    return lookup(reinterpret_cast<const void*>(address));
  }
};

}  // namespace platform
