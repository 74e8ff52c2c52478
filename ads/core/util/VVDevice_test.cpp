/*
 * Checks the device-class table, version comparison, pad detection, the ageing of timed figures,
 * the retry of a failed machine read and the main-thread rule. The fixture puts a fake clock and
 * fake system metrics in place and clears the process-wide cache around each of its tests. Where a
 * test changes a fact that may already be stored, it resets the cache again, because the stored
 * value would hide the change.
 */
#include "ads/core/util/VVDevice.h"

#include <gtest/gtest.h>

#include <thread>

#include "ads/core/util/FakeSystemMetricsTestSupport.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"

namespace {

class VVDeviceTest : public ::testing::Test {
 protected:
  // The cache outlives a single test, so figures fetched under an earlier test's clock and metrics
  // have to go before this one reads.
  VVDeviceTest() {
    environment_.setSystemMetrics(metrics_);
    VVDevice::resetCache();
  }
  ~VVDeviceTest() override {
    platform::DeviceFacts::shared().reset();
    VVDevice::resetCache();
  }
  // Members are destroyed in reverse order, so the environment scope ends before the metrics and
  // the clock go.
  zvtest::FakeClockScope clock_;
  std::shared_ptr<FakeSystemMetrics> metrics_ = std::make_shared<FakeSystemMetrics>();
  platform::EnvironmentScope environment_;
};

TEST(VVDeviceClassTest, MachineIdentifiersGiveTheirDeviceClass) {
  // Several pairs sit on either side of a threshold, such as iPad4,3 and iPad4,4 around 3.
  // "iPhone7" has no comma and so counts as minor 999, and "iPhone10,3" begins with no prefix in
  // the table.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"iPhone7,1", 9},   {"iPhone7,2", 8},   {"iPhone7", 8},     {"iPad2,5", 207},
      {"iPad2,4", 202},   {"iPad4,4", 208},   {"iPad4,3", 205},   {"iPad3,4", 204},
      {"iPhone8,1", 999}, {"iPhone10,3", 999}, {"x86_64", 900},   {"iPhone2,1", 3},
      {"iPod5,1", 105},   {"", 999},
  };
  for (const auto& [machine, expected] : cases) {
    EXPECT_EQ(VVDeviceClassFromMachine(machine), expected) << machine;
  }
}

TEST_F(VVDeviceTest, VersionsCompareWithTheSystemVersion) {
  platform::DeviceFacts::shared().setSystemVersion("10.2");
  VVDevice::resetCache();
  const std::pair<const char*, bool> cases[] = {
      {"9.3.1", true}, {"10.2.0", true}, {"10.2", true}, {"10.2.1", false}, {"11", false}};
  for (const auto& [version, atLeast] : cases) {
    EXPECT_EQ(VVDevice::systemVersionIsGreaterThanOrEqualTo(std::string(version)), atLeast)
        << version;
    EXPECT_EQ(VVDevice::systemVersionIsLessThan(std::string(version)), !atLeast) << version;
  }
  EXPECT_FALSE(VVDevice::systemVersionIsGreaterThanOrEqualTo(std::nullopt));
  EXPECT_TRUE(VVDevice::systemVersionIsLessThan(std::nullopt));
  // The two reasons differ only in the final full stop, which shows whether the empty-part check
  // or the digit check refused the version.
  const std::pair<const char*, const char*> bad[] = {{"10..1", "Invalid version number"},
                                                     {"10.a", "Invalid version number."}};
  for (const auto& [version, reason] : bad) {
    try {
      VVDevice::systemVersionIsGreaterThanOrEqualTo(std::string(version));
      ADD_FAILURE() << version;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "NSInvalidArgumentException");
      EXPECT_EQ(e.reason(), reason);
    }
  }
}

