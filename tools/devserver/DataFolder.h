#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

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

  // Claims the folder (claim) and holds it open for the server's run: a folder put in its place
  // later (a member of a shared group above it swapping it for a link) is never reached. A file
  // of it with other names (a cp -al snapshot of the folder) is given a file of its own first, so
  // that what the server writes in place (its database, its lock) never reaches the other names.
  static platform::Result<std::unique_ptr<DataFolder>> hold(const std::string& folder);
  ~DataFolder();
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  // The path that reaches the held folder ("/proc/self/fd/<n>", the folder's own where /proc is
  // not mounted): every name below it is looked up in the folder held, whatever its path names.
  const std::string& path() const { return path_; }
  // Opens `relative` (a name, or names joined by "/") beneath the held folder with `flags`, never
  // following a link on the way or at its end; -1 and errno.
  int open(const std::string& relative, int flags, mode_t mode = 0600) const;
  // Writes the file `relative` whole: to a new file beside it (folders on the way made, private)
  // beneath the held folder, flushed, then renamed over it, so a second name of the file there
  // keeps its bytes and no link is followed.
  platform::OptionalError writeFile(const std::string& relative, const std::string& bytes) const;

 private:
  DataFolder(int fd, std::string shown, std::string path)
      : fd_(fd), shown_(std::move(shown)), path_(std::move(path)) {}
  // The folder holding `relative`'s last name, beneath the held one (made when `make`), and the
  // name; -1 and errno.
  int folderOf(const std::string& relative, bool make, std::string& name) const;

  int fd_;
  std::string shown_;
  std::string path_;
};

}  // namespace devserver
