/*
 * Keeps every file operation of the server inside one folder, held by descriptor instead of by
 * path. Claiming makes the folder and walks it for entries that must be refused; holding claims
 * it, opens it, checks that it is still the same one, and splits off hard-linked files. Later
 * lookups start at the held descriptor and go down one name at a time, never through a link.
 * Writes go to a temporary file that is renamed into place. The low-level helpers report 0 or an
 * errno, which the public methods turn into errors.
 */
#include "tools/devserver/DataFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "platform/home/HomeLocation.h"
#include "platform/home/HomeRefusal.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

platform::Error refused(const std::string& folder, const std::string& text) {
  return platform::Error::withDescription("DevServer", 2,
                                          "Cannot use the data folder " + folder + ": " + text);
}

// The mask drops the file type bits: a folder's st_mode of 040777 becomes "0777".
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
  // A link is tested first, because the owner and mode lstat gives for it are the link's own and
  // say nothing of its target.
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
  // The mode counts for folders alone, since making or replacing a name takes write permission on
  // the folder that holds it.
  if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
    return refused(folder, name + " has mode " + modeText(st.st_mode) +
                               ", so another user can write in it and leave links there; run "
                               "\"chmod -R go-w " + quoted +
                               "\" once you have seen what others put in it");
  return std::nullopt;
}

}  // namespace

// Grows the path one part at a time: "/a/b" tries "/", "/a" and "/a/b" in turn. Only folders made
// here get their mode set; those already there keep theirs.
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
  // EEXIST is also what mkdir gives for a plain file, so the end result is checked. `ec` stays
  // clear when the path exists but is no folder, hence the explicit not_a_directory.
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
  // With no options set the walk does not enter a linked folder; the link itself still turns up as
  // an entry and is refused.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) continue;  // gone meanwhile
    if (auto refusal = refusalOf(folder, it->path(), entry)) return refusal;
  }
  // A walk cut short by an error has left entries unseen, so the folder is refused rather than
  // accepted half checked.
  if (ec) return refused(folder, ec.message());
  return std::nullopt;
}

namespace {

// Writes all of the bytes; 0 or errno.
int writeAll(int fd, const char* bytes, std::size_t size) {
  // write may take only part of the bytes: if 60 of 100 are taken, the next round starts at byte
  // 60 with 40 left.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A name beside `name` no entry is likely to have.
std::string temporaryName(const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".part-%016llx", static_cast<unsigned long long>(random()));
  // The suffix is 22 characters, so a name cut to 200 gives at most 222, below the usual limit of
  // 255 bytes for a file name.
  return name.substr(0, 200) + suffix;
}

// Fills a new file `temp` of the folder through `fill` (0 or errno), flushes it and renames it
// over `name`; the new file is removed when anything fails. 0 or errno.
template <class Fill>
int replaceAt(int folder, const std::string& name, Fill fill) {
  // Only a clash of temporary names leads to another attempt; any other outcome returns at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temp = temporaryName(name);
    const int fd =
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    int code = fill(fd);
    // The bytes are flushed before the rename, so that after a crash the name does not lead to a
    // file whose contents never reached the disk. The first error is the one kept through the
    // steps below.
    if (code == 0 && ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    // The rename puts a new inode under the name, while other hard links go on leading to the old
    // one.
    if (code == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) code = errno;
    if (code != 0) ::unlinkat(folder, temp.c_str(), 0);
    return code;
  }
  return EEXIST;
}

// Gives every regular file below the open folder with other names a file of its own, its bytes
// copied; links are neither followed nor changed. 0 or errno.
int separateSecondNames(int folder, int depth = 0) {
  // One descriptor stays open for each level of the recursion, so the depth is bounded: a folder
  // 32 levels down is still handled, one at 33 gives ELOOP.
  if (depth > 32) return ELOOP;
  // fdopendir takes over its descriptor and closedir closes it, so the listing gets one of its own
  // and `folder` stays usable for the calls below.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return errno;
  // The names are collected before anything is changed, because replaceAt adds and renames
  // entries, and readdir need not give a steady view of a folder altered while it is read.
  std::vector<std::pair<std::string, bool>> entries;
  if (DIR* dir = ::fdopendir(listed)) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
  } else {
    ::close(listed);
    return errno;
  }
  for (const auto& [name, isFolder] : entries) {
    int code = 0;
    if (isFolder) {
      const int inside =
          ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inside < 0) continue;
      code = separateSecondNames(inside, depth + 1);
      ::close(inside);
    } else {
      const int from = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (from < 0) continue;
      // `from` was opened before the rename, so it goes on reading the old inode while the copy is
      // filled.
      code = replaceAt(folder, name, [from](int to) {
        char buffer[65536];
        for (;;) {
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return errno;
          if (n == 0) return 0;
          if (const int failed = writeAll(to, buffer, static_cast<std::size_t>(n))) return failed;
        }
      });
      ::close(from);
    }
    if (code != 0) return code;
  }
  return 0;
}

}  // namespace

