/*
 * Opens FFmpeg's shared libraries at run time and fills a table of function pointers that the
 * media layer calls through. The first call to loadFFmpeg or ffmpeg runs the load inside a
 * static's initialization, and later calls read the stored table or error. Opening resolves every
 * function first and then compares major versions, since the version functions are themselves
 * reached through the table.
 */
#include "platform/media/FFmpegLibrary.h"

#include <cstdarg>
#include <string_view>

#include "platform/foundation/Check.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SharedLibraries.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaLoading.h"

namespace platform::media::detail {

namespace {

Error loadError(const std::string& what) {
  return mediaError(kMediaErrorUnknown, "The media libraries are not usable: " + what);
}

// FFmpeg's levels rise with verbosity, so this drops whatever is chattier than a warning. Longer
// lines are cut to fit the buffer, and trailing line breaks are removed before logging.
void logCallback(void* object, int level, const char* format, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char line[512];
  int prefix = 1;
  ffmpeg().av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) Log::debug(std::string("media: ").append(text));
}

struct Loaded {
  FFmpegLibrary library;
  OptionalError error;
};

// Initialization of a local static runs once even when threads race for it. A failure is kept as
// well, so the load is not tried again in this process.
const Loaded& loaded() {
  static const Loaded once = [] {
    Loaded result;
    auto library = FFmpegLibrary::open(FFmpegLibrary::buildSonames());
    if (!library) {
      result.error = library.error();
      return result;
    }
    result.library = library.value();
    // Last, because the callback calls ffmpeg(), which comes back to this static: a line logged
    // while it is still being initialized would re-enter the initialization.
    result.library.av_log_set_callback(logCallback);
    return result;
  }();
  return once;
}

}  // namespace

std::vector<std::string> FFmpegLibrary::buildSonames() {
  return SharedLibraries::sonames(ZV_FFMPEG_SONAMES);  // "libavformat.so.N libavcodec.so.N ..."
}

Result<FFmpegLibrary> FFmpegLibrary::open(const std::vector<std::string>& sonames) {
  auto libraries = SharedLibraries::open(sonames);
  if (!libraries) return loadError(libraries.error().localizedDescription());
  auto fail = [&](const std::string& what) {
    libraries->close();
    return loadError(what);
  };
  FFmpegLibrary library;
// Looks up each listed function under its own name and stops at the first one missing.
#define ZV_FFMPEG_RESOLVE(name)                               \
  if (auto missing = libraries->resolve(library.name, #name)) \
    return loadError(missing->localizedDescription());
  ZV_FFMPEG_FUNCTIONS(ZV_FFMPEG_RESOLVE)
#undef ZV_FFMPEG_RESOLVE

  // A library of another major version has another binary interface than the headers describe.
  struct Version {
    const char* library;
    unsigned loaded;
    unsigned built;
  };
  // The major version sits above the low 16 bits: 60.3.100 is packed as 3933028, and shifting
  // right by 16 gives 60.
  const Version versions[] = {
      {"libavformat", library.avformat_version() >> 16, LIBAVFORMAT_VERSION_MAJOR},
      {"libavcodec", library.avcodec_version() >> 16, LIBAVCODEC_VERSION_MAJOR},
      {"libavutil", library.avutil_version() >> 16, LIBAVUTIL_VERSION_MAJOR},
      {"libswresample", library.swresample_version() >> 16, LIBSWRESAMPLE_VERSION_MAJOR},
      {"libswscale", library.swscale_version() >> 16, LIBSWSCALE_VERSION_MAJOR},
  };
  for (const auto& version : versions) {
    if (version.loaded != version.built) {
      return fail(std::string(version.library) + " has major version " +
                  std::to_string(version.loaded) + ", this program was built for " +
                  std::to_string(version.built));
    }
  }
  return library;
}

const OptionalError& loadFFmpeg() { return loaded().error; }

const FFmpegLibrary& ffmpeg() {
  // After a failed load the table is default-made and every entry is null, so a call through it
  // would crash.
  ZV_DCHECK(!loaded().error);
  return loaded().library;
}

}  // namespace platform::media::detail

namespace platform::media {

const OptionalError& loadMediaLibraries() { return detail::loadFFmpeg(); }

}  // namespace platform::media
