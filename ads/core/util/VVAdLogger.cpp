/*
 * Filters log lines by a process-wide threshold, composes those that pass and hands them to the
 * platform log.
 */
#include "ads/core/util/VVAdLogger.h"

#include <atomic>

#include "platform/foundation/Log.h"

namespace {

// Relaxed access is enough, as this number stands alone and orders no other memory.
std::atomic<int> threshold{2};

// "/src/VVCache.m" gives "VVCache". Only the last extension goes, and a name whose sole dot comes
// first is kept whole.
std::string_view fileStem(std::string_view path) {
  if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (auto dot = path.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
    path = path.substr(0, dot);
  }
  return path;
}

}  // namespace

int VVAdLogger::getLogLevel() { return threshold.load(std::memory_order_relaxed); }

void VVAdLogger::setLogLevel(int level) { threshold.store(level, std::memory_order_relaxed); }

void VVAdLogger::logAtLevel(int level, const char* file, int lineNumber,
                            std::string_view message) {
  // Repeats the macro's check for callers that come here directly.
  if (!isLoggable(level)) return;
  std::string line = "[VVAdNetworkLog/";
  line += fileStem(file ? file : "");
  line += ':';
  line += std::to_string(lineNumber);
  line += levelAsString(level);
  line += "] ";
  line += message;
  platform::Log::info(line);
}

std::string VVAdLogger::levelAsString(int level) {
  switch (level) {
    case 2: return " <error>";
    case 3: return " <warn>";
    case 4: return " <log>";
    case 5: return " <debug>";
    case 6: return " <verbose>";
    default: return "";
  }
}
