#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform::net {

// A sink of bytes written once from start to end (request bodies built in pieces). Used from one
// thread at a time. Writes before open() or after close() fail.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool open() = 0;
  virtual void close() = 0;
  // Writes up to `size` bytes; answers how many were taken, -1 on failure (see error()).
  virtual long write(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual std::optional<Error> error() const { return std::nullopt; }
};

// Collects the bytes in memory, at most `capacity` of them when given (a write beyond it takes
// what fits).
class MemoryOutputStream : public OutputStream {
 public:
  explicit MemoryOutputStream(std::optional<std::size_t> capacity = std::nullopt)
      : capacity_(capacity) {}
  bool open() override;
  void close() override { open_ = false; }
  long write(const std::uint8_t* bytes, std::size_t size) override;
  // What was written so far.
  const Data& data() const { return data_; }

 private:
  std::optional<std::size_t> capacity_;
  bool open_ = false;
  Data data_;
};

// Writes a file, made anew (or appended to) when opened, as FileIO::openPrivateFile opens one.
class FileOutputStream : public OutputStream {
 public:
  explicit FileOutputStream(std::string path, bool append = false)
      : path_(std::move(path)), append_(append) {}
  ~FileOutputStream() override;
  bool open() override;
  void close() override;
  long write(const std::uint8_t* bytes, std::size_t size) override;
  std::optional<Error> error() const override { return error_; }

 private:
  std::string path_;
  bool append_;
  std::FILE* file_ = nullptr;
  std::optional<Error> error_;
};

}  // namespace platform::net
