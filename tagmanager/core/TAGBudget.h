#pragma once

// What one piece of work on a container may spend. Installing a container (expanding its
// resource, applying its supplementals, making its runtime and trying its macros) has one budget;
// each lookup and each tag run has one of its own. Work that has spent its budget stops, and what
// it was doing is refused: the container is not installed, the pass gives the default result.
//
// The budget counts the work itself, in bytes: every value built (at what it holds in memory,
// TAGValueSize::held: a composite shares the values it holds, so a value named a thousand times
// in lists counts its size once and a pointer for each list; a value is paid as unfolded, at
// what a copy of it holds, where what is built walks it whole), every text
// a conversion writes, a fixed charge for each push into a data layer and for each part of a
// dotted key, and the steps of every loop inside a function (a search, an escape, a regular
// expression's steps), charged as the loop runs (Meter) so that no function runs far past the
// budget between two charges. Work is charged before the allocation it pays for, so nothing far
// over the budget is ever built (the one exception: what a function's result holds beyond what
// the function charged as it built it is paid once it answers, TAGRuntime), and the same container
// gets the same answer on any machine whatever its load. What a container causes to be kept (a
// data layer's lasting values, a hit) is paid at the size it is kept, before it is built. The CPU
// time of the working thread, read every kChargesPerCpuRead charges, is only a far backstop (the
// limits' containers.cpuSeconds) for work the bytes do not see; its refusals say so
// (exhaustedByBackstop), as they come from the machine and not from the container.
//
// An install's budget scales with the container: a base (Limits::bytes) and bytesPerInputByte for
// each byte of the container as it was sent (forInput), so an honest container of any size a
// server sends fits, and a hostile one gets no more than a fixed multiple of its own size.
//
// Code deep inside an evaluation (the functions, the conversions between values and objects)
// charges the budget of the work running on its thread: a Scope makes a budget that thread's
// current one while it lives; without one, charge() always succeeds.
//
// A budget may add what it counts to a container's TAGLaunchMeter, which bounds everything the
// container causes in a launch: the bytes as it counts them, and the CPU time its thread spends
// while it lives (the outermost budget of a meter on a thread reports it, so nested ones do not
// count it twice). A meter that is over, or cancelled, spends the budget at its next charge.
//
// A budget is made and used on one thread: its backstop reads that thread's CPU time.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGLaunchMeter.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGSharedValue.h"

class TAGBudget {
 public:
  struct Limits {
    // The base, and what each byte of the input adds to it (forInput).
    std::size_t bytes = 0;
    double cpuSeconds = 0;
    std::size_t bytesPerInputByte = 0;
  };
  static constexpr unsigned kChargesPerCpuRead = 64;

  // The limits new budgets get: those of platform::Limits::current(). Any thread.
  static Limits limits();

  // What a cancelled meter does to the budget: stops it at its next charge, or (for work that
  // only finishes what a finished pass asked, such as the pushes of a lookup that answered) lets
  // it go on within its own limits.
  enum class OnCancel { kStop, kFinish };

  TAGBudget() : TAGBudget(limits()) {}
  explicit TAGBudget(Limits limits, std::shared_ptr<TAGLaunchMeter> meter = nullptr,
                     OnCancel onCancel = OnCancel::kStop);
  ~TAGBudget();
  // A budget for work on an input (a container as sent) of that many bytes: the current limits'
  // base and bytesPerInputByte for each of its bytes.
  static Limits forInput(std::size_t inputBytes);
  TAGBudget(const TAGBudget&) = delete;
  TAGBudget& operator=(const TAGBudget&) = delete;

  // Counts bytes of work (0 only looks at the backstop). False once the budget is spent, and
  // from then on.
  bool spend(std::size_t bytes);
  // Counts what the value holds (TAGValueSize::held).
  bool spend(const TAGPValue& value) { return spend(TAGSharedValue::sizeOf(value).held); }
  // Counts the value as a walk of it sees it (TAGValueSize::unfolded): a nested value at every
  // place it appears, as a copy of the value would hold it. Measured without walking the copy, so
  // a value of shared parts that unfolds far past the budget costs no more than what it holds.
  bool spendUnfolded(const TAGPValue& value) {
    return spend(TAGSharedValue::sizeOf(value).unfolded);
  }
  // The limits it was made with.
  const Limits& granted() const { return limits_; }
  // The bytes counted so far.
  std::size_t spent() const { return spent_; }
  // What was exceeded, once spent: "more than N bytes built" or "more than S s of CPU spent".
  const std::optional<std::string>& exhausted() const { return exhausted_; }
  // Whether it was the CPU backstop that ran out.
  bool exhaustedByBackstop() const { return byBackstop_; }
  // Whether the work was stopped from outside (its meter cancelled: the container closed) rather
  // than over a limit.
  bool stopped() const { return meter_ && meter_->cancelled() && exhausted_; }
  // The meter it adds to, if any.
  const std::shared_ptr<TAGLaunchMeter>& meter() const { return meter_; }
  // A launch meter for work on an input of that many bytes: forInput's limits. `owner` names the
  // container in its log line.
  static std::shared_ptr<TAGLaunchMeter> meterForInput(std::size_t inputBytes,
                                                       std::string owner = {});

  // The CPU time the calling thread has used, in seconds.
  static double threadCpuSeconds();

  // Makes the budget its thread's current one while it lives (nested scopes restore the outer).
  class Scope {
   public:
    explicit Scope(TAGBudget& budget);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TAGBudget* const previous_;
  };
  // Charges the thread's current budget, if it has one; false once that is spent.
  static bool charge(std::size_t bytes);
  // The thread's current budget, or null.
  static const TAGBudget* current();

  // Charges the thread's current budget for the steps of a loop as it runs, kStepsPerCharge steps
  // at a time (and what is left when it ends): step() is false once the budget is spent.
  class Meter {
   public:
    static constexpr std::size_t kStepsPerCharge = 4096;
    explicit Meter(std::size_t bytesPerStep = 1) : bytesPerStep_(bytesPerStep) {}
    ~Meter() { charge(pending_ * bytesPerStep_); }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    bool step() {
      if (++pending_ < kStepsPerCharge) return paid_;
      pending_ = 0;
      return paid_ = paid_ && charge(kStepsPerCharge * bytesPerStep_);
    }

   private:
    const std::size_t bytesPerStep_;
    std::size_t pending_ = 0;
    bool paid_ = true;
  };

 private:
  // Adds the CPU time this thread spent since the last report to the meter, when this budget
  // reports for it; false when the meter is over.
  bool reportCpu(double now);
  // Whether the meter lets the work go on after adding to it: it is within its limits, or only
  // cancelled and the work finishes anyway.
  bool meterAllows(bool added) const {
    return added || (onCancel_ == OnCancel::kFinish && meter_->cancelled());
  }
  void exhaust(std::string why);

  const Limits limits_;
  const std::shared_ptr<TAGLaunchMeter> meter_;
  const OnCancel onCancel_;
  // Whether this budget reports its thread's CPU time to the meter (the outermost of its meter on
  // its thread), and the thread's CPU time when it last did.
  bool reportsCpu_ = false;
  const TAGLaunchMeter* previousReporter_ = nullptr;
  double reportedCpu_ = 0;
  const double cpuDeadline_;
  std::size_t spent_ = 0;
  unsigned charges_ = 0;
  bool byBackstop_ = false;
  std::optional<std::string> exhausted_;
};
