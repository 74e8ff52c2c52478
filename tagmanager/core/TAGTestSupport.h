#pragma once

// Shared by the tag-manager core's tests: a scoped logger that records TAGLog lines at every level,
// and builders of objects and values.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGObject.h"
#include "tagmanager/core/TAGTypes.h"
#include "testing/LimitScope.h"

namespace tagtest {

// Installs itself as the tag manager's logger while it lives; lines read "E text", "W text",
// "I text", "D text" or "V text".
class LogRecorder {
 public:
  LogRecorder() : previous_(TAGLog::logger()) { TAGLog::setLogger(logger_); }
  ~LogRecorder() { TAGLog::setLogger(previous_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(logger_->mutex);
    return logger_->lines;
  }
  std::size_t count(std::string_view text) const {
    auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
  bool contains(std::string_view text) const { return count(text) > 0; }
  void clear() {
    std::lock_guard lock(logger_->mutex);
    logger_->lines.clear();
  }

 private:
  struct Logger : TAGLogger {
    void error(std::string_view m) override { add("E ", m); }
    void warning(std::string_view m) override { add("W ", m); }
    void info(std::string_view m) override { add("I ", m); }
    void debug(std::string_view m) override { add("D ", m); }
    void verbose(std::string_view m) override { add("V ", m); }
    void setLogLevel(int) override {}
    int logLevel() const override { return kTAGLoggerLogLevelVerbose; }
    void add(const char* level, std::string_view m) {
      std::lock_guard lock(mutex);
      lines.push_back(level + std::string(m));
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Logger> logger_ = std::make_shared<Logger>();
  std::shared_ptr<TAGLogger> previous_;
};

// Records what the data layer saves; answers a load when the test says so.
class RecordingStore : public TAGDataLayerPersistentStore {
 public:
  struct Save {
    std::vector<TAGKeyValue> keyValues;
    std::uint64_t lifetime;
  };
  void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, std::uint64_t lifetime) override {
    std::lock_guard lock(mutex);
    saves.push_back({keyValues, lifetime});
  }
  void loadSaved(std::shared_ptr<TAGDataLayerPersistentStoreCallback> cb) override {
    std::lock_guard lock(mutex);
    callback = std::move(cb);
  }
  void clearKeysWithPrefix(const std::string& prefix) override {
    std::lock_guard lock(mutex);
    cleared.push_back(prefix);
  }
  std::mutex mutex;
  std::vector<Save> saves;
  std::vector<std::string> cleared;
  std::shared_ptr<TAGDataLayerPersistentStoreCallback> callback;
};

class FunctionListener : public TAGDataLayerListener {
 public:
  explicit FunctionListener(std::function<void(const TAGMapPtr&)> f) : f_(std::move(f)) {}
  void changed(const TAGMapPtr& update) override { f_(update); }

 private:
  std::function<void(const TAGMapPtr&)> f_;
};

// The object of a JSON text (true and false become TAGBoolean, as containers carry them).
inline TAGObjectPtr object(std::string_view json);
inline TAGObjectPtr normalised(const TAGObjectPtr& o) {
  if (const auto* n = o->as<TAGNumber>(); n && n->storage() == TAGNumber::Storage::Boolean) {
    return TAGBoolean::booleanWithBool(n->boolValue());
  }
  if (const auto* l = o->as<TAGList>()) {
    std::vector<TAGObjectPtr> items;
    for (const auto& item : l->items()) items.push_back(normalised(item));
    return TAGList::make(std::move(items));
  }
  if (const auto* m = o->as<TAGMap>()) {
    std::vector<TAGMap::Entry> entries;
    for (const auto& [k, v] : m->entries()) entries.emplace_back(k, normalised(v));
    return TAGMap::make(std::move(entries));
  }
  return o;
}
inline TAGObjectPtr object(std::string_view json) {
  auto parsed = platform::JSON::parse(json);
  return parsed.ok() ? normalised(TAGObject::fromPlatformValue(*parsed)) : nullptr;
}
inline TAGMapPtr map(std::string_view json) {
  return std::dynamic_pointer_cast<const TAGMap>(object(json));
}
inline TAGObjectPtr str(std::string s) { return TAGString::make(std::move(s)); }
inline TAGObjectPtr num(std::int64_t i) { return TAGNumber::withInt64(i); }

// Serving values.
inline TAGPValuePtr stringValue(const std::string& s) { return TAGTypes::objectToValue(str(s)); }
inline TAGPValuePtr intValue(std::int64_t i) { return TAGTypes::objectToValue(num(i)); }
inline TAGPValuePtr valueOf(std::string_view json) { return TAGTypes::objectToValue(object(json)); }

// The budgets made while it lives get these limits (set on the Environment's limits).
class BudgetScope : public zvtest::LimitScope {
 public:
  explicit BudgetScope(TAGBudget::Limits limits)
      : zvtest::LimitScope([&limits](platform::Limits& all) {
          all.containers.workBytes = limits.bytes;
          all.containers.cpuSeconds = static_cast<std::uint64_t>(limits.cpuSeconds);
          all.containers.workBytesPerInputByte = limits.bytesPerInputByte;
        }) {}
};

// While it lives, the process clock moves `step` seconds every time its uptime is read: a machine
// however much slower than its clock, for work that must not depend on it.
class TickingClockScope {
 public:
  explicit TickingClockScope(double step) : clock_(std::make_shared<Clock>(step)) {
    environment_.setClock(clock_);
  }

 private:
  struct Clock : platform::FakeClock {
    explicit Clock(double s) : step(s) {}
    double uptime() const override {
      std::lock_guard lock(mutex);
      return FakeClock::uptime() + step * static_cast<double>(++reads);
    }
    const double step;
    mutable std::mutex mutex;
    mutable long reads = 0;
  };
  std::shared_ptr<Clock> clock_;
  platform::EnvironmentScope environment_;
};

}  // namespace tagtest
