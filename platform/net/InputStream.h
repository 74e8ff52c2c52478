#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace platform::net {

// A source of bytes read once from start to end (request bodies). Used from one thread at a time.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes; answers the count, 0 at the end, -1 on failure (see error()).
  virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
  // The total length when known in advance.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
  virtual std::optional<Error> error() const { return std::nullopt; }
};

// Makes a new stream positioned at the start; a request body that must be sent again (after a
// redirect) is read from a fresh stream.
using InputStreamProvider = std::function<std::unique_ptr<InputStream>()>;

class DataInputStream : public InputStream {
 public:
  explicit DataInputStream(Data data) : data_(std::move(data)) {}
  long read(std::uint8_t* buffer, std::size_t size) override;
  std::optional<std::uint64_t> length() const override { return data_.size(); }

 private:
  Data data_;
  std::size_t offset_ = 0;
};

// Streams a file from disk without loading it. The length is the size when opened; a file that
// turns out shorter or missing makes read() fail.
class FileInputStream : public InputStream {
 public:
  explicit FileInputStream(std::string path);
  ~FileInputStream() override;
  long read(std::uint8_t* buffer, std::size_t size) override;
  std::optional<std::uint64_t> length() const override { return length_; }
  std::optional<Error> error() const override { return error_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  std::optional<std::uint64_t> length_;
  std::uint64_t delivered_ = 0;
  std::optional<Error> error_;
};

}  // namespace platform::net
