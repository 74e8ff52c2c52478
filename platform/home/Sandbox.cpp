#include "platform/home/Sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"
#include "platform/home/HomeFolder.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Calls `each` with every "/"-separated component of the path, empty ones included; stops when
// it answers false.
template <class Each>
void forEachComponent(std::string_view path, Each each) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    if (!each(path.substr(start, slash - start)) || slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

bool hasParentComponent(std::string_view path) {
  bool found = false;
  forEachComponent(path, [&](std::string_view part) { return !(found = part == ".."); });
  return found;
}

// The path without trailing "/", the root excepted.
std::string_view withoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The components of a path without "..", empty and "." ones left out, each after a "/".
void appendNormalComponents(std::string& out, std::string_view path) {
  forEachComponent(path, [&](std::string_view part) {
    if (!part.empty() && part != ".") (out += '/') += part;
    return true;
  });
}

const char* relativePath(SandboxFolder folder) {
  switch (folder) {
    case SandboxFolder::Home:
      return "";
    case SandboxFolder::Documents:
      return "Documents";
    case SandboxFolder::Library:
      return "Library";
    case SandboxFolder::Caches:
      return "Library/Caches";
    case SandboxFolder::ApplicationSupport:
      return "Library/Application Support";
    case SandboxFolder::Preferences:
      return "Library/Preferences";
    case SandboxFolder::Tmp:
      return "tmp";
  }
  return "";
}

Error fileError(std::int64_t code, const std::string& description) {
  return Error::withDescription(kCocoaErrorDomain, code, description);
}

Error openFailure(int code, std::string_view path) {
  return Error::withDescription(kPOSIXErrorDomain, code,
                                "Cannot open " + std::string(path) + ": " + std::strerror(code));
}

// The home with symbolic links followed: as it was when the home was opened, else as it is now.
std::string resolvedHome(const std::string& home) {
  if (std::string held = HomeFolder::resolvedHome(); !held.empty()) return held;
  std::error_code ec;
  std::string resolved = fs::weakly_canonical(home, ec).string();
  if (ec) return fs::path(home).lexically_normal().string();
  return resolved;
}

// Whether an entry on the way to `path` (an absolute path inside the home, which the held
// folder answers for, whatever the home's path names now) is a symbolic link, as far as the
// entries exist. nullopt when it cannot tell: the caller then resolves the whole path.
std::optional<bool> linkOnTheWay(const char* path) {
  // With O_NOFOLLOW a final link would be opened, not refused.
  const int fd = HomeFolder::open(path, O_PATH);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return false;
    case ELOOP:
      return true;
    default:
      return std::nullopt;
  }
}

// The path (without "..") below the resolved home when it lies lexically inside the home (as
// HomeFolder::relative answers): the resolved home joined with the rest. nullopt for a path
// elsewhere, and for a path ending in "/" or "/.", which keeps the whole resolution's form.
std::optional<std::string> lexicallyBelowHome(std::string_view path, const std::string& home,
                                              const std::string& resolvedHome) {
  if (path.back() == '/' || path == "." || path.ends_with("/.")) return std::nullopt;
  std::string full;
  if (path.front() != '/' && home != "/") full = withoutTrailingSlash(home);
  appendNormalComponents(full, path);
  auto relative = HomeFolder::relative(full, /*evenIfNotThere=*/true);
  if (!relative) return std::nullopt;
  std::string inside(withoutTrailingSlash(resolvedHome));
  if (relative->empty()) return inside;
  if (inside != "/") inside += '/';
  return inside += *relative;
}

// The path lexically below the home when none of its components below the home is a symbolic
// link (the resolved home itself has none on its way, unless one was made since). nullopt when
// a link below the home (or a path elsewhere) needs the whole resolution.
std::optional<std::string> resolvedBelowHome(std::string_view path, const std::string& home,
                                             const std::string& resolvedHome) {
  auto inside = lexicallyBelowHome(path, home, resolvedHome);
  if (!inside) return std::nullopt;
  const auto link = linkOnTheWay(inside->c_str());
  if (!link || *link) return std::nullopt;
  return inside;
}

// Refuses an empty or malformed path and one with "..".
OptionalError refusedPath(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return fileError(Sandbox::kInvalidFileNameError, "Refused an empty or malformed path");
  }
  if (hasParentComponent(path)) {
    return fileError(Sandbox::kInvalidFileNameError,
                     "Refused path with \"..\": " + std::string(path));
  }
  return std::nullopt;
}

}  // namespace

