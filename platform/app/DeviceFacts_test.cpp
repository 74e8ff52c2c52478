/*
 * Checks the device facts through the one instance the whole process shares: tests set or read
 * facts on it and compare the answers. The two vendor identifier tests also depend on the disk, so
 * they make a temporary home before asking, and the answer changes with the home in force.
 */
#include "platform/app/DeviceFacts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

class DeviceFactsTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a fact set by one test cannot leak into the next through
  // the shared instance.
  void TearDown() override { DeviceFacts::shared().reset(); }
  DeviceFacts& facts_ = DeviceFacts::shared();
};

TEST_F(DeviceFactsTest, ComparesVersionsNumerically) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts compare as numbers, so "9.10" is above "9.3" (10 > 3) although it sorts below it as
  // text. "8" equals "8.0", and the "b2" in "10.0b2" does not count.
  const Case cases[] = {
      {"9.3.5", "9.3.5", 0}, {"9.3.5", "9.3", 1},  {"9.10", "9.3", 1},
      {"8.0", "8", 0},       {"7.1.2", "8.0", -1}, {"10.0b2", "10.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceFacts::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign exactly, so the answers are held to -1, 0 and 1, not
    // just to negative or positive.
    EXPECT_EQ(DeviceFacts::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  facts_.setSystemVersion("9.3.5");
  EXPECT_TRUE(facts_.systemVersionAtLeast("9.0"));
  // A text comparison would fail here, since '9' sorts after '1'.
  EXPECT_FALSE(facts_.systemVersionAtLeast("10"));
}

TEST_F(DeviceFactsTest, SystemBuildIsSettableAndNeverEmpty) {
  // The default comes from the machine or its environment, so only its presence can be checked,
  // not its text.
  EXPECT_FALSE(facts_.systemBuild().empty());
  facts_.setSystemBuild("13G36");
  EXPECT_EQ(facts_.systemBuild(), "13G36");
  facts_.reset();
  EXPECT_NE(facts_.systemBuild(), "13G36");
}

TEST_F(DeviceFactsTest, ScreenPresetsByHeight) {
  EXPECT_EQ(facts_.screen(), (DeviceFacts::Screen{320, 568, 2}));
  struct Case {
    double height;
    DeviceFacts::Screen screen;
  };
  // 568 comes last although it is the default: by then the screen is 736 high, so the preset has
  // to do the work, and the refused 500 below must leave 568 standing.
  const Case cases[] = {
      {480, {320, 480, 2}}, {667, {375, 667, 2}}, {736, {414, 736, 3}}, {568, {320, 568, 2}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(facts_.setScreenHeight(c.height));
    EXPECT_EQ(facts_.screen(), c.screen) << c.height;
  }
  EXPECT_FALSE(facts_.setScreenHeight(500));
  EXPECT_EQ(facts_.screen().height, 568);
}

TEST_F(DeviceFactsTest, VendorIdentifierIsKeptPerHome) {
  zvtest::TempHome first;
  std::string id = facts_.identifierForVendor();
  EXPECT_TRUE(UUID::fromString(id));
  EXPECT_EQ(facts_.identifierForVendor(), id);
  {
    // The inner home is in force only within this block; an identifier remembered for the first
    // home must not be answered for it.
    zvtest::TempHome second;
    EXPECT_NE(facts_.identifierForVendor(), id);
  }
  EXPECT_EQ(facts_.identifierForVendor(), id);  // read back from the first home
}

// Whatever stands in the vendor file's place and is not the small list the app writes is never
// followed nor read, and a new identifier is made: a huge file of the app's is kept aside and the
// new identifier stored; what is not the app's (a link to another device's file, a FIFO, a
// folder) stays as it is.
TEST_F(DeviceFactsTest, AVendorFileThatIsNotOneIsNeverFollowed) {
  // A well-formed UUID, stored below under the right key, so that only the kind or size of the
  // file can be the reason it is not taken.
  const std::string theirs = "11111111-2222-3333-4444-555555555555";
  for (const std::string_view shape : {"link", "fifo", "folder", "huge"}) {
    SCOPED_TRACE(shape);
    zvtest::TempHome home;
    const std::string bytes =
        PropertyList::write(Value::map({{"identifierForVendor", theirs}}), PropertyListFormat::XML)
            ->toString();
    const std::string outside = zvtest::writeFile(home.path() + "/elsewhere.plist", bytes);
    const std::string path = *Sandbox::file(SandboxFolder::Preferences, "zorvik.device.plist");
    if (shape == "link") {
      ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
    } else if (shape == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (shape == "folder") {
      // Writing a file beneath the path makes the path itself a folder.
      zvtest::writeFile(path + "/inside", "x");
    } else {
      zvtest::writeFile(path, "");
      // Extends the empty file to 2 GiB without writing data; the ll keeps the shift from
      // overflowing a 32-bit int.
      ASSERT_EQ(::truncate(path.c_str(), 2ll << 30), 0);
    }
    const std::string id = facts_.identifierForVendor();
    EXPECT_TRUE(UUID::fromString(id));
    EXPECT_NE(id, theirs);
    const bool apps = shape == "huge";
    // symlink_status looks at the name itself, so even a dangling link set aside would count as
    // present.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path + ".corrupt")), apps);
    namespace fs = std::filesystem;
    if (apps) {
      EXPECT_NE(zvtest::readFile(path).find(id), std::string::npos);
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), shape == "link"   ? fs::file_type::symlink
                                                 : shape == "fifo" ? fs::file_type::fifo
                                                                   : fs::file_type::directory);
    }
    // Holds for the link above all: storing the new identifier through it would have changed this
    // file.
    EXPECT_EQ(zvtest::readFile(outside), bytes);
  }
}

TEST_F(DeviceFactsTest, AdvertisingIdentifierIsAbsentUntilAProviderAnswers) {
  EXPECT_EQ(facts_.advertisingIdentifier(), std::nullopt);
  // No tracking choice was set, so the answer follows the missing identifier.
  EXPECT_FALSE(facts_.isAdvertisingTrackingEnabled());
  facts_.setAdvertisingProvider([] { return std::optional<std::string>("AD-ID"); });
  EXPECT_EQ(facts_.advertisingIdentifier(), "AD-ID");
}

}  // namespace
}  // namespace platform
