#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

// Whole-file reads and crash-safe writes. Errors are in the POSIX domain with errno as code.
class FileIO {
 public:
  static Result<Data> read(const std::string& path);
  // Writes to a temporary file beside `path` with the given mode, flushes it to disk and renames
  // it over `path`, so a reader sees either the old or the new file, never a part of one. The
  // parent folder must exist. The Environment's beforeRename hook runs just before the rename.
  static OptionalError writeAtomically(const std::string& path, const Data& data,
                                       mode_t mode = 0644);

  // Reads the property list a store keeps in a file, when it is of the given kind. An absent
  // file answers none quietly; a file that is not such a list is kept aside (keepAside) and
  // logged, so that nothing written later overwrites it.
  static std::optional<Value> readStoreFile(const std::string& path, Value::Type kind);
  // Moves a damaged file to the first free name of "<path>.corrupt", "<path>.corrupt-2",
  // "<path>.corrupt-3", ... (an earlier copy is never replaced) and answers the new path.
  static Result<std::string> keepAside(const std::string& path);
  // The prefix of the names keepAside() gives a copy of `path`.
  static std::string keptAsidePrefix(const std::string& path) { return path + ".corrupt"; }
};

}  // namespace platform
