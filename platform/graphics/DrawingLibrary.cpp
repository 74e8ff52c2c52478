/*
 * Fills the table of drawing functions by opening the build's libraries and looking up each name,
 * then keeps one copy for the whole process.
 */
#include "platform/graphics/DrawingLibrary.h"

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/SharedLibraries.h"

namespace platform::graphics::detail {

std::vector<std::string> DrawingLibrary::buildSonames() {
  return SharedLibraries::sonames(ZV_DRAWING_SONAMES);  // "libpangocairo-1.0.so.0 ..."
}

Result<DrawingLibrary> DrawingLibrary::open(const std::vector<std::string>& sonames) {
  auto libraries = SharedLibraries::open(sonames);
  if (!libraries) return libraries.error();
  DrawingLibrary library;
// Expands to one lookup per table entry, by the function's own name; the first failure returns its
// error from open.
#define ZV_DRAWING_RESOLVE(name) \
  if (auto missing = libraries->resolve(library.name, #name)) return *missing;
  ZV_DRAWING_FUNCTIONS(ZV_DRAWING_RESOLVE)
#undef ZV_DRAWING_RESOLVE
  return library;
}

const DrawingLibrary& drawing() {
  // A function-local static is initialised once even when threads race here; latecomers wait for
  // the finished table.
  static const DrawingLibrary once = [] {
    auto library = DrawingLibrary::open(DrawingLibrary::buildSonames());
    if (!library) {
      // Nothing can be drawn or measured without them: a broken installation, not bad input.
      std::fprintf(stderr, "The drawing libraries are not usable: %s\n",
                   library.error().localizedDescription().c_str());
      std::abort();
    }
    return library.value();
  }();
  return once;
}

}  // namespace platform::graphics::detail
