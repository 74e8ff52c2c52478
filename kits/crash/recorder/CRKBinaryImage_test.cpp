/*
 * Runs the real recorder against the images of the test process and checks both the node table and
 * the log lines. The system version given to start() picks the branch under test: 8.4 for loader
 * callbacks, 9.3 for the launch snapshot. Lines are written on a queue, so reads of the log go
 * through lines(), which drains that queue first. The snapshot tests also feed made-up images
 * straight into the store and record functions, with no observer adding lines in between.
 */
#include "kits/crash/recorder/CRKBinaryImage.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/app/DeviceFacts.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"

namespace {

using platform::LoadedImages;
using platform::Value;

class CRKBinaryImageTest : public ::testing::Test {
 protected:
  // The system version set by start() is process-wide, so it is reset here to keep it from leaking
  // into the next test.
  ~CRKBinaryImageTest() override { platform::DeviceFacts::shared().reset(); }

  // The version must be set before initialize(), because set-up reads it once to choose between
  // callbacks and snapshot.
  void start(const char* systemVersion) {
    platform::DeviceFacts::shared().setSystemVersion(systemVersion);
    recorder_.initialize();
    drain();
  }
  // An empty synchronous job returns only after the jobs queued before it have run.
  static void drain() { CRKBinaryImagesQueue()->sync([] {}); }

  std::vector<Value> lines() {
    drain();
    return CRKFileReadSections(recorder_.path("binary_images.crkrecord"), false).value();
  }

  crktest::RecorderScope recorder_;
};

TEST_F(CRKBinaryImageTest, WithLoaderCallbacksEveryLoadAndUnloadIsLogged) {
  start("8.4");
  auto images = LoadedImages::list();
  auto atStart = lines();
  ASSERT_EQ(atStart.size(), images.size());
  // Index by index comparison also proves that the batch keeps the order in which the images were
  // reported.
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Value& load = atStart[i]["load"];
    EXPECT_EQ(load["path"].stringOr(""), images[i].path);
    EXPECT_EQ(load["base"].intOr(0), static_cast<std::int64_t>(images[i].header));
    // From the header to the end of the code, wherever the code segment starts.
    EXPECT_EQ(load["size"].intOr(0), static_cast<std::int64_t>(images[i].textAddress +
                                                               images[i].textSize - images[i].header));
  }
  // The program's UUID is its build-id's first 16 bytes.
  EXPECT_EQ(atStart[0]["load"]["uuid"].stringOr("").size(), 32u);

  // Counts on libanl not being loaded yet and on the close really unloading it, which gives
  // exactly one load and one unload line.
  void* handle = LoadedImages::open("libanl.so.1", RTLD_NOW);
  ASSERT_NE(handle, nullptr);
  LoadedImages::close(handle);
  auto after = lines();
  ASSERT_EQ(after.size(), images.size() + 2);
  const Value& load = after[images.size()]["load"];
  const Value& unload = after[images.size() + 1]["unload"];
  EXPECT_NE(load["path"].stringOr("").find("libanl"), std::string::npos);
  EXPECT_EQ(unload["path"].stringOr(""), load["path"].stringOr(""));
  // The two sides use different fallbacks, so the check fails if the entry is missing from both
  // lines.
  EXPECT_EQ(unload["uuid"].stringOr("-"), load["uuid"].stringOr(""));
  EXPECT_EQ(unload["base"].intOr(0), load["base"].intOr(1));
}

TEST_F(CRKBinaryImageTest, OnSystemNineOnlyTheImagesAtLaunchAreLogged) {
  zvtest::LogCapture log;
  start("9.3");
  EXPECT_TRUE(log.contains(
      "[Vovudivirez:Crash] Warning: iOS 9 workaround for binary image loading issue in place."));
  std::size_t atStart = lines().size();
  EXPECT_EQ(atStart, LoadedImages::list().size());
  // With no observer registered, this load and unload must add nothing to the log.
  void* handle = LoadedImages::open("libanl.so.1", RTLD_NOW);
  LoadedImages::close(handle);
  EXPECT_EQ(lines().size(), atStart);
}

