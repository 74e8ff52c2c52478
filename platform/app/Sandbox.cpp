#include "platform/app/Sandbox.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UTF8.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string defaultHome() {
  if (const char* env = std::getenv("ZORVIK_HOME"); env && *env) return env;
  const char* user = std::getenv("HOME");
  if (!user || !*user) {
    const passwd* entry = getpwuid(getuid());
    user = entry ? entry->pw_dir : "/tmp";
  }
  return (fs::path(user) / ".local/share/zorvik").string();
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

// The home with symbolic links followed, kept while the home names the same existing folder.
fs::path resolvedHome(const std::string& home) {
  static std::mutex mutex;
  static std::string cachedHome;
  static fs::path cached;
  {
    std::lock_guard lock(mutex);
    if (!cached.empty() && cachedHome == home) return cached;
  }
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(home, ec);
  if (ec) return fs::path(home).lexically_normal();
  if (fs::is_directory(resolved, ec)) {
    std::lock_guard lock(mutex);
    cachedHome = home;
    cached = resolved;
  }
  return resolved;
}

// The components of `full` (lexically normal, without "..") after `prefix`, when it begins with
// it.
std::optional<fs::path> relativeTo(const fs::path& full, const fs::path& prefix) {
  auto [f, p] = std::mismatch(full.begin(), full.end(), prefix.begin(), prefix.end());
  if (p != prefix.end() && !(std::next(p) == prefix.end() && p->empty())) return std::nullopt;
  fs::path rest;
  for (; f != full.end(); ++f) rest /= *f;
  return rest;
}

// Whether an entry on the way to `path` (an absolute path) is a symbolic link, as far as the
// entries exist. One openat2 call answers for every component: the kernel stops at the first
// link (ELOOP) or at the first missing entry (ENOENT, ENOTDIR), before which none was a link.
// nullopt when it cannot tell (the kernel lacks the call, or a component cannot be searched):
// the caller then resolves the whole path.
std::optional<bool> linkOnTheWay(const fs::path& path) {
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) return std::nullopt;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;  // with O_NOFOLLOW a final link would be opened, not refused
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return false;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return false;
    case ELOOP:
      return true;
    case ENOSYS:
    case EPERM:
    case E2BIG:
      unsupported.store(true, std::memory_order_relaxed);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// `full` resolved when it lies lexically inside the home (as given or resolved) and none of its
// components below the home is a symbolic link: the resolved home joined with the rest. nullopt
// when a link below the home (or a path elsewhere) needs the whole resolution.
std::optional<fs::path> resolvedBelowHome(const fs::path& full, const std::string& home,
                                          const fs::path& resolvedHome) {
  // A path ending in "/" keeps the whole resolution's form.
  if (full.filename().empty()) return std::nullopt;
  auto rest = relativeTo(full, resolvedHome);
  if (!rest) rest = relativeTo(full, fs::path(home).lexically_normal());
  if (!rest) return std::nullopt;
  fs::path inside = (resolvedHome / *rest).lexically_normal();
  // The resolved home itself has no link on its way, unless one was made since.
  const auto link = linkOnTheWay(inside);
  if (!link || *link) return std::nullopt;
  return inside;
}

}  // namespace

std::string Sandbox::home() {
  std::string installed = Environment::get(&Environment::home);
  return fs::absolute(installed.empty() ? defaultHome() : installed).lexically_normal().string();
}

std::string Sandbox::path(SandboxFolder folder) {
  fs::path p = fs::path(home()) / relativePath(folder);
  std::string s = p.lexically_normal().string();
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  makeFolder(s);  // a folder that cannot be made shows up when it is written to
  return s;
}

OptionalError Sandbox::makeFolder(const std::string& path) {
  fs::path folder = fs::path(path).lexically_normal();
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto error = makeFolder(folder.parent_path().string())) return error;
  }
  // mkdir's mode passes through the umask; chmod sets it as asked.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);
    return std::nullopt;
  }
  const int code = errno;
  if (code == EEXIST && fs::is_directory(folder, ec)) return std::nullopt;
  return Error::withDescription(kPOSIXErrorDomain, code,
                                "Cannot make the folder " + path + ": " + std::strerror(code));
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
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return fileError(kInvalidFileNameError, "Refused an empty or malformed path");
  }
  fs::path p(path);
  for (const auto& part : p) {
    if (part == "..") {
      return fileError(kInvalidFileNameError, "Refused path with \"..\": " + std::string(path));
    }
  }
  const std::string home = Sandbox::home();
  const fs::path base = resolvedHome(home);
  const fs::path full = (p.is_absolute() ? p : fs::path(home) / p).lexically_normal();
  if (auto inside = resolvedBelowHome(full, home, base)) return inside->string();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(full, ec);
  if (ec) return fileError(kOutsideHomeError, "Cannot resolve path " + std::string(path));
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  // A trailing empty component (a path ending in "/") of the home is not a difference.
  if (b != base.end() && !(std::next(b) == base.end() && b->empty())) {
    return fileError(kOutsideHomeError, "Path lies outside the app home: " + std::string(path));
  }
  return resolved.string();
}

Result<std::string> Sandbox::checkedEntry(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const fs::path p(path);
  const std::string name = p.filename().string();
  if (!isSafeFileName(name)) {
    return fileError(kInvalidFileNameError, "Refused path " + std::string(path));
  }
  auto folder = checkedPath(p.has_parent_path() ? p.parent_path().string() : home());
  if (!folder) return folder.error();
  return (fs::path(*folder) / name).string();
}

}  // namespace platform
