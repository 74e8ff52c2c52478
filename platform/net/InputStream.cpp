#include "platform/net/InputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {

long DataInputStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t n = std::min(size, data_.size() - offset_);
  if (n > 0) std::memcpy(buffer, data_.bytes() + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

FileInputStream::FileInputStream(std::string path) : path_(std::move(path)) {
  // Opened without blocking, so that a FIFO in the file's place cannot hold the thread that
  // sends the body (O_NONBLOCK changes nothing for a regular file's reads).
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  file_ = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && !file_) ::close(fd);
  struct stat st {};
  if (!file_ || fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = !file_ ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    error_ = Error::withDescription(kPOSIXErrorDomain, code,
                                    "Cannot read \"" + path_ + "\": " + std::strerror(code));
    return;
  }
  length_ = static_cast<std::uint64_t>(st.st_size);
}

FileInputStream::~FileInputStream() {
  if (file_) std::fclose(file_);
}

long FileInputStream::read(std::uint8_t* buffer, std::size_t size) {
  if (error_) return -1;
  std::size_t n = std::fread(buffer, 1, size, file_);
  delivered_ += n;
  if (n == 0 && delivered_ < *length_) {
    error_ = Error::withDescription(kPOSIXErrorDomain, EIO,
                                    "\"" + path_ + "\" ended before its announced length");
    return -1;
  }
  if (delivered_ > *length_) {
    error_ = Error::withDescription(kPOSIXErrorDomain, EIO,
                                    "\"" + path_ + "\" grew while it was being sent");
    return -1;
  }
  return static_cast<long>(n);
}

}  // namespace platform::net
