#pragma once

#include <functional>
#include <utility>

namespace zvtest {

// Runs a function when the scope ends, also when a failed assertion returns early: restores
// what a test set process-wide (a current clock, link monitor, bundle or setting).
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~ScopeExit() {
    if (onExit_) onExit_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> onExit_;
};

}  // namespace zvtest
