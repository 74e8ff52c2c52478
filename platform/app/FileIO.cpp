/*
 * Reads whole files, replaces them in one step and moves damaged ones out of the way.
 * readStoreFile() ties these together for stores: it takes the bytes from read(), parses them and
 * hands a file with the wrong contents to keepAside(). Nothing is remembered between calls; what
 * system calls report comes back as errors built by posixError().
 */
#include "platform/app/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {

Error posixError(int code, const std::string& what, const std::string& path) {
  return Error::withDescription(kPOSIXErrorDomain, code,
                                what + " " + path + ": " + std::strerror(code));
}

}  // namespace

// Reads until the end of the file instead of asking for its size first. After an error the bytes
// already gathered are dropped, so a caller never gets part of a file as a success.
Result<Data> FileIO::read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posixError(errno, "Cannot open", path);
  Data data;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may change errno.
      int code = errno;
      ::close(fd);
      return posixError(code, "Cannot read", path);
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

OptionalError FileIO::writeAtomically(const std::string& path, const Data& data, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  // mkstemp fills in the X's within temp itself, so temp names the real file from here on. Being
  // in the same folder keeps the later rename within one file system.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return posixError(errno, "Cannot create a file beside", path);
  auto fail = [&](const char* what) {
    int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return posixError(code, what, path);
  };
  // mkstemp makes the file 0600; fchmod sets the wanted mode regardless of the umask.
  if (::fchmod(fd, mode) != 0) return fail("Cannot set the mode of");
  const std::uint8_t* p = data.bytes();
  std::size_t left = data.size();
  // One write may take only part: if 60 of 100 bytes go out, p moves on by 60 and the next round
  // offers the remaining 40.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot write");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Must come before the rename, or a crash could leave the new name on contents that never
  // reached the disk.
  if (::fsync(fd) != 0) return fail("Cannot flush");
  // Does not use fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return posixError(code, "Cannot close", path);
  }
  if (auto hook = Environment::get(&Environment::beforeRename)) hook();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return posixError(code, "Cannot replace", path);
  }
  return std::nullopt;
}

std::optional<Value> FileIO::readStoreFile(const std::string& path, Value::Type kind) {
  auto data = read(path);
  if (!data) {
    // A file that cannot be read stays where it is; only contents that were read and found wrong
    // are moved aside.
    if (data.error().code != ENOENT) Log::error("Cannot read " + data.error().toString());
    return std::nullopt;
  }
  auto value = PropertyList::read(*data);
  if (value && value->type() == kind) return std::move(value).value();
  auto aside = keepAside(path);
  Log::error(
      "Store file " + path + " does not hold the expected property list; " +
      (aside ? "kept as " + *aside : "could not keep it aside: " + aside.error().toString()));
  return std::nullopt;
}

Result<std::string> FileIO::keepAside(const std::string& path) {
  for (int n = 1;; ++n) {
    std::string aside = keptAsidePrefix(path) + (n == 1 ? "" : "-" + std::to_string(n));
    // Checks for the name and takes it in one step, so a copy made meanwhile by another process is
    // not overwritten.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return posixError(errno, "Cannot move aside", path);
    // A file system without exclusive renames: a hard link never replaces a name either.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return aside;
    }
    if (errno != EEXIST) return posixError(errno, "Cannot move aside", path);
  }
}

}  // namespace platform