OptionalError Sandbox::checkMarkedHome() {
  // The held home's marker, whatever the home's path names now.
  if (resolvedHome(Sandbox::home()) != "/" && HomeFolder::holdsFile(kHomeMarkerName))
    return std::nullopt;
  return fileError(kOutsideHomeError, "Refused to remove anything in " + home() +
                                          ": it is not a home the app made (it has no " +
                                          kHomeMarkerName + ")");
}

std::string Sandbox::pathWithoutMaking(SandboxFolder folder) {
  std::string s(withoutTrailingSlash(home()));
  if (const char* relative = relativePath(folder); *relative) {
    if (s != "/") s += '/';
    s += relative;
  }
  return s;
}

std::string Sandbox::path(SandboxFolder folder) {
  // Each of the app's own folders on the way (Library, then Caches) must be a folder: a link
  // there would take the app's files wherever it leads. What stands in its place is the user's:
  // it stays, and the folder is refused (HomeRefusal), which shows when it is written to.
  HomeFolder::makeFolders(relativePath(folder));
  return pathWithoutMaking(folder);
}

namespace {

// Makes the folder and the missing ones above it (Sandbox::makeFolder, without the home's check).
OptionalError makeFolders(const std::string& path) {
  // Mostly the folder is there: one look answers, unless ".." makes the kernel's reading of the
  // path differ from the lexical one below.
  struct stat st {};
  const bool lexical = hasParentComponent(path);
  if (!lexical && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  fs::path folder = fs::path(path).lexically_normal();
  std::error_code ec;
  if (lexical && fs::is_directory(folder, ec)) return std::nullopt;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto error = makeFolders(folder.parent_path().string())) return error;
  }
  // Made in its parent's folder, its mode set through its own descriptor, never by its name.
  auto parent = HomeFolder::openParent(folder.string());
  const int made = parent.fd < 0 ? -1 : HomeFolder::makePrivateFolder(parent.fd, parent.name);
  const int code = parent.fd < 0 ? -parent.fd : errno;
  if (parent.fd >= 0) ::close(parent.fd);
  if (made >= 0) {
    ::close(made);
    return std::nullopt;
  }
  if (code == EEXIST && fs::is_directory(folder, ec)) return std::nullopt;
  if (code == EEXIST) {
    return Error::withDescription(kPOSIXErrorDomain, ENOTDIR,
                                  "Cannot make the folder " + path + ": it is not a folder");
  }
  return Error::withDescription(kPOSIXErrorDomain, code,
                                "Cannot make the folder " + path + ": " + std::strerror(code));
}

}  // namespace

