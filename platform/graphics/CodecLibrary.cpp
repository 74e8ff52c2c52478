/*
 * Fills a table of codec function pointers from shared libraries opened at run time. codecs() does
 * this once with the build's own sonames and keeps the outcome, so a failed load is remembered and
 * not tried again.
 */
#include "platform/graphics/CodecLibrary.h"

#include "platform/foundation/SharedLibraries.h"
#include "platform/graphics/Bitmap.h"

namespace platform::graphics::detail {

namespace {

Error codecError(const std::string& what) {
  return graphicsError(kGraphicsErrorUnsupportedFormat,
                       "The image codec libraries are not usable: " + what);
}

}  // namespace

std::vector<std::string> CodecLibrary::buildSonames() {
  return SharedLibraries::sonames(ZV_CODEC_SONAMES);  // "libpng16.so.16 libjpeg.so.62 ..."
}

Result<CodecLibrary> CodecLibrary::open(const std::vector<std::string>& sonames) {
  auto libraries = SharedLibraries::open(sonames);
  if (!libraries) return codecError(libraries.error().localizedDescription());
  CodecLibrary library;
// Expanded once per listed function, this leaves open() at the first one that cannot be resolved,
// so a partly filled table is never returned.
#define ZV_CODEC_RESOLVE(name)                                \
  if (auto missing = libraries->resolve(library.name, #name)) \
    return codecError(missing->localizedDescription());
  ZV_CODEC_FUNCTIONS(ZV_CODEC_RESOLVE)
#undef ZV_CODEC_RESOLVE
  return library;
}

const Result<CodecLibrary>& codecs() {
  static const Result<CodecLibrary> once = CodecLibrary::open(CodecLibrary::buildSonames());
  return once;
}

}  // namespace platform::graphics::detail
