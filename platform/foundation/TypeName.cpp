/*
 * Turns the compiler's type names into readable ones, from which the short name and the object
 * description are built.
 */
#include "platform/foundation/TypeName.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

std::string demangledTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, so it must be released with free.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : type.name();
}

std::string unqualifiedTypeName(const std::type_info& type) {
  std::string name = demangledTypeName(type);
  std::size_t end = name.find('<');
  // Searching back from the "<" skips any "::" inside template arguments: "a::B<c::D>" gives
  // "B<c::D>".
  std::size_t colons = name.rfind("::", end == std::string::npos ? std::string::npos : end);
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::string objectDescription(const void* object, const std::type_info& type) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", object);
  return "<" + demangledTypeName(type) + ": " + address + ">";
}

}  // namespace platform