OptionalError Sandbox::makeFolder(const std::string& path) {
  // In the home (or as the home), beneath the held folder: nothing is made while the home is not
  // there, since the home is made only as HomeClaim makes it.
  // A path with ".." is read lexically: in the home no link on the way is followed anyway.
  std::string full = path.empty() || path.front() != '/' ? fs::absolute(path).string() : path;
  if (hasParentComponent(full)) full = fs::path(full).lexically_normal().string();
  full = std::string(withoutTrailingSlash(full));
  if (auto relative = HomeFolder::relative(full, /*evenIfNotThere=*/true))
    return HomeFolder::makeFolders(*relative);
  if (HomeFolder::isReleased(full))
    return Error::withDescription(
        kPOSIXErrorDomain, ESTALE,
        "Cannot make the folder " + path + ": " + HomeFolder::describeRefusal(ESTALE));
  struct stat st {};
  if (::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return makeFolders(full);
}

bool Sandbox::isSafeFileName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxFileNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string Sandbox::boundedFileName(std::string_view stem, std::string_view suffix,
                                     std::size_t maxBytes) {
  const std::string cleaned = replacingControlCharacters(stem);
  std::string_view visible = cleaned;
  visible.remove_prefix(std::min(visible.find_first_not_of('.'), visible.size()));
  const std::size_t room = maxBytes > suffix.size() ? maxBytes - suffix.size() : 0;
  return std::string(utf8Prefix(visible, room)) + std::string(suffix);
}

Result<std::string> Sandbox::file(SandboxFolder folder, std::string_view name) {
  if (!isSafeFileName(name)) {
    return fileError(kInvalidFileNameError, "Refused file name \"" + std::string(name) + "\"");
  }
  return (fs::path(path(folder)) / name).string();
}

Result<std::string> Sandbox::checkedPath(std::string_view path) {
  if (auto refused = refusedPath(path)) return *refused;
  const std::string home = Sandbox::home();
  const std::string realHome = resolvedHome(home);
  if (auto inside = resolvedBelowHome(path, home, realHome)) return std::move(*inside);
  const fs::path p(path);
  const fs::path full = (p.is_absolute() ? p : fs::path(home) / p).lexically_normal();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(full, ec);
  if (ec) return fileError(kOutsideHomeError, "Cannot resolve path " + std::string(path));
  if (!HomeFolder::relative(resolved.string(), /*evenIfNotThere=*/true))
    return fileError(kOutsideHomeError, "Path lies outside the app home: " + std::string(path));
  return resolved.string();
}

Result<int> Sandbox::openChecked(std::string_view path, int flags) {
  if (auto refused = refusedPath(path)) return *refused;
  std::string full(path);
  if (full.front() != '/') full = std::string(withoutTrailingSlash(home())) + "/" + full;
  auto relative = HomeFolder::relative(full);
  if (!relative) {
    // A path elsewhere that leads into the home through links: opened as the home's entry it
    // names, beneath the held folder.
    auto checked = checkedPath(path);
    if (!checked) return checked.error();
    relative = HomeFolder::relative(*checked);
    if (!relative) return openFailure(ENOENT, path);
  }
  const std::string inside = std::string(withoutTrailingSlash(home())) + "/" + *relative;
  const int fd = HomeFolder::open(inside.c_str(), flags);
  if (fd < 0) return openFailure(errno, path);
  return fd;
}

Result<std::string> Sandbox::recordedFile(std::string_view path, std::string_view folder) {
  auto refused = [&](const std::string& why) {
    return fileError(kOutsideHomeError, "Refused the file " + std::string(path) +
                                            " that a record of the app home names: " + why);
  };
  const bool plain = HomeLocation::isPlain(path) && path.back() != '/' &&
                     path.find('\0') == std::string_view::npos;
  if (!plain) return refused("it is not an absolute path in plain form");
  auto relative = HomeFolder::relative(path);
  if (!relative || relative->empty()) return refused("it lies outside the app home");
  if (!folder.empty() && !relative->starts_with(std::string(folder) + "/"))
    return refused("it lies outside the app home's " + std::string(folder));
  return std::string(withoutTrailingSlash(home())) + "/" + *relative;
}

Result<std::string> Sandbox::recordedFileToSend(std::string_view path) {
  auto file = recordedFile(path);
  if (!file) return file;
  const int fd = HomeFolder::open(file->c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    return Error::withDescription(
        kPOSIXErrorDomain, code,
        "Refused the file " + std::string(path) +
            " that a record of the app home sends: " + HomeFolder::describeRefusal(code, *file));
  }
  ::close(fd);
  return file;
}

Result<std::string> Sandbox::recordedDestination(std::string_view path) {
  Result<std::string> refused = recordedFile(path, relativePath(SandboxFolder::Documents));
  for (SandboxFolder folder : {SandboxFolder::Caches, SandboxFolder::Tmp}) {
    if (refused) return refused;
    if (auto other = recordedFile(path, relativePath(folder))) return other;
  }
  if (refused) return refused;
  return fileError(kOutsideHomeError,
                   "Refused the file " + std::string(path) +
                       " that a record of the app home downloads into: it lies outside the "
                       "folders downloads go to (Documents, Library/Caches, tmp)");
}

Result<std::string> Sandbox::checkedEntry(std::string_view path) {
  path = withoutTrailingSlash(path);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!isSafeFileName(name)) {
    return fileError(kInvalidFileNameError, "Refused path " + std::string(path));
  }
  auto folder =
      slash == std::string_view::npos
          ? checkedPath(home())
          : checkedPath(withoutTrailingSlash(path.substr(0, std::max<std::size_t>(slash, 1))));
  if (!folder) return folder.error();
  std::string entry = std::move(*folder);
  if (entry.back() != '/') entry += '/';
  return entry += name;
}

}  // namespace platform
