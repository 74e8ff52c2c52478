#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"

namespace platform {

inline constexpr const char* kSharedLibraryErrorDomain = "SharedLibraryErrorDomain";

// Libraries a layer opens at run time rather than linking, so that programs which never call them
// start without them (and without what they depend on). Once opened they stay loaded.
class SharedLibraries {
 public:
  // The sonames of a space-separated list ("libfoo.so.1 libbar.so.2 ").
  static std::vector<std::string> sonames(std::string_view list);

  // Opens each library with what it needs; fails naming the first that would not open (and
  // closes those already opened). Their functions are bound at their first call (those of a
  // library built to bind at load aside): a command that calls a few of them does not pay for
  // binding every function of every library they depend on.
  static Result<SharedLibraries> open(const std::vector<std::string>& sonames);

  // The address of a function (or variable) in the first library that holds it; null when none
  // does.
  void* find(const char* name) const;

  // Stores the function (or variable) `name` in `slot`. When no library holds it, closes them and
  // answers the error that says so ("no function <name> in the loaded libraries").
  template <class Entry>
  OptionalError resolve(Entry*& slot, const char* name) {
    slot = reinterpret_cast<Entry*>(find(name));
    if (slot) return std::nullopt;
    close();
    return missing(name);
  }

  // Closes the libraries (when what was needed of them is missing).
  void close();

 private:
  static Error missing(const char* name);

  std::vector<void*> handles_;
};

}  // namespace platform
