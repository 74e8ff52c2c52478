#include "kits/tally/CRKAnalyticsGzipFile.h"

#include <dlfcn.h>
#include <zlib.h>

#include <mutex>

namespace {

using DeflateInit2 = int (*)(z_streamp, int, int, int, int, int, const char*, int);
using Deflate = int (*)(z_streamp, int);
using DeflateEnd = int (*)(z_streamp);
using DeflateReset = int (*)(z_streamp);

constexpr std::size_t kChunk = 5120;

}  // namespace

struct CRKDeflateEntryPoints {
  DeflateInit2 init = nullptr;
  DeflateEnd end = nullptr;
  Deflate deflate = nullptr;
  DeflateReset reset = nullptr;  // optional: without it each file gets a fresh state
};

namespace {

std::mutex gLookupMutex;
std::function<void*(const char*)> gLookup;

CRKDeflateEntryPoints lookUpEntryPoints(const std::function<void*(const char*)>& lookUp) {
  return {reinterpret_cast<DeflateInit2>(lookUp("deflateInit2_")),
          reinterpret_cast<DeflateEnd>(lookUp("deflateEnd")),
          reinterpret_cast<Deflate>(lookUp("deflate")),
          reinterpret_cast<DeflateReset>(lookUp("deflateReset"))};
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

// The deflate state with the entry points that made it.
struct CRKAnalyticsGzipper::State {
  CRKDeflateEntryPoints entryPoints;
  z_stream stream{};

  ~State() {
    if (entryPoints.end) entryPoints.end(&stream);
  }
};

CRKAnalyticsGzipper::CRKAnalyticsGzipper() = default;
CRKAnalyticsGzipper::~CRKAnalyticsGzipper() = default;

// A state made with the same parameters and reset between files writes each file exactly as a
// fresh one would: the reset keeps only the parameters and the allocations.
bool CRKAnalyticsGzipper::prepare() {
  if (state_ && state_->entryPoints.reset && state_->entryPoints.reset(&state_->stream) == Z_OK)
    return true;
  state_.reset();
  const CRKDeflateEntryPoints found = entryPoints();
  if (!found.init || !found.end || !found.deflate) return false;
  auto state = std::make_unique<State>();
  if (found.init(&state->stream, -1, 8, 31, 4, 0, "1.2.5", static_cast<int>(sizeof(z_stream))) !=
      Z_OK)
    return false;
  state->entryPoints = found;
  state_ = std::move(state);
  return true;
}

int CRKAnalyticsGzipper::compress(std::FILE* source, std::FILE* target) {
  if (!prepare()) return -1;
  z_stream& stream = state_->stream;
  const Deflate deflate = state_->entryPoints.deflate;
  unsigned char in[kChunk];
  unsigned char out[kChunk];
  int result = Z_OK;
  int flush = Z_NO_FLUSH;
  bool failed = false;
  do {
    std::size_t count = std::fread(in, 1, kChunk, source);
    if (std::ferror(source)) {
      failed = true;
      break;
    }
    flush = std::feof(source) ? Z_FINISH : Z_NO_FLUSH;
    stream.avail_in = static_cast<uInt>(count);
    stream.next_in = in;
    do {
      stream.avail_out = kChunk;
      stream.next_out = out;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) {
        failed = true;
        break;
      }
      std::size_t produced = kChunk - stream.avail_out;
      if (std::fwrite(out, 1, produced, target) != produced || std::ferror(target)) {
        failed = true;
        break;
      }
    } while (stream.avail_out == 0);
    if (failed || stream.avail_in != 0) {
      failed = true;
      break;
    }
  } while (flush != Z_FINISH);
  // A failed file ends its state; the next file starts a fresh one.
  if (failed || !state_->entryPoints.reset) state_.reset();
  return !failed && result == Z_STREAM_END ? 0 : -1;
}

int CRKAnalyticsGzipFile(std::FILE* source, std::FILE* target) {
  return CRKAnalyticsGzipper().compress(source, target);
}
