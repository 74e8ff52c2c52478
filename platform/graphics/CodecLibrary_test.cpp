/*
 * Checks that the codec table loads once with the expected functions, and that both ways of
 * failing, a library that does not open and one that lacks the functions, give errors in the
 * graphics domain that name the culprit.
 */
#include "platform/graphics/CodecLibrary.h"

#include <gtest/gtest.h>

#include "platform/graphics/Bitmap.h"

namespace platform::graphics {
namespace {

using detail::CodecLibrary;

TEST(CodecLibraryTest, OpensTheBuildsCodecsOnceWithTheirOwnFunctions) {
  const auto sonames = CodecLibrary::buildSonames();
  ASSERT_EQ(sonames.size(), 3u);
  for (const auto& soname : sonames) EXPECT_NE(soname.find(".so."), std::string::npos) << soname;
  const auto& codecs = detail::codecs();
  ASSERT_TRUE(codecs.ok()) << codecs.error().localizedDescription();
  // Equal addresses show that a second call answers the same stored result, not a fresh load.
  EXPECT_EQ(&detail::codecs(), &codecs);
  // The test links the codecs itself: the table's entries are the same functions.
  EXPECT_EQ(codecs->GifErrorString, &GifErrorString);
  EXPECT_EQ(codecs->png_read_row, &png_read_row);
}

TEST(CodecLibraryTest, UnusableLibrariesAreGraphicsErrorsNamingWhatIsMissing) {
  struct Case {
    std::vector<std::string> sonames;
    std::string named;
  };
  // The second name is matched as a substring: the first entry resolved is
  // png_create_read_struct_2, which contains it.
  const Case cases[] = {
      {{"libzv-no-such-codec.so.1"}, "libzv-no-such-codec.so.1"},
      // Opens, but holds none of the functions.
      {{"libz.so.1"}, "png_create_read_struct"},
  };
  for (const auto& c : cases) {
    auto library = CodecLibrary::open(c.sonames);
    ASSERT_FALSE(library.ok()) << c.named;
    EXPECT_EQ(library.error().domain, kGraphicsErrorDomain);
    EXPECT_NE(library.error().localizedDescription().find(c.named), std::string::npos)
        << library.error().localizedDescription();
  }
}

}  // namespace
}  // namespace platform::graphics
