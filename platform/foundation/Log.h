#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

// The process log: any thread writes to it. Each line goes whole to the sink if one is installed
// (tests capture lines), else to standard error.
//
// The sink contract: the sink is called on the thread that writes the line, under the log's own
// lock, one line at a time. A sink therefore needs no lock of its own for what only it touches;
// it must not write to the log or install a sink (that would wait on the lock it holds). Once
// setSink returns, the previous sink is never called again, so it may then be destroyed.
class Log {
 public:
  using Sink = std::function<void(LogLevel, std::string_view line)>;

  static void write(LogLevel level, std::string_view line);
  static void debug(std::string_view line) { write(LogLevel::Debug, line); }
  static void info(std::string_view line) { write(LogLevel::Info, line); }
  static void warning(std::string_view line) { write(LogLevel::Warning, line); }
  static void error(std::string_view line) { write(LogLevel::Error, line); }

  // Installs a sink (nullptr restores standard error), once no line is being written. Answers the
  // previous sink.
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
