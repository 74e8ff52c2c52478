#include "kits/tally/CRKAnalyticsGzipFile.h"

#include <dlfcn.h>
#include <zlib.h>

#include <mutex>

namespace {

using DeflateInit2 = int (*)(z_streamp, int, int, int, int, int, const char*, int);
using Deflate = int (*)(z_streamp, int);
using DeflateEnd = int (*)(z_streamp);

constexpr std::size_t kChunk = 5120;

std::mutex gLookupMutex;
std::function<void*(const char*)> gLookup;

struct CRKDeflateEntryPoints {
  DeflateInit2 init = nullptr;
  DeflateEnd end = nullptr;
  Deflate deflate = nullptr;
};

CRKDeflateEntryPoints lookUpEntryPoints(const std::function<void*(const char*)>& lookUp) {
  return {reinterpret_cast<DeflateInit2>(lookUp("deflateInit2_")),
          reinterpret_cast<DeflateEnd>(lookUp("deflateEnd")),
          reinterpret_cast<Deflate>(lookUp("deflate"))};
}

CRKDeflateEntryPoints entryPoints() {
  {
    std::lock_guard lock(gLookupMutex);
    if (gLookup) return lookUpEntryPoints(gLookup);
  }
  // Looked up once among the loaded libraries, which keep them for the life of the process. The
  // build links with --as-needed: the reference to zlibVersion keeps zlib loaded, so the lookup
  // by name finds it even in a program that calls no other zlib function.
  static const CRKDeflateEntryPoints kLoaded = lookUpEntryPoints([](const char* name) {
    static const char* const kLinked = zlibVersion();
    (void)kLinked;
    return dlsym(RTLD_DEFAULT, name);
  });
  return kLoaded;
}

}  // namespace

void CRKAnalyticsGzipSetSymbolLookup(std::function<void*(const char* name)> lookup) {
  std::lock_guard lock(gLookupMutex);
  gLookup = std::move(lookup);
}

int CRKAnalyticsGzipFile(std::FILE* source, std::FILE* target) {
  const auto [init, end, deflate] = entryPoints();
  if (!init || !end || !deflate) return -1;
  z_stream stream{};
  if (init(&stream, -1, 8, 31, 4, 0, "1.2.5", static_cast<int>(sizeof(z_stream))) != Z_OK)
    return -1;
  unsigned char in[kChunk];
  unsigned char out[kChunk];
  int result = Z_OK;
  int flush = Z_NO_FLUSH;
  do {
    std::size_t count = std::fread(in, 1, kChunk, source);
    if (std::ferror(source)) {
      end(&stream);
      return -1;
    }
    flush = std::feof(source) ? Z_FINISH : Z_NO_FLUSH;
    stream.avail_in = static_cast<uInt>(count);
    stream.next_in = in;
    do {
      stream.avail_out = kChunk;
      stream.next_out = out;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        end(&stream);
        return -1;
      }
      std::size_t produced = kChunk - stream.avail_out;
      if (std::fwrite(out, 1, produced, target) != produced || std::ferror(target)) {
        end(&stream);
        return -1;
      }
    } while (stream.avail_out == 0);
    if (stream.avail_in != 0) {
      end(&stream);
      return -1;
    }
  } while (flush != Z_FINISH);
  end(&stream);
  return result == Z_STREAM_END ? 0 : -1;
}
