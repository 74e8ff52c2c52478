#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {
class RunLoop;
}

namespace platform::net {

// The platform's stream states.
enum class StreamStatus : std::uint32_t {
  NotOpen = 0,
  Opening = 1,
  Open = 2,
  Reading = 3,
  Writing = 4,
  AtEnd = 5,
  Closed = 6,
  Error = 7,
};

enum class StreamEvent : std::uint32_t {
  None = 0,
  OpenCompleted = 1,
  HasBytesAvailable = 2,
  HasSpaceAvailable = 4,
  ErrorOccurred = 8,
  EndEncountered = 16,
};

// The property key of a stream's position in its bytes (an integer Value).
inline constexpr const char* kStreamFileCurrentOffsetKey = "NSStreamFileCurrentOffsetKey";

class InputStream;

// Told about a stream's events by streams that report them.
class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  virtual void handleEvent(InputStream& stream, StreamEvent event) = 0;
};

// A source of bytes read from start to end (request bodies). Used from one thread at a time.
// Request bodies are read without being opened; open() and close() only move the status.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to `size` bytes; answers the count, 0 at the end, -1 on failure (see error()).
  virtual long read(std::uint8_t* buffer, std::size_t size) = 0;
  // The total length when known in advance.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
  virtual std::optional<Error> error() const { return std::nullopt; }

  virtual void open() { status_ = StreamStatus::Open; }
  virtual void close() { status_ = StreamStatus::Closed; }
  virtual StreamStatus status() const { return status_; }
  virtual bool hasBytesAvailable() const { return true; }
  // Direct access to the stream's buffered bytes; streams answer false when they have none.
  virtual bool getBuffer(const std::uint8_t** buffer, std::size_t* size) { return false; }
  // Stream properties by key; none are known by default.
  virtual std::optional<Value> propertyForKey(std::string_view key) const { return std::nullopt; }
  virtual bool setProperty(const Value& value, std::string_view key) { return false; }
  // The delegate is held weakly.
  virtual std::shared_ptr<StreamDelegate> delegate() const { return delegate_.lock(); }
  virtual void setDelegate(std::weak_ptr<StreamDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // Streams that report events on a run loop; request bodies are read on demand and ignore it.
  virtual void scheduleInRunLoop(RunLoop& loop, const std::string& mode) {}
  virtual void removeFromRunLoop(RunLoop& loop, const std::string& mode) {}

 protected:
  StreamStatus status_ = StreamStatus::NotOpen;

 private:
  std::weak_ptr<StreamDelegate> delegate_;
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

// A file opened once to be read and sent: a regular file, opened beneath the held home when it
// lies in the home (a link, a hard link, a FIFO, a device or another mount in its place is
// refused: nothing of a file outside the home is sent), by its path elsewhere. The streams made
// of it read this descriptor, each at its own offset, never the path again; the last closes it.
class OpenedFile {
 public:
  // The file, or an error in the POSIX domain naming it.
  static Result<std::shared_ptr<const OpenedFile>> open(const std::string& path);
  ~OpenedFile();
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // The size when opened.
  std::uint64_t size() const { return size_; }

 private:
  OpenedFile(std::string path, int fd, std::uint64_t size)
      : path_(std::move(path)), fd_(fd), size_(size) {}
  std::string path_;
  int fd_;
  std::uint64_t size_;
};

// Streams a file from disk without loading it. The length is the size when opened; a file that
// turns out shorter or longer makes read() fail.
class FileInputStream : public InputStream {
 public:
  // Opens the file (OpenedFile::open).
  explicit FileInputStream(const std::string& path);
  // Reads the file opened before from its start.
  explicit FileInputStream(std::shared_ptr<const OpenedFile> file);
  long read(std::uint8_t* buffer, std::size_t size) override;
  std::optional<std::uint64_t> length() const override;
  std::optional<Error> error() const override { return error_; }

 private:
  std::shared_ptr<const OpenedFile> file_;
  std::uint64_t delivered_ = 0;
  std::optional<Error> error_;
};

}  // namespace platform::net
