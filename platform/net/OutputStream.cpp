/*
 * Implements two byte sinks, one in memory with an optional capacity and one that writes a file
 * through stdio. A write may take fewer bytes than offered, so callers have to look at the count.
 * The file sink owns its handle and closes it when destroyed.
 */
#include "platform/net/OutputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/home/FileIO.h"

namespace platform::net {

bool MemoryOutputStream::open() {
  open_ = true;
  return true;
}

long MemoryOutputStream::write(const std::uint8_t* bytes, std::size_t size) {
  if (!open_) return -1;
  // With a capacity of 10 and 8 bytes held, a write of 5 takes 2 and the next one fails.
  std::size_t room = capacity_ ? *capacity_ - std::min(*capacity_, data_.size()) : size;
  std::size_t taken = std::min(size, room);
  if (size > 0 && taken == 0) return -1;
  data_.append(bytes, taken);
  return static_cast<long>(taken);
}

FileOutputStream::~FileOutputStream() { close(); }

bool FileOutputStream::open() {
  if (file_) return true;
  // Private to the user, and never written through a link in the file's place.
  const int fd = FileIO::openPrivateFile(path_.c_str(), O_CREAT | (append_ ? O_APPEND : O_TRUNC));
  file_ = fd >= 0 ? ::fdopen(fd, append_ ? "ab" : "wb") : nullptr;
  if (!file_) {
    error_ = Error::withDescription(kPOSIXErrorDomain, errno, "Cannot open " + path_);
    // Without a FILE the descriptor is still ours to close, after errno has been read.
    if (fd >= 0) ::close(fd);
  }
  return file_ != nullptr;
}

void FileOutputStream::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

long FileOutputStream::write(const std::uint8_t* bytes, std::size_t size) {
  if (!file_) return -1;
  std::size_t written = std::fwrite(bytes, 1, size, file_);
  if (written < size && std::ferror(file_)) {
    error_ = Error::withDescription(kPOSIXErrorDomain, errno, "Cannot write " + path_);
    if (written == 0) return -1;
  }
  return static_cast<long>(written);
}

}  // namespace platform::net
