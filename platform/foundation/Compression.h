#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"

namespace platform {

// Errors carry zlib's status code (Z_DATA_ERROR -3, Z_BUF_ERROR -5, ...) and its message.
inline constexpr const char* kCompressionErrorDomain = "CompressionErrorDomain";
// Code of the error answered when inflated output would pass the caller's limit.
inline constexpr std::int64_t kCompressionOutputTooLarge = -100;

// The stream formats: gzip (header and trailer), zlib (zlib header and Adler-32 trailer), bare
// deflate data, and, for reading only, gzip or zlib as the header tells.
enum class CompressionFormat { Gzip, Zlib, Raw, GzipOrZlib };

// One-call compression of whole buffers.
class Compression {
 public:
  // level is zlib's (-1 default, 0 to 9).
  static Result<Data> deflate(std::string_view bytes,
                              CompressionFormat format = CompressionFormat::Gzip, int level = -1);
  // Answers an error for corrupt or truncated input and for output longer than maxOutput bytes
  // (kCompressionOutputTooLarge, found before more than a few kilobytes past it are inflated).
  static Result<Data> inflate(std::string_view bytes, std::size_t maxOutput,
                              CompressionFormat format = CompressionFormat::GzipOrZlib);
  static Result<Data> gzip(std::string_view bytes) {
    return deflate(bytes, CompressionFormat::Gzip);
  }
  static Result<Data> gunzip(std::string_view bytes, std::size_t maxOutput) {
    return inflate(bytes, maxOutput, CompressionFormat::GzipOrZlib);
  }
};

// Streaming compression for large inputs: feed pieces with process(), then finish(). Each call
// answers the compressed bytes ready so far, so memory stays bounded by the caller's pieces.
class Deflater {
 public:
  explicit Deflater(CompressionFormat format = CompressionFormat::Gzip, int level = -1);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Result<Data> process(std::string_view bytes);
  Result<Data> finish();

 private:
  Result<Data> run(std::string_view bytes, int flush);
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Streaming decompression: process() answers the bytes inflated from each piece; finish()
// answers an error when the stream ended early. Input after the end of the stream is an error, and
// so is output past maxOutput bytes in all (kCompressionOutputTooLarge): a piece of a few
// kilobytes can hold gigabytes, so the limit is kept while the piece is inflated.
class Inflater {
 public:
  explicit Inflater(std::size_t maxOutput,
                    CompressionFormat format = CompressionFormat::GzipOrZlib);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  Result<Data> process(std::string_view bytes);
  // Whether the end of the compressed stream has been seen.
  bool finished() const;
  OptionalError finish() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace platform
