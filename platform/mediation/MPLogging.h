#pragma once

#include <string_view>

namespace platform {

// The mediation framework's log levels: a line is written when its level is at least the level
// set (MPLogLevelOff silences everything).
enum MPLogLevel : int {
  MPLogLevelAll = 0,
  MPLogLevelTrace = 10,
  MPLogLevelDebug = 20,
  MPLogLevelInfo = 30,
  MPLogLevelWarn = 40,
  MPLogLevelError = 50,
  MPLogLevelFatal = 60,
  MPLogLevelOff = 70,
};

// Sets the level for the whole process (MPLogLevelInfo until set). Thread-safe.
void MPLogSetLevel(int level);
int MPLogGetLevel();

// The framework's log calls and those of its custom events; the lines go to platform::Log.
void MPLogDebug(std::string_view text);
void MPLogInfo(std::string_view text);
void MPLogWarn(std::string_view text);
void MPLogError(std::string_view text);

}  // namespace platform
