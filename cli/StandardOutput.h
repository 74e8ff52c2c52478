#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

// The command's output on a file descriptor (its standard output). Each line goes out with one
// write as soon as it ends, so a pipe or a file holds every line once it is ready, however the
// command ends later; what follows the last line break goes out at sync(). The first write that
// fails is kept (its errno) for the command to report, and nothing is written after it: the
// stream then reports each write as failed. A descriptor that was closed when the command began is
// given with the failure it stands for (EBADF): it fails from the start, the flush at the end too.
class StandardOutput : public std::streambuf {
 public:
  explicit StandardOutput(int fd, int failure = 0) : fd_(fd), error_(failure) {}
  ~StandardOutput() override { sync(); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // The errno of the first write that failed; 0 while none has.
  int writeError() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the first `size` bytes of the line held back; false once a write has failed.
  bool writeHeld(std::size_t size);

  int fd_;
  int error_;
  // What came after the last line break written.
  std::string held_;
};
