#pragma once

// The tag manager's one log front end. Every message of the tag manager goes through TAGLog,
// which hands it to one replaceable logger; by default a TAGDefaultLogger, which filters by level
// and writes "TagManager <level>: <message>" lines to the process log.
//
// Levels: 0 verbose, 1 debug, 2 info, 3 warning, 4 error. A logger at level L prints the messages
// whose level is at least L; 5 or any value outside 0..4 prints nothing.
//
// Any thread may log or replace the logger at any time.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

enum TAGLoggerLogLevelType : int {
  kTAGLoggerLogLevelVerbose = 0,
  kTAGLoggerLogLevelDebug = 1,
  kTAGLoggerLogLevelInfo = 2,
  kTAGLoggerLogLevelWarning = 3,
  kTAGLoggerLogLevelError = 4,
  kTAGLoggerLogLevelNone = 5,
};

class TAGLogger {
 public:
  virtual ~TAGLogger() = default;
  virtual void error(std::string_view message) = 0;
  virtual void warning(std::string_view message) = 0;
  virtual void info(std::string_view message) = 0;
  virtual void debug(std::string_view message) = 0;
  virtual void verbose(std::string_view message) = 0;
  virtual void setLogLevel(int level) = 0;
  virtual int logLevel() const = 0;
};

class TAGDefaultLogger : public TAGLogger {
 public:
  void error(std::string_view message) override;
  void warning(std::string_view message) override;
  void info(std::string_view message) override;
  void debug(std::string_view message) override;
  void verbose(std::string_view message) override;
  void setLogLevel(int level) override { level_.store(level); }
  int logLevel() const override { return level_.load(); }

 private:
  // Whether a message of this level prints (the level is compared as an unsigned number, so a
  // negative level prints nothing).
  bool prints(int messageLevel) const;
  std::atomic<int> level_{kTAGLoggerLogLevelWarning};
};

class TAGLog {
 public:
  static void error(std::string_view message);
  static void warning(std::string_view message);
  static void info(std::string_view message);
  static void debug(std::string_view message);
  static void verbose(std::string_view message);

  // Replaces the logger; nullptr silences everything.
  static void setLogger(std::shared_ptr<TAGLogger> logger);
  static std::shared_ptr<TAGLogger> logger();
  // The current logger's level (kTAGLoggerLogLevelNone without a logger).
  static int logLevel();

  // What a message quotes of a text that came from outside: the text itself up to kExcerptBytes,
  // else its first kExcerptBytes (never cutting a character) and "... (N bytes)".
  static constexpr std::size_t kExcerptBytes = 64;
  static std::string excerpt(std::string_view text);

  // While one lives, the messages of its thread are dropped: for trial runs that must not repeat
  // what the real run will log.
  class QuietScope {
   public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
  };
};
