#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

// Whole-file reads and crash-safe writes, and the file-system operations of the app's code.
// Errors are in the POSIX domain with errno as code.
class FileIO {
 public:
  // The whole file when it is a regular file of at most maxBytes (a FIFO or a device in its place
  // is an error, EINVAL: the open never blocks; a larger file EFBIG). Follows links outside the
  // home only (files the user names, the app's bundle); in the home a link is ELOOP.
  static Result<Data> read(const std::string& path, std::uint64_t maxBytes);
  // As above without a size limit: for tests reading back what the code under test wrote. The
  // product gives every file it reads the limit of its kind.
  static Result<Data> read(const std::string& path);
  // The one reader of the home's files: the whole file when it is a regular file of at most
  // maxBytes (the limit of its kind): a symbolic link in its place (ELOOP), anything but a
  // regular file (EINVAL, a FIFO included: it never blocks) or a larger file (EFBIG) is an error,
  // and nothing is read of it.
  static Result<Data> readRegularFile(const std::string& path, std::uint64_t maxBytes);
  // Whether a failed readRegularFile found something in the file's place that is not a file of
  // its kind (a link, a FIFO, a folder, a file over the limit), as opposed to nothing there or a
  // failure of the system.
  static bool isDamaged(const Error& error);
  // Whether a write waits for its data to reach the disk. Unflushed data outlives the process
  // that wrote it, not a machine that stops; it is for writes on a thread that others wait for.
  enum class Durability { Flushed, Unflushed };
  // Writes to a new file beside `path` with the given mode (private to the user unless told),
  // flushes it to disk (unless told) and renames it over `path`, so a reader sees either the old
  // or the new file, never a part of one; the new file has no name until the rename (where the
  // file system allows), so a process ended while writing leaves none. The parent folder must
  // exist. The Environment's beforeRename hook runs once the data is written, just before the new
  // file is named and renamed. In the home, only a regular file of the user's is replaced (a
  // second name of it keeps its bytes): anything else in its place (another user's file, a link,
  // a FIFO, a folder) stays, and the error (HomeRefusal) names it.
  static OptionalError writeAtomically(const std::string& path, const Data& data,
                                       mode_t mode = 0600,
                                       Durability durability = Durability::Flushed);
  // As writeAtomically, when the data takes at most maxBytes, the limit the file's reader is
  // given: a larger one is an error (EFBIG) and the file stays as it was, so the app never writes
  // what it would then refuse to read.
  static OptionalError writeAtomicallyWithin(const std::string& path, const Data& data,
                                             std::uint64_t maxBytes, mode_t mode = 0600,
                                             Durability durability = Durability::Flushed);

  // Adds the bytes at the end of the file in one write, making the file (as openPrivateFile does)
  // and, when missing, its folder. For logs of one line at a time. A symbolic link, a FIFO, a
  // socket or a device in the file's place is set aside (HomeFolder::setAsideRefused) and the file
  // made anew; where that cannot be done it is an error (ELOOP, EINVAL). A file with other names
  // is given a file of its own first (HomeFolder::open): they keep their bytes.
  // The log never passes maxBytes (its limit in the table): once the bytes would take it past,
  // it is trimmed to its newest whole lines within half of maxBytes, the bytes after them. Bytes
  // of more than half of maxBytes are an error (EFBIG), and nothing is written.
  static OptionalError append(const std::string& path, std::string_view bytes,
                              std::uint64_t maxBytes);

  // The one way a file of the home is opened to be written in place: write-only, with `flags`
  // among O_CREAT, O_EXCL, O_TRUNC and O_APPEND, and private to the user (0600 whatever the
  // umask, also a file that was there with another mode). A symbolic link in the file's place
  // (ELOOP), one on another mount (EXDEV), another user's (EPERM) or anything but a regular file
  // (EINVAL; a FIFO never blocks the open) is refused, and nothing is written through it, its
  // mode and size unchanged (O_TRUNC applies only to a file accepted). A file with other names is
  // first given a file of its own (HomeFolder::open): nothing is written through another name.
  // Answers the descriptor, or -1 with errno set. Async-signal-safe (nothing allocated): the crash
  // recorder opens its records with it.
  static int openPrivateFile(const char* path, int flags) noexcept;

