/*
 * Reads request bodies from memory or from a file. A file is opened and measured once, and the
 * streams that share it use pread at their own offsets, so none moves another's position. A file
 * stream must deliver exactly the size taken at opening; otherwise it fails and stays failed.
 */
#include "platform/net/InputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/home/HomeFolder.h"

namespace platform::net {

// Once everything is delivered the count is 0, which marks the end.
long DataInputStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t n = std::min(size, data_.size() - offset_);
  if (n > 0) std::memcpy(buffer, data_.bytes() + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

Result<std::shared_ptr<const OpenedFile>> OpenedFile::open(const std::string& path) {
  // Without blocking, so that a FIFO in the file's place cannot hold the thread that sends the
  // body (O_NONBLOCK changes nothing for a regular file's reads).
  const int fd = HomeFolder::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  struct stat st {};
  int code = fd < 0 ? errno : ::fstat(fd, &st) != 0 ? errno : 0;
  if (code == 0 && !S_ISREG(st.st_mode)) code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (code != 0) {
    // A refused file is closed here, since no OpenedFile exists to do it.
    if (fd >= 0) ::close(fd);
    return Error::withDescription(
        kPOSIXErrorDomain, code,
        "Cannot read \"" + path + "\": " + HomeFolder::describeRefusal(code));
  }
  return std::shared_ptr<const OpenedFile>(
      new OpenedFile(path, fd, static_cast<std::uint64_t>(st.st_size)));
}

OpenedFile::~OpenedFile() { ::close(fd_); }

FileInputStream::FileInputStream(const std::string& path) {
  auto file = OpenedFile::open(path);
  if (file) {
    file_ = std::move(file).value();
  } else {
    error_ = file.error();
  }
}

FileInputStream::FileInputStream(std::shared_ptr<const OpenedFile> file) : file_(std::move(file)) {}

std::optional<std::uint64_t> FileInputStream::length() const {
  return file_ ? std::optional<std::uint64_t>(file_->size()) : std::nullopt;
}

long FileInputStream::read(std::uint8_t* buffer, std::size_t size) {
  // Errors stick. This also covers a failed open, where file_ is null and must not be used below.
  if (error_) return -1;
  ssize_t n;
  do {
    n = ::pread(file_->descriptor(), buffer, size, static_cast<off_t>(delivered_));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = Error::withDescription(
        kPOSIXErrorDomain, errno, "Cannot read \"" + file_->path() + "\": " + std::strerror(errno));
    return -1;
  }
  delivered_ += static_cast<std::uint64_t>(n);
  // With 100 bytes announced, an end after 90 must not look like a normal end.
  if (n == 0 && delivered_ < file_->size()) {
    error_ = Error::withDescription(kPOSIXErrorDomain, EIO,
                                    "\"" + file_->path() + "\" ended before its announced length");
    return -1;
  }
  // Here 101 bytes were read where 100 were announced; the count is withheld and the read fails.
  if (delivered_ > file_->size()) {
    error_ = Error::withDescription(kPOSIXErrorDomain, EIO,
                                    "\"" + file_->path() + "\" grew while it was being sent");
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace platform::net
