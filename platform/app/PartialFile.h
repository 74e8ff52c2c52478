#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace platform {

// A file written under a temporary name beside its final place and renamed there once complete,
// so the final name only ever holds a whole file. A process killed half-way leaves only a hidden
// ".<name>.<random>.partial" behind, which a later launch can recognise and remove.
class PartialFile {
 public:
  static constexpr std::string_view kSuffix = ".partial";

  // A fresh temporary path in the folder of `finalPath`.
  static std::string pathFor(const std::string& finalPath);
  // Whether a file name is one that pathFor (or a download in progress) gives out.
  static bool isPartialName(std::string_view fileName);
  // Renames the partial file to its final path. Without `replace` an existing file at the final
  // path is kept and the commit fails with EEXIST. The partial file is removed on failure. In the
  // home both are resolved beneath the held folder (HomeFolder): a link is never followed.
  static OptionalError commit(const std::string& partialPath, const std::string& finalPath,
                              bool replace);
};

}  // namespace platform
