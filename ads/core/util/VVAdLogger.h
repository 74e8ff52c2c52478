#pragma once

#include <string>
#include <string_view>

// The ad SDK's one logger. A process-wide threshold (2 at start) decides which levels reach the
// process log: a line is written when its level is at most the threshold. Lines read
// "[VVAdNetworkLog/<file>:<line><tag>] <message>", <file> being the source file's name without
// folder and extension. Thread-safe.
class VVAdLogger {
 public:
  static int getLogLevel();
  static void setLogLevel(int level);
  static bool isLoggable(int level) { return level <= getLogLevel(); }
  // Writes one line when the level passes the threshold.
  static void logAtLevel(int level, const char* file, int lineNumber, std::string_view message);
  // The tag written after the line number: " <error>" for 2 ... " <verbose>" for 6, else "".
  static std::string levelAsString(int level);
};

// Logs a message built only when the level passes the threshold, e.g.
// VVAdLog(5, "Loaded " + name);
#define VVAdLog(level, message)                                          \
  do {                                                                   \
    if (VVAdLogger::isLoggable(level)) {                                 \
      VVAdLogger::logAtLevel((level), __FILE__, __LINE__, (message));    \
    }                                                                    \
  } while (0)
