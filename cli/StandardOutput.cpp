#include "cli/StandardOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize StandardOutput::xsputn(const char* s, std::streamsize n) {
  if (error_) return 0;
  held_.append(s, static_cast<std::size_t>(n));
  // Every line that ended goes out now, in one write.
  const std::size_t lineEnd = held_.rfind('\n');
  if (lineEnd != std::string::npos && !writeHeld(lineEnd + 1)) return 0;
  return n;
}

int StandardOutput::sync() { return error_ || !writeHeld(held_.size()) ? -1 : 0; }

bool StandardOutput::writeHeld(std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, held_.data() + done, size - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      // A descriptor left non-blocking by whoever started the command: wait until it takes more.
      pollfd writable{fd_, POLLOUT, 0};
      ::poll(&writable, 1, -1);
    } else if (errno != EINTR) {
      error_ = errno;
      held_.clear();
      return false;
    }
  }
  held_.erase(0, size);
  return true;
}
