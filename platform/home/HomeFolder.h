#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform {

// The app home held as an open folder. The home's path is resolved once, when the home is
// claimed (HomeClaim hands over the folder it checked) or first used; from then on every path
// inside the home is reduced to its name relative to the home and resolved beneath the held
// folder, never following a symbolic link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or
// a walk of O_NOFOLLOW opens where the kernel lacks it). A home whose path is swapped for a link
// while the app runs changes nothing: the app goes on working in the folder it holds. A new
// Environment home (tests) is opened at its first use, and the Environment's resolveByWalk
// (tests) resolves by the walk as on a kernel without openat2.
//
// The calls below stand in for the system calls of the same names and answer as they do (-1 and
// errno). A path outside the home goes to the system call as it is (unless it lies in a home
// the process let go: isReleased); a path inside it is resolved
// beneath the held folder, and a symbolic link anywhere on its way, the last entry included, is
// ELOOP: nothing is read, written, renamed, removed or changed through it. What an open finds is
// checked too (refusal()): another user's file, a FIFO, a device or another mount in the home is
// refused before anything is read or written through it. Thread-safe: a call works beneath the
// folder it started in to its end, however the home is swapped meanwhile (the folder of a home let
// go is closed when its last call ends). open() is also async-signal-safe for a home already held
// (the crash recorder opens its records with it).
class HomeFolder {
 public:
  // Holds `fd`, a folder opened at `home` and checked by the claim, as the home (the previous
  // one is closed). The descriptor is the HomeFolder's from then on.
  static void hold(const std::string& home, int fd);
  // The one answer to "is this path in the home?": the path relative to the home ("" for the
  // home itself) when, read lexically ("." and ".." as written, no link followed), it lies below
  // the home's path as held or as resolved (the links on its way followed once, when it was
  // opened); nullopt for a path elsewhere, and while the home is not there unless
  // `evenIfNotThere`.
  static std::optional<std::string> relative(std::string_view path, bool evenIfNotThere = false);
  // Whether the path lies in a home this process claimed and has let go since (its run ended,
  // or another home was claimed), not in the one held now. Such a path is refused (ESTALE) by
  // every call below: it is neither followed by its name nor resolved beneath a folder.
  static bool isReleased(std::string_view path);
  // The home's path as it was held (without a trailing "/").
  static std::string heldHome();
  // The path the kernel gave the held folder when it was opened; empty when none is held.
  static std::string resolvedHome();
  // Whether the held folder itself (whatever the home's path names now) has a regular file of
  // that name; false when the home cannot be opened.
  static bool holdsFile(const char* name);
  // 0 when the descriptor, opened beneath the held home, is what the app keeps there: a folder
  // no other user can write in, or a regular file, on the home's own mount, owned by the user the
  // app runs as (how many names a file has is not asked). Else the errno that refuses it: EXDEV
  // for another mount, EPERM for another user's, kOpenToOthers for a folder others can write in,
  // ELOOP for a link, EINVAL for anything else (a FIFO, a socket, a device). Every open beneath
  // the home applies it to each folder on its way, to what it finds there before opening it for
  // reading or writing, and again to what it opened. Async-signal-safe.
  static int refusal(int fd) noexcept;
  // What a refusal (or ELOOP) says of the entry, for the line that names it.
  static std::string describeRefusal(int code);
  // As describeRefusal, for a failure reaching `path`; another mount (EXDEV) on its way in the
  // home is named.
  static std::string describeRefusal(int code, std::string_view path);

  // What refusal() answers for a folder that another user can write in (group or others).
  static constexpr int kOpenToOthers = ENOTUNIQ;

  // A file opened beneath the home to be written in place (not from the start) that has other
  // names (a snapshot made with cp -al, an archive that kept hard links) is first given a file of
  // its own, its bytes copied: no write reaches another name, which keeps its bytes. A file
  // opened to be written from the start (O_CREAT | O_TRUNC) is made anew.
  static int open(const char* path, int flags, mode_t mode = 0) noexcept;
  static int lstat(const char* path, struct stat* info);
  static int access(const char* path, int mode);
  static int unlink(const char* path);
  static int rmdir(const char* path);
  static int mkdir(const char* path, mode_t mode);
  // Sets the mode of a regular file or folder (a link is refused, never followed).
  static int chmod(const char* path, mode_t mode);
  // With RENAME_NOREPLACE in `flags` an existing target is EEXIST. In the home, what is not the
  // app's to replace stays (replaceRefusal answers the errno).
  static int rename(const char* from, const char* to, unsigned flags = 0);
  // What refuses the entry of the folder that a file (a folder, `folderMoved`) renamed there
  // would replace: 0 for none there and for a regular file of the user's (a second name of it
  // keeps its own bytes) or, for a folder moved, a folder of the user's; else ELOOP for a link,
  // EISDIR for a folder, EPERM for another user's entry, EINVAL for a FIFO, a socket, a device.
  static int replaceRefusal(int folder, const std::string& name, bool folderMoved = false);

  // Opens the folder holding the entry (O_PATH) beneath the home, or by its path outside it, and
  // answers it with the entry's name; -errno in `fd` when it cannot. The caller closes it.
  struct Parent {
    int fd = -1;
    std::string name;
  };
  static Parent openParent(std::string_view path);

  // Sets the entry aside as keepAsideAt does when `code` says that an open beneath the home
  // refused it (ELOOP, EINVAL, ENXIO; not another mount, which cannot be moved), when it is still
  // a link or a special file (a regular file there now stays), in place of an earlier copy set
  // aside (keepAsideAt replacingOlder), and says a line naming it (`path`) and why; answers
  // whether the name is free again.
  static bool setAsideRefused(const std::string& path, int code);

  // Moves the entry of the folder to the first free name of "<name>.corrupt", "<name>.corrupt-2",
  // ... (an earlier copy is never replaced) and answers that name. `replacingOlder`: to
  // "<name>.corrupt" in place of an earlier copy there when that is the user's and not a folder
  // (a file, a link, a FIFO set aside before; a folder or another user's entry stays, and the
  // next free name is taken).
  static Result<std::string> keepAsideAt(int folder, const std::string& name,
                                         bool replacingOlder = false);

  // Makes the folder `name` in the open folder `parent` with mode 0700 (whatever the umask, set
  // through the new folder's own descriptor, never by its name) and answers its descriptor
  // (O_RDONLY); -1 and errno. A folder already there is EEXIST; what stands at the name after
  // the mkdir and is not a folder (a link swapped in) is neither followed nor changed (ELOOP,
  // ENOTDIR).
  static int makePrivateFolder(int parent, const std::string& name);

  // Makes the folder inside the home and the missing ones above it, each 0700. Anything but a
  // folder where one of them belongs (a symbolic link to a folder elsewhere, a file) is the
  // user's: it is neither followed nor moved, and the error (HomeRefusal) names it and what to do.
  // A folder on the way that another user owns or can write in is refused the same way.
  static OptionalError makeFolders(std::string_view relative);
};

}  // namespace platform
