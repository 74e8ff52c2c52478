#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/foundation/Check.h"

namespace platform {

// A callback owed exactly once. It is move-only, so one holder at a time owes the call. Calling
// it a second time and destroying it before it was called are broken contracts: debug and
// sanitizer builds report both through ZV_DCHECK; release builds ignore a second call (the
// callback runs once) and a drop. A holder that gives up on purpose says so with drop(). An empty
// completion (made from nullptr or an empty function) owes nothing, and calling it does nothing.
template <typename... Args>
class Completion {
 public:
  Completion() = default;
  Completion(std::nullptr_t) {}
  // Takes any callable, move-only ones too; an empty std::function or null pointer owes nothing.
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Completion> &&
           std::is_invocable_v<std::decay_t<F>&, Args...>) Completion(F&& function) {
    if constexpr (std::is_constructible_v<bool, const std::decay_t<F>&>) {
      if (!static_cast<bool>(function)) return;
    }
    function_ = std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(function));
    state_ = State::Owed;
  }

  Completion(Completion&& other) noexcept
      : function_(std::move(other.function_)),
        state_(std::exchange(other.state_, State::Settled)) {}
  Completion& operator=(Completion&& other) noexcept {
    if (this != &other) {
      ZV_DCHECK(state_ != State::Owed);
      function_ = std::move(other.function_);
      state_ = std::exchange(other.state_, State::Settled);
    }
    return *this;
  }
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { ZV_DCHECK(state_ != State::Owed); }

  // True while the callback is owed.
  explicit operator bool() const { return state_ == State::Owed; }

  // Calls the callback. The callback is released before it runs, so whatever it captured goes
  // with this call.
  void operator()(Args... args) {
    ZV_DCHECK(state_ != State::Called);
    if (state_ != State::Owed) return;
    state_ = State::Called;
    auto function = std::move(function_);
    function->call(std::forward<Args>(args)...);
  }

  // Gives the callback up without calling it, on purpose.
  void drop() {
    function_.reset();
    if (state_ == State::Owed) state_ = State::Settled;
  }

  // A copyable stand-in for this completion, for task queues that copy what they hold
  // (std::function): the first call through any copy calls the completion, a second one is a
  // second call, and the completion counts as dropped when the last copy goes uncalled. Empty
  // when nothing is owed.
  std::function<void(Args...)> share() && {
    if (state_ != State::Owed) return nullptr;
    return [shared = std::make_shared<Completion>(std::move(*this))](Args... args) {
      (*shared)(std::forward<Args>(args)...);
    };
  }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual void call(Args&&... args) = 0;
  };
  template <typename F>
  struct Holder final : Callable {
    explicit Holder(F f) : function(std::move(f)) {}
    void call(Args&&... args) override { std::invoke(function, std::forward<Args>(args)...); }
    F function;
  };
  // Settled: empty, moved from or dropped.
  enum class State { Settled, Owed, Called };

  std::unique_ptr<Callable> function_;
  State state_ = State::Settled;
};

}  // namespace platform
