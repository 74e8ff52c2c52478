#include "platform/home/HomeLocation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/foundation/Environment.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The home named by the environment or $ZORVIK_HOME; empty when it is the default one.
std::string chosenHome() {
  std::string home = Environment::get(&Environment::home);
  if (home.empty()) home = environmentVariable("ZORVIK_HOME").value_or("");
  return home;
}

}  // namespace

std::string HomeLocation::userFolder() {
  std::string user = environmentVariable("HOME").value_or("");
  if (user.empty()) {
    const passwd* entry = getpwuid(getuid());
    user = entry ? entry->pw_dir : "/tmp";
  }
  return user;
}

std::string HomeLocation::home() {
  std::string home = chosenHome();
  if (home.empty()) {
    home = userFolder();
    if (home.back() != '/') home += '/';
    home += ".local/share/zorvik";
  }
  if (isPlain(home)) return home;
  return fs::absolute(home).lexically_normal().string();
}

std::string HomeLocation::homeBase() {
  if (chosenHome().empty()) return userFolder();
  std::string home = HomeLocation::home();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return fs::path(home).parent_path().string();
}

bool HomeLocation::isPlain(std::string_view path) noexcept {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() > 1 && path.back() == '/') {
    path.remove_suffix(1);
    if (path.size() == 1) return false;  // "//"
  }
  for (std::size_t start = 1; start <= path.size() && path.size() > 1;) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

std::string HomeLocation::shellQuoted(const std::string& path) {
  std::string text = "'";
  for (char c : path) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string HomeLocation::wholeHomeOr(const std::string& path) {
  std::string home = HomeLocation::home();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return path == home || path.starts_with(home + "/") ? home : path;
}

std::string HomeLocation::ownWholeHome(const std::string& path) {
  const std::string whole = wholeHomeOr(path);
  return "if it is yours (restored with sudo), run \"sudo chown -R " + std::to_string(::geteuid()) +
         ":" + std::to_string(::getegid()) + " " + shellQuoted(whole) + "\"" +
         (whole == path ? "" : ", which makes every entry of the app home yours");
}

OptionalError HomeLocation::unsafeFolder(int folder, const std::string& shown) {
  struct stat info {};
  if (::fstat(folder, &info) != 0)
    return Error::withDescription(kPOSIXErrorDomain, errno,
                                  "Cannot look at " + shown + ": " + std::strerror(errno));
  const uid_t user = ::geteuid();
  const bool others = info.st_uid != user;
  if (!others && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  std::string owner = "uid " + std::to_string(info.st_uid);
  if (const passwd* entry = ::getpwuid(info.st_uid))
    owner += " (" + std::string(entry->pw_name) + ")";
  std::string text = "the folder " + shown + " belongs to " + owner + " with mode " + mode + ": ";
  text += others ? "another user owns it, so it may hold their Library and keychain"
                 : "another user can write in it, so it may hold their Library and keychain";
  text += "; the app keeps its files only in folders of its user (uid " + std::to_string(user) +
          ") that no one else can write: ";
  // One command mends the whole home: every entry below is its user's then, and private.
  text += others && user == 0 ? "zorvik runs as root here: run it as " + owner +
                                    " (without sudo), or give root a home of its own"
          : others ? ownWholeHome(shown) + "; else give the app a home of your own"
                   : "run \"chmod -R go-w " + shellQuoted(wholeHomeOr(shown)) +
                         "\" once you have seen what others put in it";
  return Error::withDescription(kRefusalDomain, 1, text);
}

// Written first in a home the app has just made. A marker that is there already is as good.
OptionalError HomeLocation::mark(int folder, const std::string& home) {
  auto failure = [&](int code) {
    return Error::withDescription(kPOSIXErrorDomain, code,
                                  "Cannot mark the app home " + home + ": " + std::strerror(code));
  };
  const int fd =
      ::openat(folder, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    struct stat st {};
    if (errno == EEXIST && ::fstatat(folder, kMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      return std::nullopt;
    return failure(errno);
  }
  ::fchmod(fd, 0600);  // whatever the umask
  static constexpr std::string_view kText =
      "This folder is a home of the zorvik app, which made it and removes files only inside it.\n";
  const bool written = ::write(fd, kText.data(), kText.size()) == std::ssize(kText);
  const int code = errno;
  ::close(fd);
  if (!written) return failure(code);
  return std::nullopt;
}

}  // namespace platform
