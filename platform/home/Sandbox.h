#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"
#include "platform/home/HomeLocation.h"

namespace platform {

enum class SandboxFolder {
  Home,
  Documents,
  Library,
  Caches,              // Library/Caches
  ApplicationSupport,  // Library/Application Support
  Preferences,         // Library/Preferences
  Tmp,                 // the app's own tmp, never the system one
};

// The app's sandbox: folders under the app home (HomeLocation). Every path handed out lies inside
// the home. Folders the sandbox makes are private to the user (mode 0700, whatever the umask).
// Thread-safe.
class Sandbox {
 public:
  // Cocoa-domain codes of the errors below.
  static constexpr std::int64_t kInvalidFileNameError = 514;
  static constexpr std::int64_t kOutsideHomeError = 513;
  // The longest file name the file system takes, in bytes.
  static constexpr std::size_t kMaxFileNameBytes = 255;

  // The file that marks a folder as a home the app made or took (HomeClaim).
  static constexpr const char* kHomeMarkerName = HomeLocation::kMarkerName;

  // The home as an absolute, normalised path (HomeLocation).
  static std::string home() { return HomeLocation::home(); }
  // An error (kOutsideHomeError) unless the home, with links followed, is a folder other than
  // "/" that carries the marker: nothing is removed in a folder the app did not make or take.
  static OptionalError checkMarkedHome();

  // The folder's path, made (with its parents) if missing.
  static std::string path(SandboxFolder folder);
  // The same path without a look at the folder, for lookups of what was made before.
  static std::string pathWithoutMaking(SandboxFolder folder);
  static std::string documents() { return path(SandboxFolder::Documents); }
  static std::string library() { return path(SandboxFolder::Library); }
  static std::string caches() { return path(SandboxFolder::Caches); }
  static std::string applicationSupport() { return path(SandboxFolder::ApplicationSupport); }
  static std::string preferences() { return path(SandboxFolder::Preferences); }
  static std::string tmp() { return path(SandboxFolder::Tmp); }

  // Makes the folder and the missing ones above it, each with mode 0700. Answers an error when
  // it cannot, or when something other than a folder is in the way. In the home (or as the home)
  // it makes nothing while the home is not there: the home is made only as HomeClaim makes it.
  static OptionalError makeFolder(const std::string& path);

  // A file name that can stand as one path component: not empty, not "." or "..", without "/"
  // or NUL, at most kMaxFileNameBytes bytes.
  static bool isSafeFileName(std::string_view name);
  // The name `stem` + `suffix` within maxBytes: the stem's control characters and broken UTF-8
  // are replaced (replacingControlCharacters), it loses its leading dots (the file is never
  // hidden) and is cut, never inside a UTF-8 character, to leave room for the suffix.
  static std::string boundedFileName(std::string_view stem, std::string_view suffix,
                                     std::size_t maxBytes = kMaxFileNameBytes);
  // The path of `name` inside the folder; refuses names that are not safe file names.
  static Result<std::string> file(SandboxFolder folder, std::string_view name);
  // Resolves a path (absolute, or relative to the home) with symbolic links followed as far
  // as they exist, and answers it when it lies inside the home. Refuses ".." components.
  static Result<std::string> checkedPath(std::string_view path);
  // Like checkedPath, but a final symbolic link is kept, not followed: the entry the path names,
  // for operations on the entry itself (whether it is there, removing or renaming it).
  static Result<std::string> checkedEntry(std::string_view path);
  // Opens a path that checkedPath accepts, with open(2)'s flags (close-on-exec added), beneath
  // the held home (HomeFolder): a symbolic link on the way, the last entry included, is ELOOP.
  // The descriptor (the caller closes it), the check's error, or the open's as a POSIX-domain
  // error with errno as its code.
  static Result<int> openChecked(std::string_view path, int flags);
  static bool contains(std::string_view path) { return checkedPath(path).ok(); }
  // The one reader of a file that the home's own records name (a queue, a remembered transfer):
  // what such a record says is input. Answers the path when, as written, it is absolute and
  // plain (no empty, "." or ".." component, no trailing "/") and names an entry below the held
  // home's path as held or as resolved and, given `folder` (relative to the home), below that
  // folder; anything else (another folder, another home, the home itself, a link's path to the
  // home) is an error (kOutsideHomeError) that names it. Nothing is looked at.
  static Result<std::string> recordedFile(std::string_view path, std::string_view folder = {});
  // As recordedFile, for a file a record sends: it is judged now, before anything is sent from
  // it, and answered only when it is a regular file of the home's own there (opened beneath the
  // held home: not a link, a hard link, a FIFO, another mount or another user's file, none of
  // which is opened for reading); else the error says what stands there.
  static Result<std::string> recordedFileToSend(std::string_view path);
  // As recordedFile, for where a record's download goes: only below one of the folders the app
  // downloads into (Documents, Library/Caches, tmp), never over the app's own files
  // (preferences, keychain, store, lock).
  static Result<std::string> recordedDestination(std::string_view path);
};

}  // namespace platform