TEST_F(CRKBinaryImageTest, TheTableTracks512ImagesAndUnloadsKeepTheirKey) {
  start("9.3");
  const CRKBinaryImageNode* nodes = gCRKContext.writable->binaryImage.nodes;
  // Nodes fill from the front, so the first zero address marks the number taken at launch and the
  // index of the next free node.
  int used = 0;
  while (used < kCRKBinaryImageNodeCount && nodes[used].baseAddress != 0) ++used;
  CRKBinaryImageDetails details;
  details.path = "/opt/made-up.so";
  details.textSize = 100;
  details.crashInfoAddress = 0x5000;
  // The bound is inclusive, so one image more than the table holds is stored. Each address encodes
  // its node index: index 511 gives 0x101ff000, the last one tracked, and 512 gives 0x10200000,
  // which finds no free node.
  for (int i = used; i <= kCRKBinaryImageNodeCount; ++i) {
    details.loadAddress = 0x10000000 + static_cast<std::uintptr_t>(i) * 0x1000;
    CRKBinaryImageStoreDetails(true, details);
  }
  drain();
  std::string log = recorder_.sdkLog();
  EXPECT_NE(log.find("CRKBinaryImageStoreDetails: Error: Unable to track a loaded node 0x10200000\n"),
            std::string::npos)
      << log;
  // The untracked image still has its line, since a full table doesn't stop the logging.
  auto written = lines();
  EXPECT_EQ(written.back()["load"]["base"].intOr(0), 0x10200000);
  EXPECT_EQ(nodes[kCRKBinaryImageNodeCount - 1].baseAddress, 0x101ff000u);

  // Unloads the first made-up image. Its node must keep the address while size and crashInfo drop
  // to zero.
  details.loadAddress = 0x10000000 + static_cast<std::uintptr_t>(used) * 0x1000;
  CRKBinaryImageStoreDetails(false, details);
  EXPECT_EQ(nodes[used].baseAddress, details.loadAddress);
  EXPECT_EQ(nodes[used].size, 0u);
  EXPECT_EQ(nodes[used].crashInfo, 0u);
  EXPECT_EQ(lines().back()["unload"]["base"].intOr(0), static_cast<std::int64_t>(details.loadAddress));
}

TEST_F(CRKBinaryImageTest, OnlyFrameworksOutsideTheSystemCarryBundleValues) {
  start("9.3");
  std::string framework = recorder_.directory() + "/Kit.framework";
  // The plist sits directly in the framework folder, which is where the image's parent folder is
  // opened as a bundle. Its short version is empty on purpose.
  zvtest::writeFile(framework + "/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>vir.kit</string>"
                    "<key>CFBundleVersion</key><string>12</string>"
                    "<key>CFBundleShortVersionString</key><string></string>"
                    "</dict></plist>");
  struct Case {
    std::string path;
    bool bundle;
  };
  const Case cases[] = {
      {framework + "/Kit", true},
      {"/System" + framework + "/Kit", false},
      {recorder_.directory() + "/libkit.so", false},
  };
  for (const Case& c : cases) {
    CRKBinaryImageDetails details;
    details.path = c.path;
    details.loadAddress = 0x7000;
    // Skips the table and writes straight to the file, which set-up has closed, so each case also
    // goes through reopening and closing it.
    CRKBinaryImageRecordSlice(details, true);
    auto written = lines();
    const Value& load = written.back()["load"];
    EXPECT_EQ(load["bundle_id"].stringOr(""), c.bundle ? "vir.kit" : "") << c.path;
    EXPECT_EQ(load["build_version"].stringOr(""), c.bundle ? "12" : "") << c.path;
    // An empty version is left out.
    EXPECT_TRUE(load["display_version"].isNull()) << c.path;
    // The "-" fallback tells a missing entry from an empty one: the UUID is written even when
    // empty, unlike the bundle version above.
    EXPECT_EQ(load["uuid"].stringOr("-"), "");
  }
}

TEST_F(CRKBinaryImageTest, FindsTheProgramByItsUUID) {
  start("9.3");
  auto program = LoadedImages::mainExecutable();
  ASSERT_TRUE(program);
  // Reads the expected UUID through the same function the search uses, so the test checks the
  // matching, not the UUID's value.
  CRKBinaryImageDetails expected = CRKBinaryImageReadDetails(*program);
  CRKBinaryImageDetails found;
  ASSERT_TRUE(CRKBinaryImageFindImageForUUID(expected.uuidString, &found));
  EXPECT_EQ(found.path, program->path);
  EXPECT_EQ(found.loadAddress, program->header);
  EXPECT_FALSE(CRKBinaryImageFindImageForUUID("00000000000000000000000000000000", &found));
  EXPECT_FALSE(CRKBinaryImageFindImageForUUID(nullptr, &found));
}

}  // namespace
