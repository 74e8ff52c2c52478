#pragma once

// Test helpers for the built-in functions: value makers, a logger that records lines, and a data
// layer that keeps a flat map and records pushes.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace functest {

inline TAGPValuePtr str(const std::string& s) {
  return TAGTypes::objectToValue(TAGString::make(s));
}
inline TAGPValuePtr num(std::int64_t v) { return TAGTypes::objectToValue(TAGNumber::withInt64(v)); }
inline TAGPValuePtr boolean(bool b) {
  return TAGTypes::objectToValue(TAGBoolean::booleanWithBool(b));
}
inline TAGPValuePtr value(const TAGObjectPtr& object) { return TAGTypes::objectToValue(object); }
inline TAGObjectPtr obj(const std::string& s) { return TAGString::make(s); }
inline TAGObjectPtr list(std::vector<TAGObjectPtr> items) {
  return TAGList::make(std::move(items));
}
inline TAGMapPtr map(std::vector<std::pair<std::string, TAGObjectPtr>> entries) {
  return TAGMap::withStringKeys(std::move(entries));
}

// Installs itself as the tag-manager logger while it lives and keeps every line as
// "<E|W|I|D|V> <message>".
class RecordingLogger : public TAGLogger {
 public:
  static std::shared_ptr<RecordingLogger> install() {
    auto logger = std::make_shared<RecordingLogger>();
    TAGLog::setLogger(logger);
    return logger;
  }
  ~RecordingLogger() override = default;

  void error(std::string_view m) override { add("E ", m); }
  void warning(std::string_view m) override { add("W ", m); }
  void info(std::string_view m) override { add("I ", m); }
  void debug(std::string_view m) override { add("D ", m); }
  void verbose(std::string_view m) override { add("V ", m); }
  void setLogLevel(int level) override { level_ = level; }
  int logLevel() const override { return level_; }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  void add(const char* prefix, std::string_view m) {
    std::lock_guard lock(mutex_);
    lines_.push_back(prefix + std::string(m));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  int level_ = kTAGLoggerLogLevelVerbose;
};

// Restores the default tag-manager logger when it goes.
struct LoggerScope {
  std::shared_ptr<RecordingLogger> logger = RecordingLogger::install();
  ~LoggerScope() { TAGLog::setLogger(std::make_shared<TAGDefaultLogger>()); }
  std::vector<std::string> lines() const { return logger->lines(); }
  // The lines above debug level.
  std::vector<std::string> notableLines() const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (!line.starts_with("D ") && !line.starts_with("V ")) out.push_back(line);
    }
    return out;
  }
};

// Records every map pushed to the data layer it listens to.
class PushRecorder : public TAGDataLayerListener {
 public:
  static std::shared_ptr<PushRecorder> listenTo(TAGDataLayer& dataLayer) {
    auto recorder = std::make_shared<PushRecorder>();
    dataLayer.registerListener(recorder);
    return recorder;
  }
  void changed(const TAGMapPtr& update) override { pushes.push_back(update); }
  std::vector<TAGMapPtr> pushes;
};

}  // namespace functest
