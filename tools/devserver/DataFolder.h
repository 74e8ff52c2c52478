#pragma once

#include <string>
#include <system_error>

#include "platform/foundation/Result.h"

namespace devserver {

// The server's data folder is its user's alone, as the app's home is: the server keeps its
// database, the kits' uploads and its media there by their names, so a folder another user owns
// or can write in (a fixed name in the shared temporary folder that someone made first) could
// lead those names anywhere through a link planted there.
class DataFolder {
 public:
  // Makes the folder (its missing parents too) private to the user (0700 whatever the umask),
  // takes an empty folder of the user's as such a new one, and refuses it unless it and every
  // entry below it belongs to the user the server runs as, no folder there can be written by
  // anyone else, and no link is there (none is followed). The error names the entry, why, and the
  // one command that mends it.
  static platform::OptionalError claim(const std::string& folder);
  // Makes the folder and the missing ones above it, each private to the user.
  static std::error_code makeFolders(const std::string& folder);
};

}  // namespace devserver
