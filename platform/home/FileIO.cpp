#include "platform/home/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FolderWalk.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

Error posixError(int code, const std::string& what, const std::string& path) {
  // Another mount or another user's entry in the home is refused by the open: said
  // as what it is, and a folder on the way that refused it is named.
  const bool refusal = code == EXDEV || code == EPERM || code == HomeFolder::kOpenToOthers;
  const std::string why =
      refusal ? HomeFolder::describeRefusal(code, path) : std::string(std::strerror(code));
  return Error::withDescription(kPOSIXErrorDomain, code, what + " " + path + ": " + why);
}

bool isMissing(int code) { return code == ENOENT || code == ENOTDIR; }

// The entry's status, a link not followed; none when nothing is there.
Result<std::optional<struct stat>> status(const std::string& path) {
  struct stat st {};
  if (HomeFolder::lstat(path.c_str(), &st) == 0) return {st};
  if (isMissing(errno)) return {std::nullopt};
  return posixError(errno, "Cannot look at", path);
}

}  // namespace

namespace {

// Reads the open file to its end, refusing it once it holds more than maxBytes; closes it.
Result<Data> readToEnd(int fd, const std::string& path, std::uint64_t maxBytes) {
  Data data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return posixError(code, "Cannot read", path);
    }
    if (data.size() + static_cast<std::uint64_t>(n) > maxBytes) {
      ::close(fd);
      return posixError(EFBIG, "Too large to read:", path);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

namespace {

// Opens a file to read without blocking (a FIFO in its place cannot hold the open), and only
// when it is a regular file of at most maxBytes: anything else is EINVAL, a larger file EFBIG.
// A link in its place is followed only where `followLink` (outside the home).
Result<int> openRegularFile(const std::string& path, bool followLink, std::uint64_t maxBytes) {
  const int fd =
      HomeFolder::open(path.c_str(), O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return posixError(errno, "Cannot open", path);
  struct stat st {};
  int code = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (code == 0 && static_cast<std::uint64_t>(st.st_size) > maxBytes) code = EFBIG;
  if (code != 0) {
    ::close(fd);
    return posixError(code,
                      code == EINVAL  ? "Not a regular file:"
                      : code == EFBIG ? "Too large to read:"
                                      : "Cannot read",
                      path);
  }
  return fd;
}

}  // namespace

Result<Data> FileIO::read(const std::string& path) { return read(path, UINT64_MAX); }

Result<Data> FileIO::read(const std::string& path, std::uint64_t maxBytes) {
  auto fd = openRegularFile(path, true, maxBytes);
  if (!fd) return fd.error();
  return readToEnd(*fd, path, maxBytes);
}

Result<Data> FileIO::readRegularFile(const std::string& path, std::uint64_t maxBytes) {
  auto fd = openRegularFile(path, false, maxBytes);
  if (!fd) return fd.error();
  return readToEnd(*fd, path, maxBytes);
}

bool FileIO::isDamaged(const Error& error) {
  // ENXIO: a socket or a FIFO that the open found without a peer.
  const auto code = error.code;
  return error.domain == kPOSIXErrorDomain && (code == ELOOP || code == EINVAL || code == EFBIG ||
                                               code == ENXIO || code == EISDIR || code == EXDEV);
}

namespace {

// A unique name beside `path` for the finished file, linked from its unnamed inode just before
// the rename.
// The path of a temporary name beside `path`, without its last 6 characters: "<path>.", its
// file name cut (at a character) where the whole would pass the longest name a folder takes.
std::string temporaryStem(const std::string& path) {
  constexpr std::size_t kSuffixBytes = 7;  // "." and 6 characters
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t end = path.size();
  if (end - nameStart + kSuffixBytes > NAME_MAX) {
    end = nameStart + NAME_MAX - kSuffixBytes;
    while (end > nameStart && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
  }
  return path.substr(0, end) + ".";
}

std::string siblingName(const std::string& path, unsigned attempt) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t bits =
      static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(attempt) << 48);
  std::string name = temporaryStem(path);
  for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
  return name;
}

}  // namespace

int FileIO::openPrivateFile(const char* path, int flags) noexcept {
  // A link in the file's place is not followed, and a FIFO cannot hold the open (O_NONBLOCK
  // changes nothing for a regular file's writes).
  const int fd = HomeFolder::open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  int code = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  // The open's mode passes through the umask, and a file that was there keeps its own.
  if (code == 0 && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) code = errno;
  if (code != 0) {
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

OptionalError FileIO::append(const std::string& path, std::string_view bytes,
                             std::uint64_t maxBytes) {
  if (bytes.size() > maxBytes / 2) return posixError(EFBIG, "Too large a line for the log", path);
  // Mostly the folder is there: it is made only when the open finds it missing.
  int fd = openPrivateFile(path.c_str(), O_CREAT | O_APPEND);
  if (fd < 0 && errno == ENOENT) {
    if (auto error = makeFolder(fs::path(path).parent_path().string())) return error;
    fd = openPrivateFile(path.c_str(), O_CREAT | O_APPEND);
  }
  // A link or a FIFO in the log's place is set aside and the log begun anew.
  if (const int refused = fd < 0 ? errno : 0; refused) {
    if (HomeFolder::setAsideRefused(path, refused))
      fd = openPrivateFile(path.c_str(), O_CREAT | O_APPEND);
    else
      errno = refused;
  }
  if (fd < 0) {
    const int code = errno;
    return posixError(code, code == EINVAL ? "Not a regular file:" : "Cannot open", path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return posixError(code, "Cannot look at", path);
  }
  if (static_cast<std::uint64_t>(st.st_size) + bytes.size() > maxBytes) {
    // At its limit the log keeps its newest whole lines, up to half the limit, and takes the
    // new one after them: one read of that much from its end, whatever the file has grown to.
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t keep = std::min<std::uint64_t>(size, maxBytes / 2);
    ::close(fd);
    std::string kept(static_cast<std::size_t>(keep), '\0');
    fd = HomeFolder::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    const ssize_t n =
        fd < 0 ? -1 : ::pread(fd, kept.data(), kept.size(), static_cast<off_t>(size - keep));
    const int code = errno;
    if (fd >= 0) ::close(fd);
    if (n < 0) return posixError(code, "Cannot read", path);
    kept.resize(static_cast<std::size_t>(n));
    // The first line kept may be cut: it goes, up to its end (all of it, without one).
    if (keep < size) {
      const std::size_t end = kept.find('\n');
      kept.erase(0, end == std::string::npos ? kept.size() : end + 1);
    }
    kept.append(bytes);
    return writeAtomically(path, Data(kept.data(), kept.size()), 0600, Durability::Unflushed);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return posixError(code, "Cannot write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return posixError(errno, "Cannot close", path);
  return std::nullopt;
}

namespace {

// Writes the whole data to the new file with its mode, flushed as asked; 0 or errno, and what
// failed.
int fillNewFile(int fd, const Data& data, mode_t mode, FileIO::Durability durability,
                const char*& what) {
  what = "Cannot set the mode of";
  if (::fchmod(fd, mode) != 0) return errno;
  what = "Cannot write";
  const std::uint8_t* p = data.bytes();
  for (std::size_t left = data.size(); left > 0;) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  what = "Cannot flush";
  if (durability == FileIO::Durability::Flushed && ::fsync(fd) != 0) return errno;
  return 0;
}

// Gives the unnamed file a free temporary name beside `name`: 0, or errno when it cannot be
// named (ENOENT and EPERM where neither the kernel's empty-path link nor /proc is at hand).
int nameUnnamedFile(int fd, int folder, const std::string& name, std::string& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt <= 100; ++attempt) {
    std::string candidate = siblingName(name, attempt);
    int rc = ::linkat(fd, "", folder, candidate.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && errno != EEXIST)
      rc = ::linkat(AT_FDCWD, self.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW);
    if (rc == 0) {
      temp = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// A new file of the folder under a free temporary name beside `name`; -1 and errno.
int makeNamedFile(int folder, const std::string& name, std::string& temp) {
  for (unsigned attempt = 0; attempt <= 100; ++attempt) {
    temp = siblingName(name, attempt);
    const int fd =
        ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) temp.clear();
      return fd;
    }
  }
  temp.clear();
  return -1;
}

}  // namespace

namespace {

// Fills a new file in `folder` through `fill` (0 or errno, and what failed) and renames it over
// `name`: the file has no name while it is filled (where the file system allows), so a process
// that ends meanwhile leaves none, and a temporary one only for the rename. Where the file system
// has no unnamed files, or one cannot be named (no /proc, an older kernel), a named temporary
// file takes the data. Closes nothing of the caller's; 0, or the errno with what failed.
template <class Fill>
int replaceWithNewFile(int folder, const std::string& name, Fill fill, const char*& what) {
  std::string temp;
  what = "Cannot create a file beside";
  int code = 0;
  int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    code = fill(fd, what);
    if (code == 0) {
      if (auto hook = Environment::get(&Environment::beforeRename)) hook();
      if (nameUnnamedFile(fd, folder, name, temp) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  if (fd < 0 && code == 0) {
    what = "Cannot create a file beside";
    fd = makeNamedFile(folder, name, temp);
    code = fd < 0 ? errno : fill(fd, what);
    if (code == 0)
      if (auto hook = Environment::get(&Environment::beforeRename)) hook();
  }
  if (code == 0 && ::close(std::exchange(fd, -1)) != 0) {
    code = errno;
    what = "Cannot close";
  }
  if (code == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
    code = errno;
    what = "Cannot replace";
  }
  if (fd >= 0) ::close(fd);
  if (code != 0 && !temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
  return code;
}

}  // namespace

OptionalError FileIO::writeAtomically(const std::string& path, const Data& data, mode_t mode,
                                      Durability durability) {
  // The data goes to a new file in the target's folder (opened once, beneath the home for a file
  // of the home), renamed over the target once written.
  auto parent = HomeFolder::openParent(path);
  if (parent.fd < 0) return posixError(-parent.fd, "Cannot create a file beside", path);
  const int folder = parent.fd;
  const std::string& name = parent.name;
  const bool inHome = HomeFolder::relative(path).has_value();
  // In the home only a file of the user's own is replaced: another user's file, a link, a FIFO
  // or a folder in its place stays, and the error says what it is and what to do.
  if (int code = inHome ? HomeFolder::replaceRefusal(folder, name) : 0) {
    ::close(folder);
    return HomeRefusal::refused("the app's file", path, code);
  }
  const char* what = nullptr;
  const int code = replaceWithNewFile(
      folder, name,
      [&](int fd, const char*& failed) { return fillNewFile(fd, data, mode, durability, failed); },
      what);
  ::close(folder);
  if (code != 0) return posixError(code, what, path);
  return std::nullopt;
}

Result<std::optional<Data>> FileIO::readReplacedFile(
    const std::string& path, std::uint64_t maxBytes, const std::string& what,
    const std::function<bool(const Data&)>& valid, bool damageStops) {
  const int fd = HomeFolder::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return std::optional<Data>();
  // What is not the app's to read (another user's, a link, a FIFO, a device, a folder, another
  // mount) stays as it is, and is said.
  if (fd < 0) {
    const int code = errno;
    if (code == EPERM || code == ELOOP || code == EINVAL || code == ENXIO || code == EXDEV ||
        code == EISDIR || code == HomeFolder::kOpenToOthers)
      return HomeRefusal::refused(what, path, code == ENXIO ? EINVAL : code);
    return posixError(code, "Cannot read", path);
  }
  struct stat st {};
  int code = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
  if (code == EINVAL) {
    ::close(fd);
    return HomeRefusal::refused(what, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (code != 0) {
    ::close(fd);
    return posixError(code, "Cannot read", path);
  }
  // The app's own file: too large, or not what it keeps there, it is damaged. It is kept aside
  // under a name of its own, said, and never overwritten.
  auto data = static_cast<std::uint64_t>(st.st_size) > maxBytes
                  ? Result<Data>(posixError(EFBIG, "Too large to read:", path))
                  : readToEnd(fd, path, maxBytes);
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) ::close(fd);
  if (data && valid(*data)) return std::optional<Data>(std::move(data).value());
  if (!data && !isDamaged(data.error())) return data.error();
  // A damaged keychain stops every command until the user settles it: each copy is kept.
  auto aside = damageStops ? keepAside(path) : keepAsideReplacingOlder(path);
  // A store whose damage stops the command says so in that command's line.
  if (aside && damageStops) return std::optional<Data>();
  HomeRefusal::say(what + " " + path + " does not hold what the app keeps there" +
                   (data ? "" : " (" + data.error().localizedDescription() + ")") + "; " +
                   (aside ? "it is kept as " + *aside + ", and the app goes on without it"
                          : "it could not be kept aside (" + aside.error().localizedDescription() +
                                "), and stays as it is"));
  if (!aside) return aside.error();
  return std::optional<Data>();
}

Result<std::optional<Value>> FileIO::readStoreFileOrRefusal(const std::string& path,
                                                            Value::Type kind,
                                                            std::uint64_t maxBytes,
                                                            const std::string& what,
                                                            bool damageStops) {
  std::optional<Value> value;
  auto read = readReplacedFile(
      path, maxBytes, what,
      [&](const Data& data) {
        auto list = PropertyList::read(data);
        if (list && list->type() == kind) value = std::move(list).value();
        return value.has_value();
      },
      damageStops);
  if (!read) return read.error();
  return *read ? std::move(value) : std::nullopt;
}

std::optional<Value> FileIO::readStoreFile(const std::string& path, Value::Type kind,
                                           std::uint64_t maxBytes) {
  auto read = readStoreFileOrRefusal(path, kind, maxBytes, "the app's file");
  if (read) return std::move(*read);
  if (HomeRefusal::isRefusal(read.error()))
    HomeRefusal::say(read.error().localizedDescription());
  else
    Log::error("Cannot read " + read.error().toString());
  return std::nullopt;
}

OptionalError FileIO::writeStoreFile(const std::string& path, const Value& value,
                                     std::uint64_t maxBytes, PropertyListFormat format) {
  auto data = PropertyList::write(value, format);
  if (!data) return data.error();
  return writeAtomicallyWithin(path, *data, maxBytes);
}

OptionalError FileIO::writeAtomicallyWithin(const std::string& path, const Data& data,
                                            std::uint64_t maxBytes, mode_t mode,
                                            Durability durability) {
  if (data.size() > maxBytes) {
    return Error::withDescription(kPOSIXErrorDomain, EFBIG,
                                  "Too large to store: " + path + " would take " +
                                      std::to_string(data.size()) + " bytes, more than the " +
                                      std::to_string(maxBytes) + " it may hold");
  }
  return writeAtomically(path, data, mode, durability);
}

Result<std::string> FileIO::keepAside(const std::string& path) {
  return keepAside(path, false);
}

Result<std::string> FileIO::keepAsideReplacingOlder(const std::string& path) {
  return keepAside(path, true);
}

Result<std::string> FileIO::keepAside(const std::string& path, bool replacingOlder) {
  auto parent = HomeFolder::openParent(path);
  if (parent.fd < 0) return posixError(-parent.fd, "Cannot move aside", path);
  auto aside = HomeFolder::keepAsideAt(parent.fd, parent.name, replacingOlder);
  ::close(parent.fd);
  if (!aside) return aside.error();
  return path.substr(0, path.size() - parent.name.size()) + *aside;
}

Result<bool> FileIO::exists(const std::string& path) {
  auto entry = Sandbox::checkedEntry(path);
  if (!entry) return entry.error();
  auto found = status(*entry);
  if (!found) return found.error();
  return found->has_value();
}

Result<bool> FileIO::isFile(const std::string& path) {
  auto checked = Sandbox::checkedEntry(path);
  if (!checked) return checked.error();
  auto found = status(*checked);
  if (!found) return found.error();
  return *found && S_ISREG((*found)->st_mode);
}

Result<Date> FileIO::modificationDate(const std::string& path) {
  auto checked = Sandbox::checkedEntry(path);
  if (!checked) return checked.error();
  struct stat st {};
  if (HomeFolder::lstat(checked->c_str(), &st) != 0)
    return posixError(errno, "Cannot look at", path);
  return Date::fromUnix(static_cast<double>(st.st_mtim.tv_sec) +
                        static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

Result<std::vector<std::string>> FileIO::list(const std::string& folder) {
  auto entries = listEntries(folder);
  if (!entries) return entries.error();
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

Result<std::vector<FileIO::ListedEntry>> FileIO::listEntries(const std::string& folder,
                                                             std::size_t maxEntries) {
  auto opened = Sandbox::openChecked(folder, O_RDONLY | O_DIRECTORY);
  if (!opened) {
    const Error& error = opened.error();
    return error.domain == kPOSIXErrorDomain
               ? posixError(static_cast<int>(error.code), "Cannot list", folder)
               : error;
  }
  // Read with getdents64 on the descriptor: a directory stream made from it would first look
  // the descriptor over again with three calls.
  const int fd = *opened;
  std::vector<ListedEntry> entries;
  alignas(dirent64) char buffer[32 * 1024];
  int code = 0;
  while (entries.size() < maxEntries) {
    const ssize_t size = ::getdents64(fd, buffer, sizeof buffer);
    if (size <= 0) {
      if (size < 0) code = errno;
      break;
    }
    for (ssize_t offset = 0; offset < size && entries.size() < maxEntries;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st {};
        isFolder =
            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back({std::string(name), isFolder});
    }
  }
  ::close(fd);
  if (code != 0) return posixError(code, "Cannot list", folder);
  return entries;
}

Result<std::vector<std::string>> FileIO::filesBelow(const std::string& folder) {
  return FolderWalk::filesBelow(folder, {INT_MAX, SIZE_MAX});
}

namespace {

// The folder holding an entry, opened for *at calls once the home's check accepted it, and the
// entry's name; the folder is closed with it.
struct EntryInFolder {
  int folder = -1;
  std::string name;
  EntryInFolder() = default;
  EntryInFolder(EntryInFolder&& other) noexcept
      : folder(std::exchange(other.folder, -1)), name(std::move(other.name)) {}
  EntryInFolder& operator=(EntryInFolder&&) = delete;
  ~EntryInFolder() {
    if (folder >= 0) ::close(folder);
  }
};

// The folder holding an entry (the home for a bare name) and the entry's name, trailing "/"
// left out.
std::pair<std::string, std::string> splitEntry(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {Sandbox::home(), std::string(path)};
  return {std::string(path.substr(0, std::max<std::size_t>(slash, 1))),
          std::string(path.substr(slash + 1))};
}

Error refusedEntry(const std::string& path) {
  return Error::withDescription(kCocoaErrorDomain, Sandbox::kInvalidFileNameError,
                                "Refused path " + path);
}

// Refuses what Sandbox::checkedEntry refuses, and for a removal anything in a home the app did
// not make; a folder that is not there is a POSIX error (ENOENT or ENOTDIR) with nothing opened.
Result<EntryInFolder> openEntryFolder(const std::string& path, bool removing = false) {
  auto [folder, name] = splitEntry(path);
  if (!Sandbox::isSafeFileName(name)) return refusedEntry(path);
  if (removing) {
    if (auto refused = Sandbox::checkMarkedHome()) return *refused;
  }
  auto fd = Sandbox::openChecked(folder, O_PATH | O_DIRECTORY);
  if (!fd) return fd.error();
  EntryInFolder opened;
  opened.folder = *fd;
  opened.name = std::move(name);
  return opened;
}

bool isMissingFolder(const Error& error) {
  return error.domain == kPOSIXErrorDomain && isMissing(static_cast<int>(error.code));
}

std::uintmax_t removeFolderAt(int parent, const char* name, int& code);

// Removes the entries of the open folder, reading them in batches; once a batch is removed the
// folder itself is removed from its parent, and only when entries remain is the next batch
// read. Adds what it removed to the count; 0 or the errno of the first failure in `code`. Each
// level of the tree holds its batch on the heap, so a deep tree does not run out of stack.
std::uintmax_t removeContentsAndFolder(int folder, int parent, const char* name, int& code) {
  std::uintmax_t removed = 0;
  constexpr std::size_t kBatch = 8 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBatch);
  for (;;) {
    const ssize_t size = ::getdents64(folder, buffer.get(), kBatch);
    if (size < 0) {
      code = errno;
      return removed;
    }
    for (ssize_t offset = 0; offset < size;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      offset += entry->d_reclen;
      const std::string_view child = entry->d_name;
      if (child == "." || child == "..") continue;
      // The listing tells a folder from the rest; where it does not, a failed unlink does.
      if (entry->d_type != DT_DIR && ::unlinkat(folder, entry->d_name, 0) == 0) {
        ++removed;
        continue;
      }
      if (entry->d_type != DT_DIR && errno != EISDIR) {
        if (errno == ENOENT) continue;
        code = errno;
        return removed;
      }
      removed += removeFolderAt(folder, entry->d_name, code);
      if (code != 0) return removed;
    }
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) return removed + 1;
    if (errno == ENOENT) return removed;
    if (errno != ENOTEMPTY && errno != EEXIST) {
      code = errno;
      return removed;
    }
    if (size == 0) {
      code = ENOTEMPTY;
      return removed;
    }
  }
}

// Removes the entry of the folder with everything in it, a link or file as itself; 0 when
// nothing is there.
std::uintmax_t removeFolderAt(int parent, const char* name, int& code) {
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    if (errno == ENOENT) return 0;
    if (errno != ENOTDIR && errno != ELOOP) {
      code = errno;
      return 0;
    }
    if (::unlinkat(parent, name, 0) == 0) return 1;
    if (errno != ENOENT) code = errno;
    return 0;
  }
  // Another mount inside the home is not the app's to empty: what it holds stays.
  if (const int wrong = HomeFolder::refusal(folder)) {
    ::close(folder);
    code = wrong;
    return 0;
  }
  const std::uintmax_t removed = removeContentsAndFolder(folder, parent, name, code);
  ::close(folder);
  return removed;
}

}  // namespace

Result<bool> FileIO::remove(const std::string& path) {
  auto entry = openEntryFolder(path, true);
  if (!entry) {
    if (isMissingFolder(entry.error())) return false;
    return entry.error();
  }
  if (::unlinkat(entry->folder, entry->name.c_str(), 0) == 0) return true;
  if (errno == EISDIR && ::unlinkat(entry->folder, entry->name.c_str(), AT_REMOVEDIR) == 0)
    return true;
  if (isMissing(errno)) return false;
  return posixError(errno, "Cannot remove", path);
}

Result<bool> FileIO::removeEmptyFolder(const std::string& path) {
  auto entry = openEntryFolder(path, true);
  if (!entry) {
    if (isMissingFolder(entry.error())) return false;
    return entry.error();
  }
  if (::unlinkat(entry->folder, entry->name.c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno == ENOENT) return false;
  return posixError(errno, "Cannot remove", path);
}

Result<std::uintmax_t> FileIO::removeAll(const std::string& path) {
  auto entry = openEntryFolder(path, true);
  if (!entry) {
    if (isMissingFolder(entry.error())) return std::uintmax_t{0};
    return entry.error();
  }
  int code = 0;
  const std::uintmax_t removed = removeFolderAt(entry->folder, entry->name.c_str(), code);
  if (code != 0) return posixError(code, "Cannot remove", path);
  return removed;
}

OptionalError FileIO::makeFolder(const std::string& path) {
  // In the home: made beneath the held folder, a link in the way set aside, never followed.
  if (!path.empty() && path.find("..") == std::string::npos) {
    const std::string full = path.front() == '/' ? path : Sandbox::home() + "/" + path;
    if (auto relative = HomeFolder::relative(full)) return HomeFolder::makeFolders(*relative);
  }
  auto checked = Sandbox::checkedPath(path);
  if (!checked) return checked.error();
  return Sandbox::makeFolder(*checked);
}

OptionalError FileIO::move(const std::string& from, const std::string& to) {
  // What is not the app's to replace (another user's file, a link, a FIFO) stays where the entry
  // would go, and the line says so.
  auto refused = [&](int code) {
    auto refusal = HomeRefusal::refused("the app's file", to, code);
    HomeRefusal::say(refusal.localizedDescription());
    return refusal;
  };
  auto isRefusal = [](int code) {
    return code == ELOOP || code == EPERM || code == EINVAL || code == EISDIR;
  };
  // A rename within one folder is made relative to it, opened once checked.
  if (auto [folder, name] = splitEntry(to); folder == splitEntry(from).first) {
    if (!Sandbox::isSafeFileName(name)) return refusedEntry(to);
    auto source = openEntryFolder(from);
    if (!source) return source.error();
    struct stat moved {};
    const bool movesFolder =
        ::fstatat(source->folder, source->name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(moved.st_mode);
    if (const int code = HomeFolder::relative(to)
                             ? HomeFolder::replaceRefusal(source->folder, name, movesFolder)
                             : 0)
      return refused(code);
    if (::renameat(source->folder, source->name.c_str(), source->folder, name.c_str()) == 0)
      return std::nullopt;
    return posixError(errno, "Cannot move " + from + " to", to);
  }
  auto source = Sandbox::checkedEntry(from);
  if (!source) return source.error();
  auto target = Sandbox::checkedEntry(to);
  if (!target) return target.error();
  // Both beneath the held home, the entries themselves (a link is moved, never followed).
  if (HomeFolder::rename(source->c_str(), target->c_str()) == 0) return std::nullopt;
  const int code = errno;
  if (isRefusal(code) && HomeFolder::relative(to)) return refused(code);
  // Another mount on either side (the home's tmp, say) is named, whichever it is.
  if (code == EXDEV && HomeFolder::describeRefusal(code, to) == HomeFolder::describeRefusal(code))
    return posixError(code, "Cannot move " + to + " from", from);
  return posixError(code, "Cannot move " + from + " to", to);
}

}  // namespace platform
