/*
 * Opens a list of libraries at run time and looks up symbols across them in the order they were
 * opened. The handles are kept together, so a failed open closes the ones before it.
 */
#include "platform/foundation/SharedLibraries.h"

#include <dlfcn.h>

namespace platform {

std::vector<std::string> SharedLibraries::sonames(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    // With no space left, find gives npos, and the minimum makes the rest of the list the last
    // name. Repeated spaces give an end of 0 and add nothing.
    const size_t end = std::min(list.find(' '), list.size());
    if (end > 0) names.emplace_back(list.substr(0, end));
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return names;
}

Result<SharedLibraries> SharedLibraries::open(const std::vector<std::string>& sonames) {
  SharedLibraries libraries;
  for (const auto& soname : sonames) {
    void* handle = ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      const char* reason = ::dlerror();
      libraries.close();
      return Error::withDescription(
          kSharedLibraryErrorDomain, 1,
          "cannot load " + soname + " (" + (reason ? reason : "not found") + ")");
    }
    libraries.handles_.push_back(handle);
  }
  return libraries;
}

void* SharedLibraries::find(const char* name) const {
  for (void* handle : handles_) {
    // The order of opening decides when two libraries hold the same name.
    if (void* symbol = ::dlsym(handle, name)) return symbol;
  }
  return nullptr;
}

Error SharedLibraries::missing(const char* name) {
  return Error::withDescription(kSharedLibraryErrorDomain, 2,
                                std::string("no function ") + name + " in the loaded libraries");
}

void SharedLibraries::close() {
  for (void* handle : handles_) ::dlclose(handle);
  // Emptied so that a second close does not release the handles again.
  handles_.clear();
}

}  // namespace platform
