#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// What an observer of an Observable is told; a value is present only when its option was asked.
template <class T>
struct ObservedChange {
  std::optional<T> oldValue;
  std::optional<T> newValue;
  // True for the call made before the value changes (kObservingPrior).
  bool isPrior = false;
};

enum ObservingOptions : unsigned {
  kObservingNew = 1,
  kObservingOld = 2,
  kObservingInitial = 4,  // one call at once with the current value as the new value
  kObservingPrior = 8,    // one more call before each change, with the old value
};

// A key-value observable property. Every set() tells the observers on the setting thread, after
// the value changed and outside the lock, in the order they were added. Thread-safe; an observer
// removed during a notification is not called afterwards.
template <class T>
class Observable {
 public:
  using Handler = std::function<void(const ObservedChange<T>&)>;
  using Token = std::uint64_t;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T value() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  T operator()() const { return value(); }

  void set(T value) {
    std::vector<std::shared_ptr<Entry>> observers;
    std::optional<T> old;
    {
      std::lock_guard lock(mutex_);
      observers = entries_;
      old = value_;
    }
    for (auto& e : observers)
      if ((e->options & kObservingPrior) && !e->removed()) {
        ObservedChange<T> change;
        if (e->options & kObservingOld) change.oldValue = old;
        change.isPrior = true;
        e->handler(change);
      }
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
      value = value_;
      observers = entries_;
    }
    for (auto& e : observers) {
      if (e->removed()) continue;
      ObservedChange<T> change;
      if (e->options & kObservingOld) change.oldValue = old;
      if (e->options & kObservingNew) change.newValue = value;
      e->handler(change);
    }
  }

  Token observe(unsigned options, Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->options = options;
    entry->handler = std::move(handler);
    T current;
    Token token;
    {
      std::lock_guard lock(mutex_);
      token = entry->id = nextId_++;
      entries_.push_back(entry);
      current = value_;
    }
    if (options & kObservingInitial) {
      ObservedChange<T> change;
      if (options & kObservingNew) change.newValue = std::move(current);
      entry->handler(change);
    }
    return token;
  }

  void removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
      if (e->id != token) return false;
      e->gone = true;
      return true;
    });
  }

  std::size_t observerCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    Token id = 0;
    unsigned options = 0;
    Handler handler;
    std::atomic<bool> gone{false};
    bool removed() const { return gone.load(); }
  };
  // Guards the value, the observers and the next token.
  mutable std::mutex mutex_;
  T value_{};
  std::vector<std::shared_ptr<Entry>> entries_;
  Token nextId_ = 1;
};

}  // namespace platform