  // The one reader of a file the app replaces whole by renaming: its bytes when they are what
  // the app keeps there (`valid`); none when no file is there, whatever its number of names. What
  // is not the app's to read (another user's file, a link, a FIFO, a device, a folder, another
  // mount) is refused: it stays as it is, and the
  // error (HomeRefusal) names it, `what` it is for the user, why and what to do. The app's own
  // file that is not valid (or is larger than maxBytes) is damaged: it is kept aside in place of
  // an older copy (keepAsideReplacingOlder), and a line says so (HomeRefusal::say); with
  // `damageStops` every copy is kept (keepAside) and the line is left to the caller, whose own
  // line stops the command.
  static Result<std::optional<Data>> readReplacedFile(const std::string& path,
                                                      std::uint64_t maxBytes,
                                                      const std::string& what,
                                                      const std::function<bool(const Data&)>& valid,
                                                      bool damageStops = false);
  // Reads the property list a store keeps in a file (one the app replaces whole by renaming),
  // when it is of the given kind; none when no file is there. What is not the app's to read
  // (another user's file, a link, a FIFO, a device, a folder, another mount) is refused: it stays
  // as it is, and the error (HomeRefusal) names it, `what` it is for the user, why and what to do.
  // The app's own file that is not such a list (or is larger than maxBytes) is damaged: it is kept
  // aside (keepAside), and a line says so (HomeRefusal::say; left to the caller when `damageStops`,
  // as the caller's own line stops the command then), so that nothing written later overwrites it.
  static Result<std::optional<Value>> readStoreFileOrRefusal(const std::string& path,
                                                             Value::Type kind,
                                                             std::uint64_t maxBytes,
                                                             const std::string& what,
                                                             bool damageStops = false);
  // As readStoreFileOrRefusal, for a store whose file the app can do without: a refusal is said
  // (HomeRefusal::say) and answers none; the next write refuses to replace what stands there.
  static std::optional<Value> readStoreFile(const std::string& path, Value::Type kind,
                                            std::uint64_t maxBytes);
  // Writes the property list to the store file as writeAtomicallyWithin does, private to the user
  // (0600), within maxBytes, the limit readStoreFile is given for it.
  static OptionalError writeStoreFile(const std::string& path, const Value& value,
                                      std::uint64_t maxBytes,
                                      PropertyListFormat format = PropertyListFormat::Binary);
  // Moves a damaged file to the first free name of "<path>.corrupt", "<path>.corrupt-2",
  // "<path>.corrupt-3", ... (an earlier copy is never replaced) and answers the new path.
  static Result<std::string> keepAside(const std::string& path);
  // Moves a damaged file to "<path>.corrupt", in place of an earlier copy there (the user's, not
  // a folder; anything else there stays, and the next free name of keepAside is taken), so
  // that what is set aside never piles up; answers the new path.
  static Result<std::string> keepAsideReplacingOlder(const std::string& path);
  // The prefix of the names keepAside() gives a copy of `path`.
  static std::string keptAsidePrefix(const std::string& path) { return path + ".corrupt"; }

  // Operations inside the app home. Each refuses a path the Sandbox refuses (outside the home,
  // or with ".."; Cocoa domain) before touching anything, and reaches the entry beneath the held
  // home (HomeFolder): a symbolic link in the home is never followed (a final one is the entry
  // itself: it is not a file, it is removed or moved as itself; one on the way is ELOOP). The
  // removals (remove, removeEmptyFolder, removeAll) also refuse everything in a home without the
  // app's marker (Sandbox::checkMarkedHome).

  // Whether an entry of that name is there (a symbolic link counts, dangling or not).
  static Result<bool> exists(const std::string& path);
  // Whether the entry is a regular file (a link is not).
  static Result<bool> isFile(const std::string& path);
  // When the file's contents last changed.
  static Result<Date> modificationDate(const std::string& path);
  // The names in the folder, in no particular order.
  static Result<std::vector<std::string>> list(const std::string& folder);
  // An entry of a listing: its name, and whether it is a folder (a symbolic link is not).
  struct ListedEntry {
    std::string name;
    bool folder = false;
  };
  // As list, with each entry's kind as the listing gives it (a look at the entry only where the
  // file system does not say), at most maxEntries of them.
  static Result<std::vector<ListedEntry>> listEntries(const std::string& folder,
                                                      std::size_t maxEntries = SIZE_MAX);
  // The paths of the regular files at any depth below the folder; symbolic links are neither
  // followed nor listed.
  static Result<std::vector<std::string>> filesBelow(const std::string& folder);
  // Makes the folder and the missing ones above it (Sandbox::makeFolder).
  static OptionalError makeFolder(const std::string& path);
  // Removes a file, a symbolic link or an empty folder; answers whether one was there.
  static Result<bool> remove(const std::string& path);
  // Removes an empty folder; answers whether one was there. A folder with entries is an error
  // (ENOTEMPTY), and so is anything but a folder (ENOTDIR), which stays.
  static Result<bool> removeEmptyFolder(const std::string& path);
  // Removes the entry with everything in it, folder by folder from the descriptors of the
  // folders above (links inside are removed, never followed); answers how many entries were
  // removed.
  static Result<std::uintmax_t> removeAll(const std::string& path);
  // Renames `from` as `to`, replacing a file of the user's there (HomeFolder::replaceRefusal):
  // anything else there (another user's file, a link, a FIFO, a folder) stays, and the error
  // (HomeRefusal) names it and is said (HomeRefusal::say). Both lie in the home, whose entries
  // are all on its own mount (a folder on another mount is refused, EXDEV, its name said), so
  // the rename never crosses file systems.
  static OptionalError move(const std::string& from, const std::string& to);

 private:
  static Result<std::string> keepAside(const std::string& path, bool replacingOlder);
};

}  // namespace platform
