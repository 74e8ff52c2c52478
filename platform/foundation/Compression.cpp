/*
 * Compresses and inflates byte streams with zlib, handing back whatever output each piece of input
 * yields. Each stream object owns one z_stream, set up in its constructor and freed in its
 * destructor only if the set-up worked; a failed set-up is remembered and answered by process()
 * and finish(). The whole-buffer functions build a stream, feed it once and finish it, so both
 * ways share the same limits and errors.
 */
#include "platform/foundation/Compression.h"

#include <zlib.h>

#include <string>

namespace platform {

namespace {
constexpr std::size_t kChunk = 16 * 1024;

Error zlibError(int status, const z_stream& z, const char* action) {
  std::string text = std::string(action) + " failed (" + std::to_string(status) + ")";
  if (z.msg) text += std::string(": ") + z.msg;
  return Error::withDescription(kCompressionErrorDomain, status, text);
}

// zlib declares next_in without const but only reads through it, so the cast does not expose the
// caller's bytes to writing.
Bytef* input(std::string_view bytes) {
  return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
}

// zlib's window bits for the format (gzip or zlib told by the header only when inflating).
int windowBits(CompressionFormat format) {
  // 15 is zlib's largest window (32 KiB). Adding 16 asks for the gzip wrapper (31), adding 32
  // detects gzip or zlib from the header (47), and a negative value means no wrapper.
  switch (format) {
    case CompressionFormat::Gzip:
      return 31;
    case CompressionFormat::Zlib:
      return 15;
    case CompressionFormat::Raw:
      return -15;
    case CompressionFormat::GzipOrZlib:
      break;
  }
  // deflateInit2 rejects this value, so a Deflater given GzipOrZlib answers an error from
  // process() and finish().
  return 47;
}
}  // namespace

struct Deflater::Stream {
  z_stream z{};
  int initStatus = Z_OK;
  bool done = false;
};

Deflater::Deflater(CompressionFormat format, int level) : stream_(new Stream) {
  stream_->initStatus =
      deflateInit2(&stream_->z, level, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY);
}

Deflater::~Deflater() {
  if (stream_->initStatus == Z_OK) deflateEnd(&stream_->z);
}

Result<Data> Deflater::run(std::string_view bytes, int flush) {
  z_stream& z = stream_->z;
  if (stream_->initStatus != Z_OK) return zlibError(stream_->initStatus, z, "deflateInit2");
  if (stream_->done) {
    // Makes a repeated finish() harmless: it answers no bytes instead of writing a second trailer.
    if (bytes.empty()) return Data();
    return Error::withDescription(kCompressionErrorDomain, Z_STREAM_ERROR, "deflate after finish");
  }
  Data out;
  unsigned char buffer[kChunk];
  z.next_in = input(bytes);
  z.avail_in = static_cast<uInt>(bytes.size());
  int status;
  // A full buffer may mean more output is pending, so deflate is called until it leaves room, and
  // with Z_FINISH until the trailer is out. 40,000 bytes of output come as 16,384, 16,384 and
  // 7,232.
  do {
    z.next_out = buffer;
    z.avail_out = kChunk;
    status = ::deflate(&z, flush);
    if (status == Z_STREAM_ERROR) return zlibError(status, z, "deflate");
    out.append(buffer, kChunk - z.avail_out);
  } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  if (flush == Z_FINISH) stream_->done = true;
  return out;
}

Result<Data> Deflater::process(std::string_view bytes) {
  // zlib counts input in 32-bit units; feed larger buffers in slices.
  Data out;
  // Runs once even for empty input, so a failed set-up is still reported.
  do {
    std::string_view piece = bytes.substr(0, 1u << 30);
    bytes.remove_prefix(piece.size());
    auto part = run(piece, Z_NO_FLUSH);
    if (!part.ok()) return part;
    out.append(*part);
  } while (!bytes.empty());
  return out;
}

Result<Data> Deflater::finish() { return run({}, Z_FINISH); }

struct Inflater::Stream {
  z_stream z{};
  std::size_t maxOutput = 0;
  int initStatus = Z_OK;
  bool ended = false;
  bool broken = false;
  bool sawInput = false;
};

Inflater::Inflater(std::size_t maxOutput, CompressionFormat format) : stream_(new Stream) {
  stream_->maxOutput = maxOutput;
  stream_->initStatus = inflateInit2(&stream_->z, windowBits(format));
}

Inflater::~Inflater() {
  if (stream_->initStatus == Z_OK) inflateEnd(&stream_->z);
}

Result<Data> Inflater::process(std::string_view bytes) {
  z_stream& z = stream_->z;
  if (stream_->initStatus != Z_OK) return zlibError(stream_->initStatus, z, "inflateInit2");
  if (stream_->broken)
    return Error::withDescription(kCompressionErrorDomain, Z_DATA_ERROR, "inflate: stream broken");
  Data out;
  // An empty piece is accepted even after the end of the stream, and does not count as input when
  // finish() words its error.
  if (bytes.empty()) return out;
  stream_->sawInput = true;
  if (stream_->ended) {
    stream_->broken = true;
    return Error::withDescription(kCompressionErrorDomain, Z_DATA_ERROR,
                                  "inflate: data after the end of the stream");
  }
  unsigned char buffer[kChunk];
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, 1u << 30);
    bytes.remove_prefix(piece.size());
    z.next_in = input(piece);
    z.avail_in = static_cast<uInt>(piece.size());
    // Input can be used up while zlib still holds output, which shows as a full buffer; one more
    // call drains it or gives Z_BUF_ERROR.
    while (z.avail_in > 0 || z.avail_out == 0) {
      z.next_out = buffer;
      z.avail_out = kChunk;
      int status = ::inflate(&z, Z_NO_FLUSH);
      out.append(buffer, kChunk - z.avail_out);
      // Checked after each chunk, before the end of the stream is looked at, so the overshoot is
      // at most 16,384 bytes and the last chunk is covered too.
      if (z.total_out > stream_->maxOutput) {
        stream_->broken = true;
        return Error::withDescription(
            kCompressionErrorDomain, kCompressionOutputTooLarge,
            "inflate: output larger than " + std::to_string(stream_->maxOutput) + " bytes");
      }
      if (status == Z_STREAM_END) {
        stream_->ended = true;
        if (z.avail_in > 0 || !bytes.empty()) {
          stream_->broken = true;
          return Error::withDescription(kCompressionErrorDomain, Z_DATA_ERROR,
                                        "inflate: data after the end of the stream");
        }
        return out;
      }
      if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // needs more input
      if (status != Z_OK) {
        stream_->broken = true;
        // Z_NEED_DICT is a positive status, not an error code; no dictionary is supplied here, so
        // it is answered as bad data.
        return zlibError(status == Z_NEED_DICT ? Z_DATA_ERROR : status, z, "inflate");
      }
    }
  }
  return out;
}

bool Inflater::finished() const { return stream_->ended; }

OptionalError Inflater::finish() const {
  if (stream_->initStatus != Z_OK)
    return zlibError(stream_->initStatus, stream_->z, "inflateInit2");
  if (stream_->ended) return std::nullopt;
  return Error::withDescription(
      kCompressionErrorDomain, Z_BUF_ERROR,
      stream_->sawInput ? "inflate: truncated input" : "inflate: no input");
}

Result<Data> Compression::deflate(std::string_view bytes, CompressionFormat format, int level) {
  Deflater deflater(format, level);
  auto body = deflater.process(bytes);
  if (!body.ok()) return body;
  auto tail = deflater.finish();
  if (!tail.ok()) return tail;
  body->append(*tail);
  return body;
}

Result<Data> Compression::inflate(std::string_view bytes, std::size_t maxOutput,
                                  CompressionFormat format) {
  Inflater inflater(maxOutput, format);
  auto out = inflater.process(bytes);
  if (!out.ok()) return out;
  // Running out of input is no error to process(), so only this step catches a truncated stream.
  if (auto error = inflater.finish()) return *error;
  return out;
}

}  // namespace platform
