/*
 * Checks loading of the FFmpeg shared libraries from both sides: the build's own set must load and
 * give a working function table, and an unusable library must come back as a media error that
 * names the file or function at fault.
 */
#include "platform/media/FFmpegLibrary.h"

#include <gtest/gtest.h>

#include "platform/media/MediaError.h"

namespace platform::media {
namespace {

using detail::FFmpegLibrary;

TEST(FFmpegLibraryTest, LoadsTheBuildsLibrariesOnce) {
  auto sonames = FFmpegLibrary::buildSonames();
  ASSERT_EQ(sonames.size(), 5u);
  // A versioned name such as libz.so.1 contains ".so.", while a bare libz.so does not.
  for (const auto& soname : sonames) EXPECT_NE(soname.find(".so."), std::string::npos) << soname;
  EXPECT_FALSE(detail::loadFFmpeg());
  EXPECT_EQ(&detail::loadFFmpeg(), &detail::loadFFmpeg());
  // The table's entries are the libraries' own functions.
  EXPECT_EQ(detail::ffmpeg().avformat_version(), avformat_version());
}

TEST(FFmpegLibraryTest, UnusableLibrariesAreErrorsNamingWhatIsMissing) {
  struct Case {
    std::vector<std::string> sonames;
    std::string named;
  };
  const Case cases[] = {
      {{"libzv-no-such-library.so.1"}, "libzv-no-such-library.so.1"},
      // Opens, but holds none of the functions.
      {{"libz.so.1"}, "av_audio_fifo_alloc"},
  };
  for (const auto& c : cases) {
    auto library = FFmpegLibrary::open(c.sonames);
    // Stops here on an unexpected success, since error() below needs a failed result.
    ASSERT_FALSE(library.ok()) << c.named;
    EXPECT_EQ(library.error().domain, kMediaErrorDomain);
    EXPECT_NE(library.error().localizedDescription().find(c.named), std::string::npos)
        << library.error().localizedDescription();
  }
}

}  // namespace
}  // namespace platform::media
