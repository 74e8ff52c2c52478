#include "tools/devserver/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/home/HomeLocation.h"
#include "platform/home/HomeRefusal.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

platform::Error refused(const std::string& folder, const std::string& text) {
  return platform::Error::withDescription("DevServer", 2,
                                          "Cannot use the data folder " + folder + ": " + text);
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The refusal of one entry of the data folder, none when it is the user's and safe.
platform::OptionalError refusalOf(const std::string& folder, const fs::path& entry,
                                  const struct stat& st) {
  const uid_t user = ::geteuid();
  const std::string name = entry.string();
  const std::string quoted = platform::HomeLocation::shellQuoted(folder);
  if (S_ISLNK(st.st_mode))
    return refused(folder, name + " is a symbolic link, and the server follows none there; "
                           "remove it (rm " + platform::HomeLocation::shellQuoted(name) + ")");
  if (st.st_uid != user)
    return refused(folder, name + " belongs to " + platform::HomeRefusal::ownerName(st.st_uid) +
                               ", not to uid " + std::to_string(user) +
                               " that the server runs as; if it is yours (made with sudo), run "
                               "\"sudo chown -R " + std::to_string(user) + ":" +
                               std::to_string(::getegid()) + " " + quoted +
                               "\", else give the server a data folder of your own");
  if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
    return refused(folder, name + " has mode " + modeText(st.st_mode) +
                               ", so another user can write in it and leave links there; run "
                               "\"chmod -R go-w " + quoted +
                               "\" once you have seen what others put in it");
  return std::nullopt;
}

}  // namespace

std::error_code DataFolder::makeFolders(const std::string& folder) {
  std::error_code ec;
  fs::path made;
  for (const auto& part : fs::path(folder)) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask.
      if (::chmod(made.c_str(), 0700) != 0) return {errno, std::generic_category()};
    } else if (errno != EEXIST) {
      return {errno, std::generic_category()};
    }
  }
  if (!fs::is_directory(folder, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  return {};
}

platform::OptionalError DataFolder::claim(const std::string& folder) {
  if (auto ec = makeFolders(folder)) return refused(folder, ec.message());
  // The folder itself as the system reads its path (a link the user gave to a folder of theirs
  // is theirs to give); nothing below it is followed.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return refused(folder, std::strerror(errno));
  std::error_code ec;
  // An empty folder of the user's is made private as a new one is.
  if (st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) &&
      fs::is_empty(folder, ec) && !ec && ::chmod(folder.c_str(), 0700) == 0 &&
      fs::is_empty(folder, ec) && !ec)
    return std::nullopt;
  if (auto refusal = refusalOf(folder, folder, st)) return refusal;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;  // gone meanwhile
    if (auto refusal = refusalOf(folder, it->path(), entry)) return refusal;
  }
  if (ec) return refused(folder, ec.message());
  return std::nullopt;
}

}  // namespace devserver
