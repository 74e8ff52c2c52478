#include "tagmanager/core/TAGBudget.h"

#include <mutex>

#include "platform/foundation/Clock.h"

namespace {

std::mutex& limitsMutex() {
  // Guards currentLimits().
  static std::mutex mutex;
  return mutex;
}

TAGBudget::Limits& currentLimits() {
  static TAGBudget::Limits limits = TAGBudget::kDefaultLimits;
  return limits;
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
  std::lock_guard lock(limitsMutex());
  return currentLimits();
}

TAGBudget::Limits TAGBudget::setLimits(Limits limits) {
  std::lock_guard lock(limitsMutex());
  std::swap(currentLimits(), limits);
  return limits;
}

TAGBudget::TAGBudget(Limits limits)
    : limits_(limits),
      clock_(platform::Clock::current()),
      deadline_(clock_->uptime() + limits.seconds) {}

bool TAGBudget::spend(std::size_t bytes) {
  if (exhausted_) return false;
  spent_ += bytes;
  if (spent_ > limits_.bytes) {
    exhausted_ = "more than " + std::to_string(limits_.bytes) + " bytes built";
  } else if (++charges_ % kChargesPerClockRead == 0 && clock_->uptime() > deadline_) {
    exhausted_ = "more than " + secondsText(limits_.seconds) + " s spent";
  }
  return !exhausted_;
}

std::size_t TAGBudget::heldBytes(const TAGPValue& value) {
  return value.ByteSizeLong() + sizeof(TAGPValue) * nestedValues(value);
}
