/*
 * Checks the device figures, and the analog document built on them, against scripted metrics that
 * each test can change or make fail. The fixture installs the fake before each test and undoes
 * afterwards what was set on process-wide singletons, so one test's battery or motion data can't
 * reach the next. Most tests follow one pattern: set the fake or the device facts, call the static
 * reader, compare the answer or its fallback. The last test has no fixture and reads the host
 * itself, so it checks bounds and presence instead of exact values.
 */
#include "ads/core/util/VVPerformanceMetrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ads/core/util/FakeSystemMetricsTestSupport.h"
#include "ads/core/util/VVAdAnalogInfo.h"
#include "ads/core/util/VVDevice.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/MotionManager.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "testing/FakeClockScope.h"

namespace {

class VVPerformanceMetricsTest : public ::testing::Test {
 protected:
  VVPerformanceMetricsTest() {
    // The fake goes in before the device cache is dropped, so anything cached afterwards comes
    // from the fake.
    environment_.setSystemMetrics(metrics_);
    VVDevice::resetCache();
  }
  // This body runs before the members are destroyed, so the fake metrics are still installed while
  // the singletons are reset.
  ~VVPerformanceMetricsTest() override {
    platform::DeviceFacts::shared().reset();
    platform::MotionManager::shared().setProvider(nullptr);
    VVDevice::resetCache();
  }
  zvtest::FakeClockScope clock_;
  std::shared_ptr<FakeSystemMetrics> metrics_ = std::make_shared<FakeSystemMetrics>();
  platform::EnvironmentScope environment_;
};

TEST_F(VVPerformanceMetricsTest, FiguresAndTheirFallbacks) {
  EXPECT_EQ(VVPerformanceMetrics::coreCount(), 4u);
  EXPECT_EQ(VVPerformanceMetrics::freeMemoryCount(), 100u * 4096);
  EXPECT_EQ(VVPerformanceMetrics::totalMemoryCount(), 1u << 30);
  EXPECT_EQ(VVPerformanceMetrics::residentMemoryCount(), 1000u);
  EXPECT_EQ(VVPerformanceMetrics::freeDiskCount(), 5000u);
  auto loads = VVPerformanceMetrics::loadAvgWithPrecision(2);
  ASSERT_TRUE(loads);
  // The figure is cut, not rounded: a load of 1.459 at two decimals becomes floor(145.9) / 100 =
  // 1.45, where rounding would give 1.46.
  EXPECT_DOUBLE_EQ((*loads)[0], 1.45);
  double start = 0;
  EXPECT_TRUE(VVPerformanceMetrics::absoluteStartTime(&start));
  EXPECT_EQ(start, 1.7e9);
  // Starting at -1 tells an output left alone from one written as 0.
  double wake = -1;
  EXPECT_FALSE(VVPerformanceMetrics::lastWakeTime(&wake));
  EXPECT_EQ(wake, -1);

  std::vector<double> users;
  VVProcessorTime ended;
  EXPECT_TRUE(VVPerformanceMetrics::getCPUTimeSeconds(
      [&](VVProcessorTime t) { users.push_back(t.user); }, &ended));
  EXPECT_EQ(users, (std::vector<double>{1, 3}));  // the idle thread is skipped
  EXPECT_EQ(ended.user, 1.5);

  // A page size of 0 brings the free memory to 0 before the fake is told to fail at all.
  metrics_->page = 0;
  EXPECT_EQ(VVPerformanceMetrics::freeMemoryCount(), 0u);
  metrics_->fail = true;
  EXPECT_EQ(VVPerformanceMetrics::coreCount(), 0u);
  EXPECT_EQ(VVPerformanceMetrics::totalMemoryCount(), 0u);
  EXPECT_EQ(VVPerformanceMetrics::virtualMemoryCount(), 0u);
  EXPECT_EQ(VVPerformanceMetrics::freeDiskCount(), 0u);
  EXPECT_FALSE(VVPerformanceMetrics::loadAvgWithPrecision(2));
  EXPECT_FALSE(VVPerformanceMetrics::absoluteStartTime(&start));
  EXPECT_FALSE(VVPerformanceMetrics::getCPUTimeSeconds([](VVProcessorTime) {}, &ended));
  // Both counters start at 1, so reading 0 afterwards proves that a failed call clears the output;
  // the wake time above is left untouched instead.
  VVNetworkUsage usage{1, 1};
  EXPECT_FALSE(VVPerformanceMetrics::getNetworkUsage(&usage));
  EXPECT_EQ(usage.sent, 0u);
}

TEST_F(VVPerformanceMetricsTest, NetworkUsageSumsOnlyLinkLevelEntries) {
  // The second "lo" row has another family and must be left out, or both sums would be 1000 too
  // high. The rest gives 10 + 4294967295 = 4294967305 sent, which no longer fits in 32 bits, and
  // 20 + 5 = 25 received.
  metrics_->entries = {{"lo", platform::SystemMetrics::kLinkFamily, 10, 20},
                       {"lo", 2, 1000, 1000},
                       {"eth0", platform::SystemMetrics::kLinkFamily, 0xFFFFFFFF, 5}};
  VVNetworkUsage usage;
  ASSERT_TRUE(VVPerformanceMetrics::getNetworkUsage(&usage));
  // The ull suffix makes the sum 64 bits wide; with 32-bit unsigned operands it would wrap round
  // to 9.
  EXPECT_EQ(usage.sent, 10u + 0xFFFFFFFFull);
  EXPECT_EQ(usage.received, 25u);
}

TEST_F(VVPerformanceMetricsTest, BatteryIsReadOnTheMainThreadOnly) {
  auto& facts = platform::DeviceFacts::shared();
  facts.setBattery(platform::BatteryState::Charging, 0.5f);
  auto onMain = VVPerformanceMetrics::batteryInfo();
  EXPECT_EQ(onMain.state, 2);
  EXPECT_EQ(onMain.level, 0.5f);
  EXPECT_FALSE(facts.isBatteryMonitoringEnabled());  // restored

  // Monitoring is switched on first so that the last check can show that a call off the main
  // thread doesn't switch it off.
  facts.setBatteryMonitoringEnabled(true);
  // The 9s are neither real nor fallback values, so 0 and -1.0 can only come from the call. The
  // join makes the thread's write visible before it is read.
  VVDeviceBatteryInfo offMain{9, 9};
  std::thread([&] { offMain = VVPerformanceMetrics::batteryInfo(); }).join();
  EXPECT_EQ(offMain.state, 0);
  EXPECT_EQ(offMain.level, -1.0f);
  EXPECT_TRUE(facts.isBatteryMonitoringEnabled());

  const std::pair<int, const char*> states[] = {
      {1, "unplugged"}, {2, "charging"}, {3, "full"}, {0, "unknown"}, {7, "invalid"}};
  for (const auto& [state, text] : states) {
    EXPECT_EQ(VVPerformanceMetrics::batteryStateWithDeviceBatteryState(state), text);
  }
}

// The level goes out as a percentage, so an unreadable -1.0 becomes -100 and isn't clamped, while
// 1.0 becomes 100. A full battery counts as charging (1), an unplugged one does not (0).
TEST_F(VVPerformanceMetricsTest, TheAnalogDocumentCarriesBatteryMemoryAndMotion) {
  auto& facts = platform::DeviceFacts::shared();
  struct Case {
    platform::BatteryState state;
    float level;
    double battery;
    int charging;
  };
  const Case cases[] = {{platform::BatteryState::Unplugged, -1.0f, -100, 0},
                        {platform::BatteryState::Full, 1.0f, 100, 1}};
  for (const auto& c : cases) {
    facts.setBattery(c.state, c.level);
    VVDevice::resetCache();
    auto info = platform::JSON::parse(VVAdAnalogInfo::getInfo().value()).value();
    EXPECT_EQ(info.size(), 11u);
    EXPECT_EQ(info["battery"].doubleOr(0), c.battery);
    // The default of -1 matches neither expected value, so a missing key fails here instead of
    // passing as 0.
    EXPECT_EQ(info["charging"].intOr(-1), c.charging);
    // The free memory goes out as "total_memory" and the physical size as "available_memory".
    EXPECT_EQ(info["total_memory"].intOr(0), 100 * 4096);
    EXPECT_EQ(info["available_memory"].intOr(0), 1 << 30);
    EXPECT_EQ(info["free_space"].intOr(0), 5000);
  }
}

TEST_F(VVPerformanceMetricsTest, EachMotionUpdateStoresOneSample) {
  // No provider: no sample.
  VVAdAnalogInfo::updateMotionData();
  EXPECT_EQ(VVAdAnalogInfo::getMotionDataInfo(),
            platform::Value::map({{"accelerometer_x", 0.0}, {"accelerometer_y", 0.0},
                                  {"accelerometer_z", 0.0}, {"rotation_x", 0.0},
                                  {"rotation_y", 0.0}, {"rotation_z", 0.0}}));
  int readings = 0;
  platform::MotionManager::shared().setProvider([&]() -> std::optional<platform::MotionManager::Reading> {
    ++readings;
    // The last rotation value carries the number of the reading, while the fields checked below
    // stay the same for every reading.
    return platform::MotionManager::Reading{{0.1, 0.2, 0.3}, {1, 2, readings * 1.0}};
  });
  VVAdAnalogInfo::updateMotionData();
  // The samples arrive on the motion queue's thread.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The two halves of the sample arrive separately, so the loop waits for both. Zero can mean "not
  // there yet" because the provider gives non-zero values for the two fields watched.
  while (VVAdAnalogInfo::getMotionDataInfo()["rotation_x"].doubleOr(0) == 0 ||
         VVAdAnalogInfo::getMotionDataInfo()["accelerometer_y"].doubleOr(0) == 0) {
    // Real time is used here, as the fake clock doesn't move by itself. Running out of time only
    // leaves the loop; the expectations below then report the missing sample.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::yield();
  }
  auto sample = VVAdAnalogInfo::getMotionDataInfo();
  EXPECT_EQ(sample["accelerometer_y"].doubleOr(0), 0.2);
  EXPECT_EQ(sample["rotation_x"].doubleOr(0), 1.0);
  EXPECT_EQ(readings, 2);  // one accelerometer and one gyroscope reading
}

TEST(SystemMetricsTest, TheHostGivesItsFigures) {
  auto host = platform::SystemMetrics::current();
  EXPECT_GT(host->availableProcessors().value_or(0), 0u);
  // An unreadable physical size counts as 0, which is greater than no unsigned number, so its
  // absence fails the check too.
  EXPECT_GT(host->physicalMemory().value_or(0), host->freePageCount().value_or(0));
  EXPECT_GT(host->residentSize().value_or(0), 0u);
  EXPECT_TRUE(host->loadAverages());
  // The bound tells seconds since 1970 from an uptime, which would be far smaller.
  EXPECT_GT(host->processStartTime().value_or(0), 1.6e9);
  EXPECT_FALSE(host->lastWakeTime());
  EXPECT_FALSE(host->threadTimes().value_or(std::vector<platform::SystemMetrics::ThreadTimes>{}).empty());
  VVNetworkUsage usage;
  EXPECT_TRUE(VVPerformanceMetrics::getNetworkUsage(&usage));
}

}  // namespace
