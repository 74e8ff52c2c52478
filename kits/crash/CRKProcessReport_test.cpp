// Symbolication and demangling of an earlier launch's records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/CRKProcessReportOperation.h"
#include "kits/crash/CRKSymbolResolver.h"
#include "kits/crash/recorder/CRKBinaryImage.h"
#include "platform/app/LoadedImages.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"

// Exported (not file-local), so the dynamic loader can name them.
__attribute__((noinline)) int crkSymbolicationFirstFunction(int value) { return value * 3 + 1; }
// With noinline the function keeps a body and an address of its own, which the tests below need
// when they turn function pointers into stack frames.
__attribute__((noinline)) int crkSymbolicationSecondFunction(int value) { return value * 5 + 2; }

namespace {

using platform::Value;

std::string numberText(std::uint64_t value) { return std::to_string(value); }

// The program's own image as the binary images record names it.
CRKBinaryImageDetails programImage() {
  // The main executable is dereferenced unchecked, so this works only where the loader reports
  // one.
  return CRKBinaryImageReadDetails(*platform::LoadedImages::mainExecutable());
}

// Only the base is the caller's to choose. UUID and size come from the real image, so a resolver
// can match the line to this process's image while the addresses lie elsewhere.
std::string loadLine(const CRKBinaryImageDetails& image, std::uint64_t base) {
  return R"({"load":{"uuid":")" + std::string(image.uuidString) + R"(","base":)" +
         numberText(base) + R"(,"size":)" + numberText(image.textSize) + "}}";
}

TEST(CRKDemangleTest, MangledNamesAndTheirBlockFormsAreDemangled) {
  struct Case {
    std::optional<std::string> symbol;
    std::optional<std::string> demangled;
  };
  // A missing result means there was nothing to demangle, which covers plain names, broken ones
  // and no name at all. The block suffix is kept after the demangled part.
  const Case cases[] = {
      {"_ZN3foo3barEv", "foo::bar()"},
      {"__ZN3foo3barEi_block_invoke_2", "foo::bar(int)_block_invoke_2"},
      {"__Z_block_invoke", std::nullopt},
      {"_TFC4main3FooCfMS0_FT_S0_", std::nullopt},
      {"main", std::nullopt},
      {"_Znot-a-name", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CRKDemangleOperation::demangleSymbol(c.symbol), c.demangled)
        << c.symbol.value_or("(none)");
  }
}

TEST(CRKSymbolResolverTest, AddressesOfThisBuildResolveToTheirFunctions) {
  crkkit::AppScope app;
  const CRKBinaryImageDetails image = programImage();
  // A zero size would put every address outside the image, and the checks below would fail for the
  // wrong reason.
  ASSERT_GT(image.textSize, 0u);
  const std::string directory = app.home() + "/report";
  // The earlier launch had the program at another base; the UUID matches this process's image.
  const std::uint64_t earlierBase = 0x10000000;
  crkkit::writeReport(directory, "s", {});
  crkkit::writeRecord(
      directory + "/binary_images.crkrecord",
      {R"({"unload":{"uuid":"x","base":1,"size":1}})", loadLine(image, earlierBase)});
  // Moves a function of this process to where the earlier launch would have had it. A function
  // 0x2000 past loadAddress with plus 4 becomes 0x10000000 + 0x2000 + 4 = 0x10002004.
  const auto inEarlier = [&](auto* function, std::uint64_t plus) {
    return earlierBase + (reinterpret_cast<std::uintptr_t>(function) - image.loadAddress) + plus;
  };
  // Four frames: inside the first function, at the very start of the second, one past the image's
  // end, and zero.
  crkkit::writeRecord(
      directory + "/signal.crkrecord",
      {R"({"signal":{"number":11}})",
       R"({"threads":[{"stacktrace":[)" + numberText(inEarlier(&crkSymbolicationFirstFunction, 4)) +
           "," + numberText(inEarlier(&crkSymbolicationSecondFunction, 0)) + "," +
           numberText(earlierBase + image.textSize) + ",0]}]}"});
  // The output is read right after start() returns, so the operation has to finish its work inside
  // that call.
  CRKProcessReportOperation(CRKInternalReport::reportWithPath(directory),
                            std::make_shared<CRKSymbolResolver>())
      .start();

  auto lines = CRKFileReadSections(directory + "/signal.crkrecord.symbolicated", false);
  ASSERT_TRUE(lines && lines->size() == 1);
  const Value& frames = (*lines)[0]["threads"][0];
  // The count must hold before the frames are indexed. Unresolved addresses keep their place in
  // the list and are not dropped.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0]["symbol"].stringOr(""), "crkSymbolicationFirstFunction(int)");
  EXPECT_EQ(frames[0]["offset"], Value(4));
  EXPECT_FALSE(frames[0]["library"].isNull());
  // A return address at a function's first instruction belongs to the call before it.
  EXPECT_NE(frames[1]["symbol"].stringOr(""), "crkSymbolicationSecondFunction(int)");
  // base + size lies outside the image; address 0 is never resolved.
  for (int i : {2, 3}) {
    // The image covers base up to, but not including, base + size, so frame 2 is the first address
    // beyond it.
    EXPECT_TRUE(frames[i]["symbol"].isNull()) << i;
    EXPECT_EQ(frames[i]["offset"], Value(0)) << i;
  }
  // 1 * 3 + 1 is 4 and 1 * 5 + 2 is 7, together 11.
  EXPECT_EQ(crkSymbolicationFirstFunction(1) + crkSymbolicationSecondFunction(1), 11);

  // On a full disk the symbolicated file is not left empty or cut short, to be sent as whole.
  static std::size_t room;
  // With 0 bytes the first write already fails. With 24 a beginning of the file reaches the disk
  // before the space runs out.
  for (std::size_t bytes : {std::size_t{0}, std::size_t{24}}) {
    SCOPED_TRACE(bytes);
    room = bytes;
    // The hook captures nothing, which is why room is static: a local variable would have to be
    // captured.
    CRKFileSetWriteFunction([](int fd, const void* data, std::size_t count) -> ssize_t {
      if (room == 0) {
        errno = ENOSPC;
        return -1;
      }
      // A short write is reported as such, so the writer has to come back for the rest and then
      // meets ENOSPC.
      const std::size_t taken = std::min(count, room);
      room -= taken;
      return ::write(fd, data, taken);
    });
    CRKProcessReportOperation(CRKInternalReport::reportWithPath(directory),
                              std::make_shared<CRKSymbolResolver>())
        .start();
    // Cleared in each pass, or later writes in this process would still go through the hook with
    // no room left.
    CRKFileSetWriteFunction(nullptr);
    // The successful run above had already written this file, so the check also covers a complete
    // older result, which must not survive a failed rewrite.
    EXPECT_FALSE(zvtest::fileExists(directory + "/signal.crkrecord.symbolicated"));
  }
}

TEST(CRKSymbolResolverTest, DemangledNamesReplaceMangledOnes) {
  // The test keeps its own pointer to the frame. The new name shows up through it because
  // demangling changes the frame object in place.
  auto frame = CRKStackFrame::stackFrameWithSymbol("_ZN3foo3barEv");
  CRKDemangleOperation demangling;
  demangling.setThreadArray({{frame, CRKStackFrame::stackFrameWithSymbol("plain")}});
  demangling.start();
  EXPECT_EQ(frame->symbol(), "foo::bar()");
  EXPECT_EQ(demangling.threadArray()[0][1]->symbol(), "plain");
}

TEST(CRKSymbolResolverTest, UnloadLinesLoadNothingAndNothingResolves) {
  crkkit::AppScope app;
  zvtest::LogCapture log;
  const std::string path = app.home() + "/binary_images.crkrecord";
  // The address asked for below, 4100, lies within the unloaded range 4096 to 4195, so it would
  // resolve if the unload line were taken for a load. The second line has no usable base.
  crkkit::writeRecord(path, {R"({"unload":{"uuid":"x","base":4096,"size":100}})",
                             R"({"load":{"uuid":"y","base":null,"size":100}})"});
  CRKSymbolResolver resolver;
  // A readable file counts as success even when it yields no image. Only the missing file below
  // returns false and is logged.
  EXPECT_TRUE(resolver.loadBinaryImagesFromFile(path));
  EXPECT_TRUE(resolver.binaryImages().empty());
  EXPECT_EQ(resolver.frameForAddress(4100), nullptr);
  EXPECT_FALSE(resolver.loadBinaryImagesFromFile(app.home() + "/missing"));
  EXPECT_TRUE(log.contains("[Vovudivirez:Crash:SymbolResolver] failed to read binary image file"));
}

TEST(CRKProcessReportTest, AReportWithoutImagesIsLeftUnsymbolicated) {
  crkkit::AppScope app;
  zvtest::LogCapture log;
  const std::string directory = app.home() + "/report";
  crkkit::writeReport(directory, "s", {"signal.crkrecord"});
  CRKProcessReportOperation(CRKInternalReport::reportWithPath(directory),
                            std::make_shared<CRKSymbolResolver>())
      .start();
  EXPECT_FALSE(zvtest::fileExists(directory + "/signal.crkrecord.symbolicated"));
}

}  // namespace
