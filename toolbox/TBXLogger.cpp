/*
 * Turns printf-style calls into log lines and sends them to standard output, standard error or a
 * file. The logging calls meet in logInternalFunc, where the formatter makes the text, the filter
 * judges it and the writer takes what is let through. A logger is itself a writer, so one can feed
 * others, which is how output is split between two streams. Info messages depend on a verbose
 * switch read from the environment or the user defaults and refreshed when the default changes.
 * The shared logger is built on first request unless one was set before.
 */
#include "toolbox/TBXLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/app/UserDefaults.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Environment.h"

namespace {

constexpr const char* kVerboseLoggingKey = "TBXVerboseLogging";

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trimmed(std::string_view text) {
  // isspace is undefined for negative values, hence the cast to unsigned char.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// printf into a string; null when the format is missing or cannot be applied.
std::optional<std::string> formatted(const char* format, va_list args) {
  if (!format) return std::nullopt;
  // Formatting uses up an argument list, so the measuring pass and the writing pass each work on a
  // fresh copy and the caller's list stays unread.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return std::nullopt;
  // One extra byte holds the terminator that vsnprintf writes: "abc" measures 3, needs a buffer of
  // 4 and is cut back to 3 below.
  std::string out(static_cast<std::size_t>(length) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(out.data(), out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::optional<std::string> formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A va_list matches the other overload exactly, while an ellipsis ranks last, so this does not
  // call itself.
  auto out = formatted(format, args);
  va_end(args);
  return out;
}

std::string processName() {
  if (program_invocation_short_name && *program_invocation_short_name)
    return program_invocation_short_name;
  return {};
}

}  // namespace

// A set environment variable decides alone, even when it says no; the user default is read only
// when the variable is absent. " yes" and "2" turn logging on, while "0", "no" and a blank value
// leave it off.
bool TBXLoggerVerboseLoggingEnabled() {
  if (auto value = platform::environmentVariable(kVerboseLoggingKey)) {
    std::string_view text = trimmed(*value);
    if (!text.empty()) {
      char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
      if (first == 'Y' || first == 'T') return true;
    }
    // The view need not end in a terminator, so atoi gets a string copy. Text without a leading
    // number counts as 0.
    return std::atoi(std::string(text).c_str()) != 0;
  }
  return platform::UserDefaults::standardUserDefaults()->boolForKey(kVerboseLoggingKey);
}

// MARK: Logger

namespace {
std::mutex sharedLoggerMutex;
std::shared_ptr<TBXLogger> sharedLoggerInstance;
}  // namespace

std::shared_ptr<TBXLogger> TBXLogger::sharedLogger() {
  // Held while the logger is built, so two first callers cannot each create one. standardLogger
  // must therefore not call back into sharedLogger.
  std::lock_guard lock(sharedLoggerMutex);
  if (!sharedLoggerInstance) sharedLoggerInstance = standardLogger();
  return sharedLoggerInstance;
}

// Setting null makes the next sharedLogger call build a new standard logger. Callers already
// holding the old one keep it.
void TBXLogger::setSharedLogger(std::shared_ptr<TBXLogger> logger) {
  std::lock_guard lock(sharedLoggerMutex);
  sharedLoggerInstance = std::move(logger);
}

std::shared_ptr<TBXLogger> TBXLogger::standardLogger() {
  return loggerWithWriter(TBXFileHandleLogWriter::standardOutput(),
                          std::make_shared<TBXLogStandardFormatter>(),
                          std::make_shared<TBXLogLevelFilter>());
}

std::shared_ptr<TBXLogger> TBXLogger::standardLoggerWithStderr() {
  auto logger = standardLogger();
  logger->setWriter(TBXFileHandleLogWriter::standardError());
  return logger;
}

// The outer logger adds the prefix and applies the level filter; the inner ones use the basic
// formatter so the prefix is not added twice. An error (3) passes the outer filter and reaches
// both branches, where the standard output branch, allowing 0 to 2, drops it and the standard
// error branch, allowing 3 and 4, writes it.
std::shared_ptr<TBXLogger> TBXLogger::standardLoggerWithStdoutAndStderr() {
  auto basic = [] { return std::make_shared<TBXLogBasicFormatter>(); };
  auto toStdout = loggerWithWriter(TBXFileHandleLogWriter::standardOutput(), basic(),
                                   std::make_shared<TBXLogMaximumLevelFilter>(kTBXLogLevelInfo));
  auto toStderr = loggerWithWriter(TBXFileHandleLogWriter::standardError(), basic(),
                                   std::make_shared<TBXLogMininumLevelFilter>(kTBXLogLevelError));
  auto split = loggerWithWriter(
      std::make_shared<TBXArrayLogWriter>(std::vector<std::shared_ptr<TBXLogWriter>>{
          toStdout, toStderr}),
      basic(), std::make_shared<TBXLogNoFilter>());
  auto logger = standardLogger();
  logger->setWriter(split);
  return logger;
}

std::shared_ptr<TBXLogger> TBXLogger::standardLoggerWithPath(const std::string& path) {
  auto file = TBXFileHandleLogWriter::fileHandleForLoggingAtPath(path.c_str(), 0644);
  // Checked here because setWriter would replace a null writer with standard output.
  if (!file) return nullptr;
  auto logger = standardLogger();
  logger->setWriter(std::move(file));
  return logger;
}

std::shared_ptr<TBXLogger> TBXLogger::loggerWithWriter(std::shared_ptr<TBXLogWriter> writer,
                                                       std::shared_ptr<TBXLogFormatter> formatter,
                                                       std::shared_ptr<TBXLogFilter> filter) {
  return std::make_shared<TBXLogger>(std::move(writer), std::move(formatter), std::move(filter));
}

TBXLogger::TBXLogger(std::shared_ptr<TBXLogWriter> writer,
                     std::shared_ptr<TBXLogFormatter> formatter,
                     std::shared_ptr<TBXLogFilter> filter) {
  // Going through the setters gives null roles their defaults in one place.
  setWriter(std::move(writer));
  setFormatter(std::move(formatter));
  setFilter(std::move(filter));
}

// The returned pointer shares ownership, so a role replaced meanwhile stays alive until its user
// is done.
std::shared_ptr<TBXLogWriter> TBXLogger::writer() const { return writer_.load(); }
std::shared_ptr<TBXLogFormatter> TBXLogger::formatter() const { return formatter_.load(); }
std::shared_ptr<TBXLogFilter> TBXLogger::filter() const { return filter_.load(); }

void TBXLogger::setWriter(std::shared_ptr<TBXLogWriter> writer) {
  std::lock_guard lock(mutex_);
  writer_.store(writer ? std::move(writer) : TBXFileHandleLogWriter::standardOutput());
}

void TBXLogger::setFormatter(std::shared_ptr<TBXLogFormatter> formatter) {
  std::lock_guard lock(mutex_);
  formatter_.store(formatter ? std::move(formatter) : std::make_shared<TBXLogBasicFormatter>());
}

void TBXLogger::setFilter(std::shared_ptr<TBXLogFilter> filter) {
  std::lock_guard lock(mutex_);
  filter_.store(filter ? std::move(filter) : std::make_shared<TBXLogNoFilter>());
}

// Formatting comes first because the filter is given the finished text, so a rejected message
// still costs its formatting. The roles are loaded one by one, and a setter running meanwhile may
// take effect between two of them.
void TBXLogger::logInternalFunc(const char* func, const char* format, va_list args, int level) {
  auto message = formatter()->stringForFunc(func, format, args, level);
  if (!message) return;
  if (filter()->filterAllowsMessage(*message, level)) writer()->logMessage(*message, level);
}

// A macro, because va_start must run in the variadic function itself. It relies on the last named
// parameter being called format.
#define TBX_LOG_AT(func, level)          \
  va_list args;                          \
  va_start(args, format);                \
  logInternalFunc(func, format, args, level); \
  va_end(args)

void TBXLogger::logDebug(const char* format, ...) { TBX_LOG_AT(nullptr, kTBXLogLevelDebug); }
void TBXLogger::logInfo(const char* format, ...) { TBX_LOG_AT(nullptr, kTBXLogLevelInfo); }
void TBXLogger::logError(const char* format, ...) { TBX_LOG_AT(nullptr, kTBXLogLevelError); }
void TBXLogger::logAssert(const char* format, ...) { TBX_LOG_AT(nullptr, kTBXLogLevelAssert); }
void TBXLogger::logFuncDebug(const char* func, const char* format, ...) {
  TBX_LOG_AT(func, kTBXLogLevelDebug);
}
void TBXLogger::logFuncInfo(const char* func, const char* format, ...) {
  TBX_LOG_AT(func, kTBXLogLevelInfo);
}
void TBXLogger::logFuncError(const char* func, const char* format, ...) {
  TBX_LOG_AT(func, kTBXLogLevelError);
}
void TBXLogger::logFuncAssert(const char* func, const char* format, ...) {
  TBX_LOG_AT(func, kTBXLogLevelAssert);
}

#undef TBX_LOG_AT

// The text is passed as an argument to "%s", not as a format, so a percent sign in "50% done" is
// kept as it is. This logger's own formatter and filter then apply to it.
void TBXLogger::logMessage(const std::string& message, int level) {
  switch (level) {
    case kTBXLogLevelDebug:
      logDebug("%s", message.c_str());
      break;
    case kTBXLogLevelInfo:
      logInfo("%s", message.c_str());
      break;
    case kTBXLogLevelError:
      logError("%s", message.c_str());
      break;
    case kTBXLogLevelAssert:
      logAssert("%s", message.c_str());
      break;
    default:
      break;
  }
}

// MARK: Formatters

std::optional<std::string> TBXLogBasicFormatter::stringForFunc(const char*, const char* format,
                                                               va_list args, int) {
  return formatted(format, args);
}

std::string TBXLogBasicFormatter::prettyNameForFunc(const char* func) {
  // A string_view must not be built from a null pointer, so null becomes an empty name. " run "
  // gives "run()", and "main()" stays unchanged.
  std::string_view name = trimmed(func ? std::string_view(func) : std::string_view());
  if (name.empty()) return "(unknown)";
  if (name.starts_with("-[") || name.starts_with("+[") || name.ends_with(")"))
    return std::string(name);
  return std::string(name) + "()";
}

TBXLogStandardFormatter::TBXLogStandardFormatter()
    : dateFormatter_(std::make_unique<platform::DateFormatter>()),
      pname_(processName()),
      pid_(static_cast<int>(::getpid())) {
  dateFormatter_->setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
}

// Defined here, where DateFormatter is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TBXLogStandardFormatter::~TBXLogStandardFormatter() = default;

std::optional<std::string> TBXLogStandardFormatter::stringForFunc(const char* func,
                                                                  const char* format,
                                                                  va_list args, int level) {
  auto message = TBXLogBasicFormatter::stringForFunc(func, format, args, level);
  if (!message) return std::nullopt;
  std::string date;
  {
    // Threads sharing this formatter take turns at the date formatter; the lock ends before the
    // line is put together.
    std::lock_guard lock(dateMutex_);
    date = dateFormatter_->stringFromDate(platform::Clock::current()->now());
  }
  // The calling thread's identity, as a pointer.
  thread_local char threadIdentity;
  // The address of a thread_local variable differs between threads running at the same time. With
  // level 3, function "run" and message "full", the line ends in "[lvl=3] run() full".
  return formatted("%s %s[%d/%p] [lvl=%d] %s %s", date.c_str(), pname_.c_str(), pid_,
                   static_cast<void*>(&threadIdentity), level, prettyNameForFunc(func).c_str(),
                   message->c_str());
}

// MARK: Filters

TBXLogLevelFilter::TBXLogLevelFilter()
    : verboseLoggingEnabled_(
          std::make_shared<std::atomic<bool>>(TBXLoggerVerboseLoggingEnabled())),
      userDefaults_(platform::UserDefaults::standardUserDefaults()) {
  // The callback ignores the value it is handed and evaluates the switch again, so the environment
  // variable keeps its precedence over the default.
  observation_ = userDefaults_->addObserver(
      kVerboseLoggingKey, [enabled = verboseLoggingEnabled_](const std::string&,
                                                             const platform::Value&) {
        *enabled = TBXLoggerVerboseLoggingEnabled();
      });
}

TBXLogLevelFilter::~TBXLogLevelFilter() { userDefaults_->removeObserver(observation_); }

bool TBXLogLevelFilter::filterAllowsMessage(const std::string&, int level) {
  switch (level) {
    // Debug stays off even when verbose logging is on.
    case kTBXLogLevelDebug:
      return false;
    case kTBXLogLevelInfo:
      return *verboseLoggingEnabled_;
    // Covers error and assert, and also the unknown level and numbers outside the enum.
    default:
      return true;
  }
}

// Both ends are included: range(3, 4) gives 3 and 4. When first is above last the set is empty and
// a filter using it allows nothing.
std::set<int> TBXLogAllowedLevelFilter::range(int first, int last) {
  std::set<int> levels;
  for (int level = first; level <= last; ++level) levels.insert(level);
  return levels;
}

TBXLogAllowedLevelFilter::TBXLogAllowedLevelFilter() : allowedLevels_(range(0, 4)) {}

std::shared_ptr<TBXLogAllowedLevelFilter> TBXLogAllowedLevelFilter::withAllowedLevels(
    const std::set<int>& levels) {
  // The set is sorted, so its first and last elements are the smallest and largest level.
  // Emptiness is tested first because an empty set has no element to read. {1, 3} is accepted and
  // {2, 5} refused.
  if (levels.empty() || *levels.begin() >= 5 || *levels.rbegin() >= 5) return nullptr;
  // The constructor is protected, which make_shared could not reach.
  return std::shared_ptr<TBXLogAllowedLevelFilter>(new TBXLogAllowedLevelFilter(levels));
}

bool TBXLogAllowedLevelFilter::filterAllowsMessage(const std::string&, int level) {
  return allowedLevels_.count(level) > 0;
}

// MARK: Writers

TBXFileHandleLogWriter::TBXFileHandleLogWriter(int fd, bool closeOnDestroy)
    : fd_(fd), closeOnDestroy_(closeOnDestroy) {}

TBXFileHandleLogWriter::~TBXFileHandleLogWriter() {
  // The standard streams are made with the flag off, so they stay open for the rest of the
  // process.
  if (closeOnDestroy_) ::close(fd_);
}

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::standardOutput() {
  return std::make_shared<TBXFileHandleLogWriter>(STDOUT_FILENO, false);
}

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::standardError() {
  return std::make_shared<TBXFileHandleLogWriter>(STDERR_FILENO, false);
}

std::shared_ptr<TBXFileHandleLogWriter> TBXFileHandleLogWriter::fileHandleForLoggingAtPath(
    const char* path, unsigned mode) {
  if (!path) return nullptr;
  // O_APPEND places each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // from programs started by exec. The mode matters only when the file is created, and the umask
  // can reduce it.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  return std::make_shared<TBXFileHandleLogWriter>(fd, true);
}

void TBXFileHandleLogWriter::logMessage(const std::string& message, int) {
  std::string line = message + "\n";
  // Held over the whole loop, so a line written in several parts is not mixed with another
  // thread's line from this writer.
  std::lock_guard lock(mutex_);
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // write may take fewer bytes than asked: if 4 of 10 go out, next moves on by 4 and 6 remain.
    ssize_t written = ::write(fd_, next, left);
    if (written < 0) {
      // An interrupted call is repeated; another error drops the rest of the line without a
      // report.
      if (errno == EINTR) continue;
      return;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
}

void TBXArrayLogWriter::logMessage(const std::string& message, int level) {
  // Holding the lock through the loop gives the listed writers concurrent messages in the same
  // order. A writer in the list must not log back into this one, as the mutex is not recursive.
  std::lock_guard lock(mutex_);
  for (const auto& writer : writers_)
    if (writer) writer->logMessage(message, level);
}
