#include "tagmanager/core/TAGBudget.h"

#include <time.h>

#include <limits>

namespace {

thread_local TAGBudget* currentBudget = nullptr;

// The CPU time this thread has used, in seconds.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The values a value holds, itself included.
std::size_t nestedValues(const TAGPValue& value) {
  std::size_t count = 1;
  for (const auto& item : value.list_item()) count += nestedValues(item);
  for (const auto& item : value.map_key()) count += nestedValues(item);
  for (const auto& item : value.map_value()) count += nestedValues(item);
  for (const auto& item : value.template_token()) count += nestedValues(item);
  return count;
}

std::string secondsText(double seconds) {
  std::string text = std::to_string(seconds);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

TAGBudget::Limits TAGBudget::limits() {
  const auto containers = platform::Limits::current().containers;
  return {containers.workBytes, static_cast<double>(containers.cpuSeconds),
          containers.workBytesPerInputByte};
}

TAGBudget::Limits TAGBudget::forInput(std::size_t inputBytes) {
  Limits scaled = limits();
  const std::size_t room = std::numeric_limits<std::size_t>::max() - scaled.bytes;
  scaled.bytes += scaled.bytesPerInputByte == 0 || inputBytes <= room / scaled.bytesPerInputByte
                      ? inputBytes * scaled.bytesPerInputByte
                      : room;
  return scaled;
}

TAGBudget::TAGBudget(Limits limits)
    : limits_(limits), cpuDeadline_(threadCpuSeconds() + limits.cpuSeconds) {}

bool TAGBudget::spend(std::size_t bytes) {
  if (exhausted_) return false;
  if (bytes > limits_.bytes - spent_) {
    spent_ = limits_.bytes + 1;
    exhausted_ = "more than " + std::to_string(limits_.bytes) + " bytes built";
    return false;
  }
  spent_ += bytes;
  if (++charges_ % kChargesPerCpuRead == 0 && threadCpuSeconds() > cpuDeadline_) {
    byBackstop_ = true;
    exhausted_ = "more than " + secondsText(limits_.cpuSeconds) + " s of CPU spent";
  }
  return !exhausted_;
}

std::size_t TAGBudget::heldBytes(const TAGPValue& value) {
  return value.ByteSizeLong() + sizeof(TAGPValue) * nestedValues(value);
}

TAGBudget::Scope::Scope(TAGBudget& budget) : previous_(currentBudget) { currentBudget = &budget; }

TAGBudget::Scope::~Scope() { currentBudget = previous_; }

bool TAGBudget::charge(std::size_t bytes) { return !currentBudget || currentBudget->spend(bytes); }
