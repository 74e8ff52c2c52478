#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

// The process log. Lines go to standard error unless a sink is installed (tests capture lines).
class Log {
 public:
  using Sink = std::function<void(LogLevel, std::string_view line)>;

  static void write(LogLevel level, std::string_view line);
  static void debug(std::string_view line) { write(LogLevel::Debug, line); }
  static void info(std::string_view line) { write(LogLevel::Info, line); }
  static void warning(std::string_view line) { write(LogLevel::Warning, line); }
  static void error(std::string_view line) { write(LogLevel::Error, line); }

  // Installs a sink (nullptr restores standard error). Answers the previous sink.
  static Sink setSink(Sink sink);
  // Lines below this level are dropped (default Info; ZORVIK_LOG=debug lowers it).
  static void setMinimumLevel(LogLevel level);
  // While silenced no line is written anywhere. Answers the previous setting.
  static bool setSilenced(bool silenced);
  // Whether a line of this level would be written now: a caller whose line is costly to make
  // asks first.
  static bool writes(LogLevel level);
};

}  // namespace platform
