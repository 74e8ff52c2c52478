/*
 * Records return addresses when an exception is made and turns them into readable lines only when
 * asked, so symbol lookup costs nothing until then.
 */
#include "platform/foundation/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/foundation/Symbols.h"

namespace platform {

Exception::Exception(std::string name, std::string reason, Value userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
  // Joined once here because what() hands out a pointer into this string and must not throw.
  what_ = name_ + ": " + reason_;
  void* frames[64];
  int count = backtrace(frames, 64);
  // Frame 0 is this constructor, so it is skipped; at most 63 addresses are kept.
  for (int i = 1; i < count; ++i) addresses_.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
}

std::vector<std::string> Exception::callStackSymbols() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    std::uintptr_t address = addresses_[i];
    std::string image = "???";
    std::string symbol;
    std::uintptr_t offset = 0;
    if (auto found = Symbols::lookup(address)) {
      if (found->imagePath) {
        image = found->imagePath;
        if (auto slash = image.rfind('/'); slash != std::string::npos) image.erase(0, slash + 1);
      }
      if (found->name) {
        int status = 0;
        // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name
        // that cannot be demangled is used as it stands.
        std::unique_ptr<char, decltype(&std::free)> demangled(
            abi::__cxa_demangle(found->name, nullptr, nullptr, &status), &std::free);
        symbol = status == 0 && demangled ? demangled.get() : found->name;
        offset = address - found->start;
      }
    }
    std::erase(symbol, ' ');
    if (symbol.empty()) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(address));
      symbol = hex;
    }
    char line[128];
    std::snprintf(line, sizeof line, "%-4zu%-35s 0x%016lx ", i, image.c_str(),
                  static_cast<unsigned long>(address));
    // The symbol is appended outside the fixed buffer, since demangled names can be far longer
    // than 128 characters. Without a symbol the offset stays 0.
    lines.push_back(std::string(line) + symbol + " + " + std::to_string(offset));
  }
  return lines;
}

}  // namespace platform
