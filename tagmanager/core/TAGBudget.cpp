/*
 * Counts work in bytes and refuses all further work once a limit is passed. A charge is tested
 * against the budget's own bytes, then added to the shared launch meter, and at regular intervals
 * the thread's CPU time is read for both the meter and the backstop. Thread-local pointers lead
 * the static charge to the innermost Scope and mark whose meter gets the CPU time; destructors
 * restore them, so scopes and budgets must end in reverse order of their making.
 */
#include "tagmanager/core/TAGBudget.h"

#include <time.h>

#include <limits>
#include <vector>

#include "tagmanager/core/TAGSharedValue.h"

namespace {

thread_local TAGBudget* currentBudget = nullptr;
// The meter whose CPU time the outermost budget on this thread reports.
thread_local const TAGLaunchMeter* cpuReporter = nullptr;

std::string secondsText(double seconds) {
  std::string text = std::to_string(seconds);
  // to_string writes six decimals: 2.5 goes from "2.500000" to "2.5", and 60 from "60.000000" to
  // "60." and then "60". The dot stops the trim before the zero of 60.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

double TAGBudget::threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TAGBudget::Limits TAGBudget::limits() {
  const auto containers = platform::Limits::current().containers;
  return {containers.workBytes, static_cast<double>(containers.cpuSeconds),
          containers.workBytesPerInputByte};
}

TAGBudget::Limits TAGBudget::forInput(std::size_t inputBytes) {
  Limits scaled = limits();
  // The product could wrap, so the input is compared with a quotient instead, after a rate of 0 is
  // ruled out. With a base of 200 and 3 per byte, 10 bytes give 230; an input too large for the
  // room gets the largest size_t.
  const std::size_t room = std::numeric_limits<std::size_t>::max() - scaled.bytes;
  scaled.bytes += scaled.bytesPerInputByte == 0 || inputBytes <= room / scaled.bytesPerInputByte
                      ? inputBytes * scaled.bytesPerInputByte
                      : room;
  return scaled;
}

std::shared_ptr<TAGLaunchMeter> TAGBudget::meterForInput(std::size_t inputBytes,
                                                         std::string owner) {
  const Limits limits = forInput(inputBytes);
  return std::make_shared<TAGLaunchMeter>(TAGLaunchMeter::Limits{limits.bytes, limits.cpuSeconds},
                                          std::move(owner));
}

TAGBudget::TAGBudget(Limits limits, std::shared_ptr<TAGLaunchMeter> meter, OnCancel onCancel)
    : limits_(limits),
      meter_(std::move(meter)),
      onCancel_(onCancel),
      reportedCpu_(threadCpuSeconds()),
      cpuDeadline_(reportedCpu_ + limits.cpuSeconds) {
  if (meter_ && cpuReporter != meter_.get()) {
    reportsCpu_ = true;
    previousReporter_ = cpuReporter;
    cpuReporter = meter_.get();
  }
  // Adding nothing asks whether the meter is already over or cancelled, so a budget may start out
  // spent.
  if (meter_ && !meterAllows(meter_->add(0, 0))) exhaust(*meter_->exhausted());
}

TAGBudget::~TAGBudget() {
  if (!reportsCpu_) return;
  // Hands over the CPU time used since the last periodic read, which the meter would otherwise
  // never see.
  reportCpu(threadCpuSeconds());
  cpuReporter = previousReporter_;
}

bool TAGBudget::reportCpu(double now) {
  if (!meter_) return true;
  // A nested budget adds 0 seconds but still learns whether the meter is over.
  const double spent = reportsCpu_ ? now - reportedCpu_ : 0;
  reportedCpu_ = now;
  return meterAllows(meter_->add(0, spent));
}

void TAGBudget::exhaust(std::string why) {
  // With a limit of 100, spent() reads 101 from here on, whether bytes, CPU time or the meter ran
  // out.
  if (spent_ <= limits_.bytes) spent_ = limits_.bytes + 1;
  exhausted_ = std::move(why);
}

bool TAGBudget::spend(std::size_t bytes) {
  if (exhausted_) return false;
  // spent_ stays within the limit until the budget is exhausted, so the subtraction cannot wrap,
  // while a sum could. With 100 allowed and 75 spent, 25 fits and 26 is refused.
  if (bytes > limits_.bytes - spent_) {
    exhaust("more than " + std::to_string(limits_.bytes) + " bytes built");
    return false;
  }
  spent_ += bytes;
  if (meter_ && !meterAllows(meter_->add(bytes, 0))) {
    exhaust(*meter_->exhausted());
    return false;
  }
  // Charges of 0 bytes count here too. The meter is told first, so its reason is the one kept when
  // the deadline has passed as well.
  if (++charges_ % kChargesPerCpuRead == 0) {
    const double now = threadCpuSeconds();
    if (!reportCpu(now)) {
      exhaust(*meter_->exhausted());
    } else if (now > cpuDeadline_) {
      byBackstop_ = true;
      exhaust("more than " + secondsText(limits_.cpuSeconds) + " s of CPU spent");
    }
  }
  return !exhausted_;
}

TAGBudget::Scope::Scope(TAGBudget& budget) : previous_(currentBudget) { currentBudget = &budget; }

TAGBudget::Scope::~Scope() { currentBudget = previous_; }

bool TAGBudget::charge(std::size_t bytes) { return !currentBudget || currentBudget->spend(bytes); }

const TAGBudget* TAGBudget::current() { return currentBudget; }
