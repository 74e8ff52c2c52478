/*
 * Fills the table of engine functions by opening the shared libraries and looking up each entry by
 * name, giving up at the first one missing.
 */
#include "platform/webengine/WebEngineLibrary.h"

#include "platform/foundation/SharedLibraries.h"

namespace platform::webengine::detail {

std::vector<std::string> WebEngineLibrary::buildSonames() {
  return SharedLibraries::sonames(ZV_WEBENGINE_SONAMES);  // "libwebkit2gtk-4.1.so.0 ..."
}

Result<WebEngineLibrary> WebEngineLibrary::open(const std::vector<std::string>& sonames) {
  auto libraries = SharedLibraries::open(sonames);
  if (!libraries) return libraries.error();
  WebEngineLibrary library;
// The name serves as both the table's field and, quoted, the symbol looked up, so the two cannot
// differ.
#define ZV_WEBENGINE_RESOLVE(name) \
  if (auto missing = libraries->resolve(library.name, #name)) return *missing;
  ZV_WEBENGINE_FUNCTIONS(ZV_WEBENGINE_RESOLVE)
  ZV_WEBENGINE_RESOLVE(gdk_x11_display_get_xdisplay)
  ZV_WEBENGINE_RESOLVE(XSetIOErrorHandler)
  ZV_WEBENGINE_RESOLVE(XSetIOErrorExitHandler)
#undef ZV_WEBENGINE_RESOLVE
  return library;
}

}  // namespace platform::webengine::detail