TEST_F(VVDeviceTest, APadAppIsOneWhoseDeviceFamilyNamesThePad) {
  auto& facts = platform::DeviceFacts::shared();
  facts.setUserInterfaceIdiom(platform::UserInterfaceIdiom::Pad);
  facts.setModel("iPad");
  struct Case {
    platform::Value family;
    bool pad;
  };
  const Case cases[] = {
      {platform::Value::list({1}), false},
      {platform::Value::list({1, 2}), true},
      {platform::Value::list({1, "2"}), true},
      {"2", true},
      {2, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    platform::EnvironmentScope bundle;
    bundle.setBundle(platform::Bundle::withInfo(platform::Value::map({{"UIDeviceFamily", c.family}})));
    // Without this reset isPad() would keep the first case's answer for the cases after it.
    VVDevice::resetCache();
    EXPECT_EQ(VVDevice::isPad(), c.pad) << c.family.description();
    // The model is "iPad" in each case, so this answer is the opposite of isPad().
    EXPECT_EQ(VVDevice::isRunningOnPadInPhoneEmulator(), !c.pad);
  }
  facts.setUserInterfaceIdiom(platform::UserInterfaceIdiom::Phone);
  facts.setModel("iPhone");
  VVDevice::resetCache();
  EXPECT_FALSE(VVDevice::isPad());
  EXPECT_FALSE(VVDevice::isRunningOnPadInPhoneEmulator());
}

TEST_F(VVDeviceTest, TimedFactsAreFetchedAgainOnlyAfterTheirAge) {
  metrics_->freePages = 10;
  EXPECT_EQ(VVDevice::freeMemoryCount(), 10u * 4096);
  metrics_->freePages = 20;
  // Free memory may be 60 s old. At 30 s the stored 10 pages are still served; the further 31 s
  // make 61, and the 20 pages are fetched.
  clock_.advance(30);
  EXPECT_EQ(VVDevice::freeMemoryCount(), 10u * 4096);
  clock_.advance(31);
  EXPECT_EQ(VVDevice::freeMemoryCount(), 20u * 4096);

  // A fetch off the main thread is answered but not remembered.
  clock_.advance(61);
  metrics_->freePages = 30;
  std::uint64_t offMain = 0;
  std::thread([&] { offMain = VVDevice::freeMemoryCount(); }).join();
  EXPECT_EQ(offMain, 30u * 4096);
  // The clock stands still between the two reads. Had the other thread's 30 pages been stored,
  // they would be served here; the entry is still the expired one, so the main thread fetches 40.
  metrics_->freePages = 40;
  EXPECT_EQ(VVDevice::freeMemoryCount(), 40u * 4096);
}

TEST_F(VVDeviceTest, AFailedMachineReadIsReadAgainNextTime) {
  auto& facts = platform::DeviceFacts::shared();
  facts.setMachine("");
  VVDevice::resetCache();
  EXPECT_EQ(VVDevice::machine(), std::nullopt);
  EXPECT_EQ(VVDevice::architecture(), "");
  // No reset is needed before the next read: the empty identifier was not stored, so machine()
  // asks the platform again.
  facts.setMachine("iPhone7,2");
  EXPECT_EQ(VVDevice::machine(), "iPhone7,2");
  EXPECT_EQ(VVDevice::deviceModel(), 8u);
  EXPECT_EQ(VVDevice::model(), facts.hardwareModel());
}

TEST_F(VVDeviceTest, MainThreadFactsRefuseAFirstReadElsewhere) {
  bool threw = false;
  // The exception is caught inside the thread because one that leaves a thread's function ends the
  // process. join() makes the write to `threw` visible to the check below.
  std::thread([&] {
    try {
      VVDevice::supportsCamera();
    } catch (const platform::Exception& e) {
      threw = e.reason() == "This method must be called on the main thread";
    }
  }).join();
  EXPECT_TRUE(threw);
  // The refused read left the slot empty, so the main thread can still fill it.
  EXPECT_TRUE(VVDevice::supportsCamera());
}

}  // namespace
