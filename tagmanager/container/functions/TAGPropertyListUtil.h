#pragma once

// Small property-list files in the app's documents folder, named by the caller (no extension).
// Reads accept either format; writes are binary and atomic (a reader sees the old or the new
// file). Background writes run one after the other in the order they were asked for, each on
// the value as it was when asked.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

class TAGPropertyListUtil {
 public:
  // The largest file read or written is the limits' files.tagListBytes in force: the lists kept
  // are of a few entries. Anything else in a file's place (larger, a link, a FIFO, a folder) is
  // kept aside as damaged when read.

  // The file's path; an error for a name that cannot be a file name.
  static platform::Result<std::string> plistFilePath(std::string_view name);
  // The file's property list, or nothing (a missing file is a debug line, an unreadable one an
  // info line).
  static std::optional<platform::Value> readPropertyList(std::string_view name);
  // Whether the file was written (a value without a property-list form, or one over the limit,
  // is a warning line).
  static bool writePropertyList(std::string_view name, const platform::Value& value);
  static void writePropertyListAsync(std::string name, platform::Value value);
  // The same with the value `latest` gives when the write runs (on the writes' queue): for a file
  // that many changes rewrite, one write for all those asked for before it ran.
  static void writePropertyListAsync(std::string name, std::function<platform::Value()> latest);
  // Whether the file is gone; a missing file is no error line.
  static bool removePropertyList(std::string_view name);
  // Waits until the background writes asked for so far are done (tests, shutdown).
  static void waitForPendingWrites();
};