platform::Result<std::unique_ptr<DataFolder>> DataFolder::hold(const std::string& folder) {
  if (auto refused = claim(folder)) return *refused;
  // Held as the folder the claim looked at: one put in its place since is refused.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat held {};
  struct stat named {};
  // Device and inode together identify a folder, so the descriptor and the path must still agree
  // on both. Owner and mode are read again through the descriptor, as claim only saw them by path.
  if (fd < 0 || ::fstat(fd, &held) != 0 || ::stat(folder.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino || held.st_uid != ::geteuid() ||
      (held.st_mode & (S_IWGRP | S_IWOTH))) {
    const int code = errno;
    if (fd >= 0) ::close(fd);
    return refused(folder, fd < 0 ? std::strerror(code) : "it was replaced while it was checked");
  }
  // From here the object owns `fd`, and an early return below closes it through the destructor.
  std::unique_ptr<DataFolder> data(
      new DataFolder(fd, folder, "/proc/self/fd/" + std::to_string(fd)));
  // Without /proc the folder is reached by its own path.
  struct stat viaProc {};
  if (::stat(data->path_.c_str(), &viaProc) != 0 || viaProc.st_ino != held.st_ino ||
      viaProc.st_dev != held.st_dev)
    data->path_ = folder;
  // An O_PATH descriptor cannot be listed, so the folder is opened once more for reading.
  const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int code = listed < 0 ? errno : separateSecondNames(listed);
  if (listed >= 0) ::close(listed);
  if (code != 0)
    return refused(folder, std::string("cannot give a file with a second name one of its own: ") +
                               std::strerror(code));
  return data;
}

// A path() of the "/proc/self/fd" form stops working here, so whatever was opened through it
// should be done first.
DataFolder::~DataFolder() { ::close(fd_); }

// For "a/b/c" this opens "a", then "b" beneath it, and returns the descriptor of "b" with `name`
// set to "c". The caller closes the descriptor.
int DataFolder::folderOf(const std::string& relative, bool make, std::string& name) const {
  // A fresh descriptor lets the loop and the caller close what they get without closing `fd_`.
  int folder = ::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  for (std::size_t slash; folder >= 0 && (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = relative.substr(start, slash - start);
    // "/x", "a//b" and "../x" all end here, so no name can climb out of the held folder. errno is
    // set after the close, which could change it.
    if (part.empty() || part == "." || part == "..") {
      ::close(folder);
      errno = EINVAL;
      return -1;
    }
    // A failed mkdirat is not reported here: a folder that already exists is fine, and otherwise
    // the openat below fails. The new folder is opened with O_RDONLY because fchmod does not work
    // on an O_PATH descriptor.
    if (make && ::mkdirat(folder, part.c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask.
      const int made =
          ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (made >= 0) {
        ::fchmod(made, 0700);
        ::close(made);
      }
    }
    const int next = ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    ::close(folder);
    folder = next;
    errno = code;
  }
  name = relative.substr(start);
  // The last name gets the same test as the parts before it, so "a/" is EINVAL too.
  if (folder >= 0 && (name.empty() || name == "." || name == "..")) {
    ::close(folder);
    errno = EINVAL;
    return -1;
  }
  return folder;
}

// Folders on the way are not made here, so a missing one fails with ENOENT even when `flags` has
// O_CREAT.
int DataFolder::open(const std::string& relative, int flags, mode_t mode) const {
  std::string name;
  const int folder = folderOf(relative, false, name);
  if (folder < 0) return -1;
  const int fd = ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int code = errno;
  ::close(folder);
  errno = code;
  return fd;
}

platform::OptionalError DataFolder::writeFile(const std::string& relative,
                                              const std::string& bytes) const {
  std::string name;
  const int folder = folderOf(relative, true, name);
  // errno still holds folderOf's reason at this point; the close comes after it has been read.
  int code = folder < 0 ? errno : replaceAt(folder, name, [&](int fd) {
    return writeAll(fd, bytes.data(), bytes.size());
  });
  if (folder >= 0) ::close(folder);
  if (code == 0) return std::nullopt;
  return platform::Error::withDescription(
      platform::kPOSIXErrorDomain, code,
      "Cannot write " + relative + " in the data folder " + shown_ + ": " + std::strerror(code));
}

}  // namespace devserver
