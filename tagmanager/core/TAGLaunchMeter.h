#pragma once

// What everything one container causes in a launch spends together: its install and trial, the
// supplementals it applies, the tag runs its pushes start, its lookups and tag runs. Every
// TAGBudget made for that work (TAGBudget's meter) adds to it the bytes it counts and the CPU time
// its thread spent while it lived; once the meter is over its limits, or cancelled (the container
// closed, at the end of a command or at its deadline), every budget on it is spent, so whatever
// runs for the container stops at its next charge. The limits scale with the container as it was
// sent (TAGBudget::forInput), so a hostile container gets no more than a fixed multiple of its size
// in a whole launch, however its work is started.
//
// Any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class TAGLaunchMeter {
 public:
  struct Limits {
    std::size_t bytes = 0;
    double cpuSeconds = 0;
  };
  static constexpr const char* kClosed = "the container was closed";

  // `owner` names the container in the verbose line that says when the meter runs out.
  explicit TAGLaunchMeter(Limits limits, std::string owner = {})
      : limits_(limits), owner_(std::move(owner)) {}
  TAGLaunchMeter(const TAGLaunchMeter&) = delete;
  TAGLaunchMeter& operator=(const TAGLaunchMeter&) = delete;

  // Adds work; false once the meter is over its limits or cancelled, and from then on.
  bool add(std::size_t bytes, double cpuSeconds);
  // Stops everything that runs on the meter at its next charge; `why` (a constant) is what
  // exhausted() says. The first reason given stays.
  void cancel(const char* why = kClosed);
  bool cancelled() const { return state_.load() == kCancelled; }
  // What ended it: "the container spent more than N bytes in this launch", "... more than S s of
  // CPU ...", or the reason it was cancelled; nothing while it runs. Once it ran out (not when
  // cancelled), one verbose line says so, naming the owner.
  std::optional<std::string> exhausted() const;
  const Limits& limits() const { return limits_; }
  std::size_t bytes() const { return bytes_.load(); }
  double cpuSeconds() const { return static_cast<double>(cpuNanos_.load()) * 1e-9; }

 private:
  enum State : int { kRunning, kOverBytes, kOverCpu, kCancelled };
  void end(State state);

  const Limits limits_;
  const std::string owner_;
  std::atomic<const char*> cancelReason_{nullptr};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::int64_t> cpuNanos_{0};
  std::atomic<int> state_{kRunning};
};
