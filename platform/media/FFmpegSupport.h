#pragma once

// Shared plumbing of the media layer's .cpp files: owning handles for the decoding library's
// objects and an input opener. Only opaque declarations here; the library headers stay in the
// .cpp files.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/media/MediaSource.h"

extern "C" {
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;
struct AVAudioFifo;
struct AVIOContext;
}

namespace platform::media::detail {

struct FormatInputCloser {
  void operator()(AVFormatContext* context) const;
};
struct CodecContextFree {
  void operator()(AVCodecContext* context) const;
};
struct FrameFree {
  void operator()(AVFrame* frame) const;
};
struct PacketFree {
  void operator()(AVPacket* packet) const;
};
struct SwrFree {
  void operator()(SwrContext* context) const;
};
struct SwsFree {
  void operator()(SwsContext* context) const;
};
struct FifoFree {
  void operator()(AVAudioFifo* fifo) const;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoFree>;

FramePtr makeFrame();
PacketPtr makePacket();

// The library's text for an error code.
// What openPrivateOutput answers where /proc is not mounted.
constexpr int kNoProcError = -0x50524f43;  // "PROC"
std::string errorText(int code);

// Opens a file to be written by the muxer `out`, private to the user (0600 whatever the umask): the
// file is made, or truncated, with that mode beneath the held home (HomeFolder; a symbolic link on
// its way or in its place is refused) and the library is given its descriptor's name, as its
// output and as out->url (which the muxer opens again to move data at the end). `file` holds the
// descriptor, which the caller closes once the muxer is done. Answers the library's status (an
// AVERROR on failure).
int openPrivateOutput(AVFormatContext* out, const std::string& path, int& file);

// An opened container: formats are recognised by content only (never by file name), only media
// container formats are accepted and the container may not open further files or URLs. The first
// open loads the libraries; when they cannot be loaded, every open answers why.
class InputFile {
 public:
  static Result<std::unique_ptr<InputFile>> open(const std::shared_ptr<const MediaSource>& source);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  AVFormatContext* format() const { return format_; }
  const std::shared_ptr<const MediaSource>& source() const { return source_; }

 private:
  InputFile() = default;
  struct IO;
  std::shared_ptr<const MediaSource> source_;
  std::unique_ptr<IO> io_;
  AVFormatContext* format_ = nullptr;
};

// Where a stream's media time 0 lies, in seconds of its timestamps: its start time when the
// container gives a positive one (the codec delay some formats leave in their timestamps), else 0.
double streamOrigin(AVFormatContext* format, int streamIndex);

// Opens the decoder of one stream of an input. Errors name the stream's codec.
Result<CodecContextPtr> openDecoder(AVFormatContext* format, int streamIndex);

}  // namespace platform::media::detail
