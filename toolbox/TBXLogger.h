#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class DateFormatter;
class UserDefaults;
}  // namespace platform

// Levels of the toolbox logger.
enum TBXLogLevel : int {
  kTBXLogLevelUnknown = 0,
  kTBXLogLevelDebug = 1,
  kTBXLogLevelInfo = 2,
  kTBXLogLevelError = 3,
  kTBXLogLevelAssert = 4,
};

// Puts a finished message somewhere.
class TBXLogWriter {
 public:
  virtual ~TBXLogWriter() = default;
  virtual void logMessage(const std::string& message, int level) = 0;
};

// Turns a printf format and its arguments into the message; null for no message.
class TBXLogFormatter {
 public:
  virtual ~TBXLogFormatter() = default;
  // func is the calling function's name (null when none); format null gives no message.
  virtual std::optional<std::string> stringForFunc(const char* func, const char* format,
                                                   va_list args, int level) = 0;
};

// Decides whether a message is written.
class TBXLogFilter {
 public:
  virtual ~TBXLogFilter() = default;
  virtual bool filterAllowsMessage(const std::string& message, int level) = 0;
};

// Whether info messages are written by the level filter: the environment variable
// "TBXVerboseLogging" (trimmed; on when it starts with Y or T in any case, or is a non-zero
// number), else the boolean user default of that name.
bool TBXLoggerVerboseLoggingEnabled();

// A logger: a writer, a formatter and a filter, each replaceable. The logger is a writer too,
// so loggers chain. The logging path reads the three roles without the logger's lock; setters
// take it.
class TBXLogger : public TBXLogWriter {
 public:
  // The process-wide logger, made as standardLogger() on first use.
  static std::shared_ptr<TBXLogger> sharedLogger();
  static void setSharedLogger(std::shared_ptr<TBXLogger> logger);

  // Standard output, the standard formatter and the level filter.
  static std::shared_ptr<TBXLogger> standardLogger();
  // The same, writing to standard error.
  static std::shared_ptr<TBXLogger> standardLoggerWithStderr();
  // The same, writing levels 0 to 2 to standard output and 3 and 4 to standard error.
  static std::shared_ptr<TBXLogger> standardLoggerWithStdoutAndStderr();
  // The same, appending to the file (made with mode 0644); null when it cannot be opened.
  static std::shared_ptr<TBXLogger> standardLoggerWithPath(const std::string& path);

  // A role left null is its default: standard output, the basic formatter, no filter.
  static std::shared_ptr<TBXLogger> loggerWithWriter(std::shared_ptr<TBXLogWriter> writer,
                                                     std::shared_ptr<TBXLogFormatter> formatter,
                                                     std::shared_ptr<TBXLogFilter> filter);
  static std::shared_ptr<TBXLogger> logger() { return loggerWithWriter(nullptr, nullptr, nullptr); }
  TBXLogger(std::shared_ptr<TBXLogWriter> writer, std::shared_ptr<TBXLogFormatter> formatter,
            std::shared_ptr<TBXLogFilter> filter);

  std::shared_ptr<TBXLogWriter> writer() const;
  void setWriter(std::shared_ptr<TBXLogWriter> writer);
  std::shared_ptr<TBXLogFormatter> formatter() const;
  void setFormatter(std::shared_ptr<TBXLogFormatter> formatter);
  std::shared_ptr<TBXLogFilter> filter() const;
  void setFilter(std::shared_ptr<TBXLogFilter> filter);

