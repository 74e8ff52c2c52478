#include "tagmanager/core/TAGLog.h"

#include <string>

#include "platform/foundation/Log.h"

namespace {

thread_local int quietScopes = 0;

std::atomic<std::shared_ptr<TAGLogger>>& current() {
  static std::atomic<std::shared_ptr<TAGLogger>> logger{std::make_shared<TAGDefaultLogger>()};
  return logger;
}

// The logger for this thread's messages: none while a QuietScope lives.
std::shared_ptr<TAGLogger> sink() { return quietScopes ? nullptr : current().load(); }

void writeLine(platform::LogLevel level, std::string_view word, std::string_view message) {
  std::string line = "TagManager ";
  line += word;
  line += ": ";
  line += message;
  platform::Log::write(level, line);
}

}  // namespace

// The logger's own level is the filter: a debug or verbose line it lets through is written at the
// process log's info level, so that it is not dropped a second time.
bool TAGDefaultLogger::prints(int messageLevel) const {
  return static_cast<unsigned>(level_.load()) <= static_cast<unsigned>(messageLevel);
}

void TAGDefaultLogger::error(std::string_view message) {
  if (prints(kTAGLoggerLogLevelError)) writeLine(platform::LogLevel::Error, "error", message);
}
void TAGDefaultLogger::warning(std::string_view message) {
  if (prints(kTAGLoggerLogLevelWarning)) {
    writeLine(platform::LogLevel::Warning, "warning", message);
  }
}
void TAGDefaultLogger::info(std::string_view message) {
  if (prints(kTAGLoggerLogLevelInfo)) writeLine(platform::LogLevel::Info, "info", message);
}
void TAGDefaultLogger::debug(std::string_view message) {
  if (prints(kTAGLoggerLogLevelDebug)) writeLine(platform::LogLevel::Info, "debug", message);
}
void TAGDefaultLogger::verbose(std::string_view message) {
  if (prints(kTAGLoggerLogLevelVerbose)) writeLine(platform::LogLevel::Info, "verbose", message);
}

void TAGLog::error(std::string_view message) {
  if (auto l = sink()) l->error(message);
}
void TAGLog::warning(std::string_view message) {
  if (auto l = sink()) l->warning(message);
}
void TAGLog::info(std::string_view message) {
  if (auto l = sink()) l->info(message);
}
void TAGLog::debug(std::string_view message) {
  if (auto l = sink()) l->debug(message);
}
void TAGLog::verbose(std::string_view message) {
  if (auto l = sink()) l->verbose(message);
}

void TAGLog::setLogger(std::shared_ptr<TAGLogger> logger) { current().store(std::move(logger)); }
std::shared_ptr<TAGLogger> TAGLog::logger() { return current().load(); }
int TAGLog::logLevel() {
  auto l = logger();
  return l ? l->logLevel() : kTAGLoggerLogLevelNone;
}

std::string TAGLog::excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::size_t cut = kExcerptBytes;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

TAGLog::QuietScope::QuietScope() { ++quietScopes; }
TAGLog::QuietScope::~QuietScope() { --quietScopes; }
