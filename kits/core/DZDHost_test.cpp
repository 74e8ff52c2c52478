/*
 * Sets values on the shared DeviceFacts object and checks what the host functions make of them,
 * then checks the form of the identifiers. The object is shared by the whole process, so the
 * fixture resets it after each test to keep one test's values out of the next.
 */
#include "kits/core/DZDHost.h"

#include <gtest/gtest.h>

#include "platform/app/DeviceFacts.h"
#include "platform/foundation/UUID.h"

namespace {

class DZDHostTest : public ::testing::Test {
 protected:
  void TearDown() override { facts_.reset(); }
  platform::DeviceFacts& facts_ = platform::DeviceFacts::shared();
};

TEST_F(DZDHostTest, OSVersionInItsThreeForms) {
  struct Case {
    const char* system;
    long major, minor, patch;
    std::uint32_t number;
    const char* display;
  };
  // Missing parts read as 0, and the majors lie on both sides of the number's range: 3 and 10 give
  // 0, 4 and 9 are its ends.
  const Case cases[] = {
      {"8.1", 8, 1, 0, 80000, "8.1.0"}, {"9.3.5", 9, 3, 5, 90000, "9.3.5"},
      {"10.2", 10, 2, 0, 0, "10.2.0"},  {"4.0", 4, 0, 0, 40000, "4.0.0"},
      {"3.1.3", 3, 1, 3, 0, "3.1.3"},   {"7", 7, 0, 0, 70000, "7.0.0"},
  };
  for (const Case& c : cases) {
    facts_.setSystemVersion(c.system);
    DZDOSVersion version = DZDHostGetOSVersion();
    EXPECT_EQ(version.major, c.major) << c.system;
    EXPECT_EQ(version.minor, c.minor) << c.system;
    EXPECT_EQ(version.patch, c.patch) << c.system;
    EXPECT_EQ(DZDHostGetOSVersionNumber(), c.number) << c.system;
    EXPECT_EQ(DZDHostGetOSDisplayVersion(), c.display) << c.system;
  }
}

TEST_F(DZDHostTest, SystemControlStringsComeFromTheDevice) {
  facts_.setMachine("iPhone8,1");
  facts_.setSystemBuild("13G36");
  EXPECT_EQ(DZDHostGetMachineModel(), "iPhone8,1");
  EXPECT_EQ(DZDHostGetOSBuildVersion(), "13G36");
  EXPECT_EQ(DZDHostSysctlString("hw.machine"), "iPhone8,1");
  EXPECT_FALSE(DZDHostSysctlString("kern.nothing"));
  // 128 characters is the shortest length refused and 127 the longest accepted.
  facts_.setSystemBuild(std::string(128, 'x'));
  EXPECT_FALSE(DZDHostGetOSBuildVersion());
  facts_.setSystemBuild(std::string(127, 'x'));
  EXPECT_TRUE(DZDHostGetOSBuildVersion());
}

TEST_F(DZDHostTest, IdentifiersHaveTheirForms) {
  std::string uuid = DZDGenerateUUIDString();
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_TRUE(platform::UUID::fromString(uuid));
  EXPECT_EQ(uuid, platform::UUID::fromString(uuid)->UUIDString());  // upper case
  EXPECT_NE(DZDGenerateUUIDString(), uuid);
  // The twelve bytes not listed are zero, hence the 24 trailing zeros; the first byte shows that
  // leading zeros are kept.
  std::uint8_t bytes[16] = {0x00, 0xAB, 0x10, 0xFF};
  EXPECT_EQ(DZDUUIDHexString(bytes), "00ab10ff000000000000000000000000");
}

}  // namespace
