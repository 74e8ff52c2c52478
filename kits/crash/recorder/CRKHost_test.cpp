/*
 * Checks the host facts by changing the shared device facts or the app's bundle, letting the
 * recorder write its metadata and reading the file back. The metadata helper starts the recorder
 * and waits for its background work, so a test must set parameters, bundle and facts before
 * calling it. The sections are then looked up by position, in the order in which they were
 * written. The storage section is tested on a file of its own.
 */
#include "kits/crash/recorder/CRKHost.h"

#include <gtest/gtest.h>

#include <string>

#include "kits/crash/recorder/CRKBinaryImage.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using platform::Value;

class CRKHostTest : public ::testing::Test {
 protected:
  // The device facts are one shared object that outlives the test, so changes are undone here even
  // when an ASSERT ended the body early.
  ~CRKHostTest() override { platform::DeviceFacts::shared().reset(); }

  std::vector<Value> metadata() {
    // Unlike in the file tests, initialization waits until this call, which gives a test time to
    // change its inputs.
    recorder_.initialize();
    // The metadata is written as a set-up job on a queue, so reading before the queues are idle
    // could find no file or half of one.
    EXPECT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
    return CRKFileReadSections(recorder_.path("metadata.crkrecord"), false).value();
  }

  crktest::RecorderScope recorder_;
};

TEST(CRKHostVersionTest, OnlyMajorsFourToNineHaveACode) {
  // Covers both ends of the range, 4 and 9, and the first major beyond each. The minor number must
  // not show: 9.3 gives 90000.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"10.0", 0}, {"9.3", 90000}, {"8.4", 80000}, {"4.0", 40000}, {"3.2", 0}};
  for (auto [version, code] : cases) {
    platform::DeviceFacts::shared().setSystemVersion(version);
    EXPECT_EQ(CRKHostOSVersionCode(), code) << version;
  }
  // This test has no fixture to restore the shared facts, so it does so itself.
  platform::DeviceFacts::shared().reset();
  EXPECT_EQ(CRKHostGetPageSize(), 4096u);
}

TEST_F(CRKHostTest, MetadataHoldsFourSections) {
  recorder_.parameters().apiKey = "key-1";
  auto sections = metadata();
  ASSERT_EQ(sections.size(), 4u);
  const Value& identity = sections[0]["identity"];
  EXPECT_EQ(identity["generator"].stringOr(""), "Redivoradad oVI VER/3.3.4");
  EXPECT_EQ(identity["build_version"].stringOr(""), "82");
  EXPECT_EQ(identity["display_version"].stringOr(""), "3.3.4");
  EXPECT_EQ(identity["api_key"].stringOr(""), "key-1");
  EXPECT_EQ(identity["session_id"].stringOr(""), "session");
  EXPECT_EQ(identity["install_id"].stringOr(""), "install");
  EXPECT_EQ(identity["beta_token"].stringOr(""), "beta");
  // A floor for seconds since 1970 that falls in September 2020; it catches a zero, a negative or
  // a cut-off time.
  EXPECT_GT(identity["started_at"].intOr(0), 1'600'000'000);

  const Value& host = sections[1]["host"];
  auto& facts = platform::DeviceFacts::shared();
  EXPECT_EQ(host["model"].stringOr(""), facts.machine());
  EXPECT_EQ(host["machine"].stringOr(""), "N51AP");
  EXPECT_EQ(host["os_display_version"].stringOr(""), "9.3.5");
  EXPECT_EQ(host["os_build_version"].stringOr(""), facts.systemBuild());
  EXPECT_EQ(host["platform"].stringOr(""), "ios");
  EXPECT_EQ(host["locale"].stringOr(""), facts.localeIdentifier());

  const Value& application = sections[2]["application"];
  EXPECT_EQ(application["bundle_id"].stringOr(""), platform::Bundle::mainBundle()->bundleIdentifier());
  // No custom bundle identifier was set, and the main bundle is no extension, so both values are
  // null where an empty string would also be conceivable.
  EXPECT_TRUE(application["custom_bundle_id"].isNull());
  EXPECT_TRUE(application["extension_id"].isNull());

  const Value& executable = sections[3]["executable"];
  // The expected values are read from the running program itself, since its identifier and load
  // address differ between builds and runs.
  CRKBinaryImageDetails program = CRKBinaryImageReadDetails(*platform::LoadedImages::mainExecutable());
  EXPECT_EQ(executable["uuid"].stringOr(""), program.uuidString);
  EXPECT_EQ(executable["base"].intOr(0), static_cast<std::int64_t>(program.loadAddress));
  EXPECT_FALSE(executable["architecture"].stringOr("").empty());
  EXPECT_EQ(executable["encrypted"].boolean(), false);
  EXPECT_EQ(executable["minimum_sdk_version"].stringOr(""), "0.0.0");
  EXPECT_EQ(executable["built_sdk_version"].stringOr(""), "0.0.0");
}

TEST_F(CRKHostTest, AnExtensionAndAnUnreadableModelAreRecorded) {
  platform::EnvironmentScope environment;
  Value::Map extension{{"NSExtensionPointIdentifier", Value("com.example.widget")}};
  Value::Map info{{"CFBundleIdentifier", Value("viz.vesk.Zorvik.widget")},
                  {"NSExtension", Value(extension)}};
  environment.setBundle(platform::Bundle::withInfo(Value(info)));
  // An empty model stands for a failed lookup, for which the recorder writes "(failed)".
  platform::DeviceFacts::shared().setHardwareModel("");
  auto sections = metadata();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1]["host"]["machine"].stringOr(""), "(failed)");
  EXPECT_EQ(sections[2]["application"]["extension_id"].stringOr(""), "com.example.widget");
  EXPECT_EQ(sections[2]["application"]["bundle_id"].stringOr(""), "viz.vesk.Zorvik.widget");
}

TEST_F(CRKHostTest, StorageIsEmptyWhenTheVolumeCannotBeRead) {
  recorder_.initialize();
  std::string path = recorder_.path("storage.crkrecord");
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), false));
  // statfs fails on the missing path, giving section 0 with no entries; the existing directory
  // next gives section 1 with real numbers.
  CRKHostRecordStorageOfPath(&file, recorder_.path("missing").c_str());
  CRKHostRecordStorageOfPath(&file, recorder_.directory().c_str());
  CRKFileClose(&file);
  auto sections = CRKFileReadSections(path, false).value();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_TRUE(sections[0]["storage"].isMap());
  EXPECT_EQ(sections[0]["storage"].size(), 0u);
  EXPECT_GT(sections[1]["storage"]["total"].intOr(0), 0);
  EXPECT_LE(sections[1]["storage"]["free"].intOr(-1), sections[1]["storage"]["total"].intOr(0));
}

}  // namespace
