#include "platform/net/OutputStream.h"

#include <algorithm>
#include <cerrno>

namespace platform::net {

bool MemoryOutputStream::open() {
  open_ = true;
  return true;
}

long MemoryOutputStream::write(const std::uint8_t* bytes, std::size_t size) {
  if (!open_) return -1;
  std::size_t room = capacity_ ? *capacity_ - std::min(*capacity_, data_.size()) : size;
  std::size_t taken = std::min(size, room);
  if (size > 0 && taken == 0) return -1;
  data_.append(bytes, taken);
  return static_cast<long>(taken);
}

FileOutputStream::~FileOutputStream() { close(); }

bool FileOutputStream::open() {
  if (file_) return true;
  file_ = std::fopen(path_.c_str(), append_ ? "ab" : "wb");
  if (!file_) error_ = Error::withDescription(kPOSIXErrorDomain, errno, "Cannot open " + path_);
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