  void logDebug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logAssert(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void logFuncDebug(const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logFuncInfo(const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logFuncError(const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logFuncAssert(const char* func, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Formats, filters and writes one message.
  void logInternalFunc(const char* func, const char* format, va_list args, int level);

  // As a writer: levels 1 to 4 are logged again at their level; others are dropped.
  void logMessage(const std::string& message, int level) override;

 private:
  // Guards the three roles against concurrent setters (atomic shared pointers for the readers).
  std::mutex mutex_;
  std::atomic<std::shared_ptr<TBXLogWriter>> writer_;
  std::atomic<std::shared_ptr<TBXLogFormatter>> formatter_;
  std::atomic<std::shared_ptr<TBXLogFilter>> filter_;
};

// The format applied to the arguments; the function name and level are not used.
class TBXLogBasicFormatter : public TBXLogFormatter {
 public:
  std::optional<std::string> stringForFunc(const char* func, const char* format, va_list args,
                                           int level) override;
  // The name trimmed; "(unknown)" for none; method names ("-[", "+[") and names ending in ")"
  // as they are; "()" appended to any other.
  static std::string prettyNameForFunc(const char* func);
};

// "<date> <process>[<pid>/<thread>] [lvl=<level>] <function> <message>".
class TBXLogStandardFormatter : public TBXLogBasicFormatter {
 public:
  TBXLogStandardFormatter();
  ~TBXLogStandardFormatter() override;
  std::optional<std::string> stringForFunc(const char* func, const char* format, va_list args,
                                           int level) override;

 private:
  std::unique_ptr<platform::DateFormatter> dateFormatter_;
  std::mutex dateMutex_;
  std::string pname_;
  int pid_;
};

// Never debug; info only while verbose logging is on; every other level. Follows the user
// default "TBXVerboseLogging" as it changes.
class TBXLogLevelFilter : public TBXLogFilter {
 public:
  TBXLogLevelFilter();
  ~TBXLogLevelFilter() override;
  TBXLogLevelFilter(const TBXLogLevelFilter&) = delete;
  TBXLogLevelFilter& operator=(const TBXLogLevelFilter&) = delete;
  bool filterAllowsMessage(const std::string& message, int level) override;

 private:
  // Shared with the user-defaults observer, which may still be running as the filter goes.
  std::shared_ptr<std::atomic<bool>> verboseLoggingEnabled_;
  std::shared_ptr<platform::UserDefaults> userDefaults_;
  int observation_ = 0;
};

class TBXLogNoFilter : public TBXLogFilter {
 public:
  bool filterAllowsMessage(const std::string&, int) override { return true; }
};

// Allows the levels of a set.
class TBXLogAllowedLevelFilter : public TBXLogFilter {
 public:
  // Levels 0 to 4.
  TBXLogAllowedLevelFilter();
  // Null unless the set is not empty and holds only levels below 5.
  static std::shared_ptr<TBXLogAllowedLevelFilter> withAllowedLevels(const std::set<int>& levels);
  bool filterAllowsMessage(const std::string& message, int level) override;

 protected:
  explicit TBXLogAllowedLevelFilter(std::set<int> levels) : allowedLevels_(std::move(levels)) {}
  // Levels first to 4 (empty when first is past 4).
  static std::set<int> range(int first, int last);

 private:
  std::set<int> allowedLevels_;
};

// Levels m to 4.
class TBXLogMininumLevelFilter : public TBXLogAllowedLevelFilter {
 public:
  explicit TBXLogMininumLevelFilter(int minimumLevel)
      : TBXLogAllowedLevelFilter(range(minimumLevel, 4)) {}
};

// Levels 0 to m.
class TBXLogMaximumLevelFilter : public TBXLogAllowedLevelFilter {
 public:
  explicit TBXLogMaximumLevelFilter(int maximumLevel)
      : TBXLogAllowedLevelFilter(range(0, maximumLevel)) {}
};

// Writes each message and a line feed to a file descriptor, one message at a time.
class TBXFileHandleLogWriter : public TBXLogWriter {
 public:
  // Owns the descriptor when closeOnDestroy is set.
  TBXFileHandleLogWriter(int fd, bool closeOnDestroy);
  ~TBXFileHandleLogWriter() override;
  TBXFileHandleLogWriter(const TBXFileHandleLogWriter&) = delete;
  TBXFileHandleLogWriter& operator=(const TBXFileHandleLogWriter&) = delete;

  static std::shared_ptr<TBXFileHandleLogWriter> standardOutput();
  static std::shared_ptr<TBXFileHandleLogWriter> standardError();
  // The file opened for appending (made with the mode when missing); null when it cannot be.
  static std::shared_ptr<TBXFileHandleLogWriter> fileHandleForLoggingAtPath(const char* path,
                                                                            unsigned mode);

  void logMessage(const std::string& message, int level) override;

 private:
  std::mutex mutex_;
  int fd_;
  bool closeOnDestroy_;
};

// Gives each message to every writer of a list, in order.
class TBXArrayLogWriter : public TBXLogWriter {
 public:
  explicit TBXArrayLogWriter(std::vector<std::shared_ptr<TBXLogWriter>> writers)
      : writers_(std::move(writers)) {}
  void logMessage(const std::string& message, int level) override;

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<TBXLogWriter>> writers_;
};
