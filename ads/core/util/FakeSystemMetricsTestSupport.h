/*
 * Supplies system figures to tests without asking the real system. Some are fields a test can
 * change, the others are constants, and nearly all pass through unlessFailed(), so setting fail
 * makes them absent together.
 */
#pragma once

#include <atomic>

#include "platform/app/SystemMetrics.h"

// Figures a test sets; every figure is present unless its flag says it failed.
class FakeSystemMetrics : public platform::SystemMetrics {
 public:
  // With the page size below, the defaults amount to 100 * 4096 = 409600 free bytes. Being atomic,
  // both can be changed while another thread reads them.
  std::atomic<std::uint64_t> freePages{100};
  std::atomic<std::uint64_t> page{4096};
  std::atomic<bool> fail{false};
  std::optional<std::array<double, 3>> loads = std::array<double, 3>{1.4567, 0.5, 0.25};
  // Empty at first, which reports a successful reading with no interfaces, unlike the missing
  // value that fail gives.
  std::vector<InterfaceCounters> entries;

  template <class T>
  std::optional<T> unlessFailed(T value) const {
    if (fail) return std::nullopt;
    return value;
  }
  std::optional<std::uint32_t> availableProcessors() const override { return unlessFailed(4u); }
  std::optional<std::uint64_t> pageSize() const override { return unlessFailed(page.load()); }
  std::optional<std::uint64_t> freePageCount() const override {
    return unlessFailed(freePages.load());
  }
  std::optional<std::uint64_t> physicalMemory() const override {
    return unlessFailed<std::uint64_t>(1ull << 30);
  }
  std::optional<std::uint64_t> residentSize() const override {
    return unlessFailed<std::uint64_t>(1000);
  }
  std::optional<std::uint64_t> virtualSize() const override {
    return unlessFailed<std::uint64_t>(2000);
  }
  std::optional<std::uint64_t> freeDiskSpace(const std::string&) const override {
    return unlessFailed<std::uint64_t>(5000);
  }
  std::optional<std::array<double, 3>> loadAverages() const override {
    // loads is optional itself, so a test can remove this one figure while the others remain.
    return fail ? std::nullopt : loads;
  }
  std::optional<double> processStartTime() const override { return unlessFailed(1.7e9); }
  // Absent whatever fail says.
  std::optional<double> lastWakeTime() const override { return std::nullopt; }
  std::optional<Times> terminatedThreadTimes() const override {
    return unlessFailed(Times{1.5, 0.5});
  }
  std::optional<std::vector<ThreadTimes>> threadTimes() const override {
    return unlessFailed(std::vector<ThreadTimes>{{{1, 2}, false}, {{9, 9}, true}, {{3, 4}, false}});
  }
  std::optional<std::vector<InterfaceCounters>> interfaces() const override {
    return unlessFailed(entries);
  }
};
