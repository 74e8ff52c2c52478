/*
 * Turns the platform's raw system readings into figures for processors, memory, disk, battery,
 * load, processor time and network use. Nothing is kept between calls, so a caller that wants to
 * spare the system has to cache. Plain counts give 0 when a reading is unavailable, which cannot
 * be told from a real zero; the load averages give none, and the methods that fill a caller's
 * variable return false.
 */
#include "ads/core/util/VVPerformanceMetrics.h"

#include <cmath>

#include "platform/app/DeviceFacts.h"
#include "platform/app/SystemMetrics.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/home/Sandbox.h"

namespace {

std::shared_ptr<platform::SystemMetrics> metrics() { return platform::SystemMetrics::current(); }

void require(bool present, const char* condition) {
  if (!present) {
    throw platform::Exception("NSInternalInconsistencyException",
                              std::string("Invalid parameter not satisfying: ") + condition);
  }
}

}  // namespace

std::uint32_t VVPerformanceMetrics::coreCount() {
  return metrics()->availableProcessors().value_or(0);
}

// Needs both the page size and the number of free pages: 10 free pages of 4096 bytes give 40960,
// and either one missing gives 0.
std::uint64_t VVPerformanceMetrics::freeMemoryCount() {
  auto system = metrics();
  auto pageSize = system->pageSize().value_or(0);
  auto freePages = system->freePageCount();
  if (pageSize == 0 || !freePages) return 0;
  return pageSize * *freePages;
}

std::uint64_t VVPerformanceMetrics::totalMemoryCount() {
  return metrics()->physicalMemory().value_or(0);
}

std::uint64_t VVPerformanceMetrics::residentMemoryCount() {
  return metrics()->residentSize().value_or(0);
}

std::uint64_t VVPerformanceMetrics::virtualMemoryCount() {
  return metrics()->virtualSize().value_or(0);
}

std::uint64_t VVPerformanceMetrics::freeDiskCount() {
  return metrics()->freeDiskSpace(platform::Sandbox::documents()).value_or(0);
}

// Off the main thread the device is left untouched and an empty reading is returned. Otherwise
// monitoring is switched on, state and level are read, and the earlier setting is put back so that
// the app's own choice survives the call.
VVDeviceBatteryInfo VVPerformanceMetrics::batteryInfo() {
  if (!platform::RunLoop::isMainThread()) return {};
  auto& device = platform::DeviceFacts::shared();
  bool monitoring = device.isBatteryMonitoringEnabled();
  device.setBatteryMonitoringEnabled(true);
  VVDeviceBatteryInfo info{device.batteryState(), device.batteryLevel()};
  device.setBatteryMonitoringEnabled(monitoring);
  return info;
}

std::string VVPerformanceMetrics::batteryStateWithDeviceBatteryState(std::int32_t state) {
  switch (state) {
    case 0: return "unknown";
    case 1: return "unplugged";
    case 2: return "charging";
    case 3: return "full";
    default: return "invalid";
  }
}

// Rounds down, not to nearest: with precision 2 a load of 1.239 becomes floor(123.9) / 100 = 1.23,
// and with precision 0 it becomes 1.
std::optional<std::array<double, 3>> VVPerformanceMetrics::loadAvgWithPrecision(int precision) {
  auto loads = metrics()->loadAverages();
  if (!loads) return std::nullopt;
  double scale = std::pow(10.0, precision);
  for (double& load : *loads) load = std::floor(load * scale) / scale;
  return loads;
}

// Missing arguments throw, while failed readings return false. The block runs during the call,
// once for each reported thread that is not idle. The ended threads' times are written first, so
// they may be filled in even when false is returned because the live threads could not be read.
bool VVPerformanceMetrics::getCPUTimeSeconds(
    const std::function<void(VVProcessorTime)>& threadsBlock, VVProcessorTime* terminatedThreads) {
  require(static_cast<bool>(threadsBlock), "threadsBlock != NULL");
  require(terminatedThreads != nullptr, "terminatedThreads != NULL");
  auto system = metrics();
  auto ended = system->terminatedThreadTimes();
  if (!ended) return false;
  *terminatedThreads = {ended->user, ended->system};
  auto threads = system->threadTimes();
  if (!threads) return false;
  for (const auto& thread : *threads) {
    if (!thread.idle) threadsBlock({thread.times.user, thread.times.system});
  }
  return true;
}

// A null pointer gives false here instead of an exception, and `*time` is written only on success.
bool VVPerformanceMetrics::absoluteStartTime(double* time) {
  auto start = metrics()->processStartTime();
  if (!start || !time) return false;
  *time = *start;
  return true;
}

bool VVPerformanceMetrics::lastWakeTime(double* time) {
  auto wake = metrics()->lastWakeTime();
  if (!wake || !time) return false;
  *time = *wake;
  return true;
}

// The totals are zeroed before the interfaces are read, so a failed read leaves zeros and not the
// caller's earlier figures.
bool VVPerformanceMetrics::getNetworkUsage(VVNetworkUsage* usage) {
  if (!usage) return false;
  *usage = {};
  auto interfaces = metrics()->interfaces();
  if (!interfaces) return false;
  for (const auto& entry : *interfaces) {
    // Only link-family entries count towards the totals: two of them with 100 and 50 bytes sent
    // give 150, whatever entries of other families report.
    if (entry.family != platform::SystemMetrics::kLinkFamily) continue;
    usage->sent += entry.bytesSent;
    usage->received += entry.bytesReceived;
  }
  return true;
}
