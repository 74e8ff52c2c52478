/*
 * Turns a track's segments into a sorted list of pieces, then decodes them one after another with
 * FFmpeg. Each call for a frame steps the decoder until a queue of timed frames has an entry,
 * converts that entry to BGRA at the output size and returns it. The open input marks the current
 * piece as started; finishing a piece closes the input and moves the index on, so the next call
 * opens the following one. Picture limits are checked when the reader is created, when a piece is
 * opened and on each decoded frame.
 */
#include "platform/media/VideoFrameReader.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/foundation/Limits.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

namespace platform::media {

using namespace detail;

namespace {

// One segment clipped to the range, in seconds.
struct Piece {
  // Source times select frames within the file, and target times are what the caller sees. A frame
  // moves from one to the other by its distance from sourceStart.
  TrackSegment segment;
  double sourceStart;
  double targetStart;
  double length;
  std::int32_t timescale;
};

// Slack in seconds for comparing frame times that went through floating point, so that a frame on
// a boundary falls on the intended side.
constexpr double kEpsilon = 1e-6;

// A negative dimension counts as zero; cast directly to unsigned it would become a huge number.
std::uint64_t pixelsOf(std::int64_t width, std::int64_t height) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0)) *
         static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
}

OptionalError tooManyPixels(std::int64_t width, std::int64_t height,
                            const Limits::Pictures& limits) {
  if (pixelsOf(width, height) <= limits.picturePixels) return std::nullopt;
  return mediaError(kMediaErrorInvalidSourceMedia,
                    "The video's pictures are " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels, more than the " +
                        std::to_string(limits.picturePixels) + " a video may have");
}

// Whether the video's pictures of width x height, made into pictures of `out`, are within the
// budget of one picture: its pixels, and the bytes held for it at once (the decoded picture, its
// full-size copy and the picture made from it, four bytes a pixel each).
OptionalError overBudget(std::int64_t width, std::int64_t height, PixelSize out,
                         const Limits::Pictures& limits) {
  if (OptionalError error = tooManyPixels(width, height, limits)) return error;
  // A 40 x 20 picture made into 16 x 16 takes 4 * (2 * 800 + 256) = 7424 bytes.
  const std::uint64_t bytes = 4 * (2 * pixelsOf(width, height) + pixelsOf(out.width, out.height));
  if (bytes > limits.decodeBytes) {
    return mediaError(kMediaErrorInvalidSourceMedia,
                      "The video's pictures of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels take " + std::to_string(bytes) +
                          " bytes at once, more than the " + std::to_string(limits.decodeBytes) +
                          " a video may hold");
  }
  return std::nullopt;
}

}  // namespace

struct VideoFrameReader::State {
  std::vector<Piece> pieces;
  size_t index = 0;
  PixelSize out;
  Limits::Pictures limits;
  // Both counters start again with each piece, so a loop of a clip has the whole allowance for
  // itself.
  std::uint64_t framesInPiece = 0;
  std::uint64_t pixelsInPiece = 0;

  std::unique_ptr<InputFile> input;
  CodecContextPtr decoder;
  int stream = -1;
  double origin = 0;
  bool flushed = false;
  PacketPtr packet = makePacket();
  FramePtr frame = makeFrame();
  FramePtr held;  // the latest frame at or before the piece's start, not yet handed on
  // Frames paired with their target time in seconds. They are clones with their own references to
  // the picture data, so they stay usable after the piece that gave them is closed.
  std::deque<std::pair<FramePtr, double>> ready;

  SwsContext* toBGRA = nullptr;
  SwsContext* fit = nullptr;
  std::shared_ptr<PixelBufferPool> pool;
  std::unique_ptr<PixelBuffer> natural;

  ~State() {
    ffmpeg().sws_freeContext(toBGRA);
    ffmpeg().sws_freeContext(fit);
  }

  // Ends the current piece. Frames in `ready`, the scaling contexts and the damage counts are
  // kept, since they serve the whole read.
  void close() {
    input.reset();
    decoder.reset();
    held.reset();
    flushed = false;
    framesInPiece = 0;
    pixelsInPiece = 0;
    ++index;
  }

  std::optional<Error> open(const Piece& piece) {
    auto opened = InputFile::open(piece.segment.source);
    if (!opened) return opened.error();
    input = std::move(opened.value());
    stream = piece.segment.streamIndex;
    AVFormatContext* format = input->format();
    if (stream < 0 || stream >= static_cast<int>(format->nb_streams) ||
        format->streams[stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      return mediaError(kMediaErrorInvalidSourceMedia, "The source stream is not video");
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      // The demuxer may drop packets of the other streams, which saves reading them out to be
      // ignored in step().
      format->streams[i]->discard =
          static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVCodecParameters* declared = format->streams[stream]->codecpar;
    // Checked before the decoder is opened, so a stream declaring too large a picture costs no
    // decoding.
    if (OptionalError error = overBudget(declared->width, declared->height, out, limits))
      return error;
    auto opened_decoder = openDecoder(format, stream);
    if (!opened_decoder) return opened_decoder.error();
    decoder = std::move(opened_decoder.value());
    // The decoder allocates no picture much larger, whatever the packets say (it counts the
    // rows padded to its alignment); each picture is then held to the limit itself.
    decoder->max_pixels = static_cast<std::int64_t>(2 * limits.picturePixels);
    // The offset between the stream's own timestamps and the segment's source times: added when
    // seeking, subtracted from each frame's timestamp.
    origin = streamOrigin(format, stream);
    // A start within the first half second is reached by decoding from the beginning. Beyond that
    // the seek goes backward to a point at or before the start, and step() passes over the frames
    // in between. A failed seek is no error: decoding then begins at the start of the file and
    // takes longer.
    if (piece.sourceStart > 0.5) {
      AVStream* s = format->streams[stream];
      std::int64_t ts = ffmpeg().av_rescale_q(
          static_cast<std::int64_t>((piece.sourceStart + origin) * AV_TIME_BASE),
          AVRational{1, AV_TIME_BASE}, s->time_base);
      if (ffmpeg().av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
        ffmpeg().avcodec_flush_buffers(decoder.get());
      }
    }
    return std::nullopt;
  }

  // Decodes one frame of the current piece into `ready`; answers false when the piece is done.
  Result<bool> step(const Piece& piece) {
    // Asks for a frame before feeding a packet, because one packet may yield no frame or several.
    // A result of true means only that the piece goes on; `ready` may still be empty.
    int rc = ffmpeg().avcodec_receive_frame(decoder.get(), frame.get());
    if (rc == AVERROR(EAGAIN)) {
      if (flushed) return false;
      rc = ffmpeg().av_read_frame(input->format(), packet.get());
      if (rc == AVERROR_EOF) {
        // A null packet puts the decoder into draining: the frames it still holds come out on the
        // following calls, and then it reports the end of the stream.
        ffmpeg().avcodec_send_packet(decoder.get(), nullptr);
        flushed = true;
        return true;
      }
      if (rc < 0)
        return mediaError(kMediaErrorDecodeFailed, "Cannot read the video: " + errorText(rc));
      if (packet->stream_index == stream) {
        rc = ffmpeg().avcodec_send_packet(decoder.get(), packet.get());
        if (rc < 0) {
          // A packet may be refused because the picture size in it went over the decoder's limit.
          // Checking the size the decoder has now reports that as a budget error instead of
          // counting it as damage.
          if (OptionalError error = overBudget(decoder->width, decoder->height, out, limits)) {
            ffmpeg().av_packet_unref(packet.get());
            return *error;
          }
        }
        if (rc < 0 && rc != AVERROR(EAGAIN)) ++damaged;
        // Up to eight refused packets are passed over and the ninth fails the read. The count runs
        // on from piece to piece.
        if (rc < 0 && rc != AVERROR(EAGAIN) && ++badPackets > 8) {
          ffmpeg().av_packet_unref(packet.get());
          return mediaError(kMediaErrorDecodeFailed, "Cannot decode the video: " + errorText(rc));
        }
      }
      ffmpeg().av_packet_unref(packet.get());
      return true;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc < 0)
      return mediaError(kMediaErrorDecodeFailed, "Cannot decode the video: " + errorText(rc));
    // The decoded size can differ from the one the stream declared, so each picture is checked
    // again.
    if (OptionalError error = overBudget(frame->width, frame->height, out, limits)) {
      ffmpeg().av_frame_unref(frame.get());
      return *error;
    }
    pixelsInPiece += pixelsOf(frame->width, frame->height);
    // Counted before the time checks below, so pictures decoded on the way to the piece's start
    // use up the allowance too. With a limit of 9, the tenth picture fails.
    if (++framesInPiece > limits.animationFrames || pixelsInPiece > limits.animationPixels) {
      ffmpeg().av_frame_unref(frame.get());
      return mediaError(kMediaErrorInvalidSourceMedia,
                        "The video holds more than " + std::to_string(limits.animationFrames) +
                            " pictures or " + std::to_string(limits.animationPixels) +
                            " pixels in all, more than a video may have");
    }
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) ++damaged;
    AVStream* s = input->format()->streams[stream];
    std::int64_t pts = frame->best_effort_timestamp;
    // A frame without a timestamp is taken to be at the piece's start, so it becomes the held
    // frame.
    double seconds =
        pts == AV_NOPTS_VALUE ? piece.sourceStart : pts * av_q2d(s->time_base) - origin;
    // The clone shares the picture data by reference, which frees `frame` to receive the next
    // picture.
    FramePtr copy(ffmpeg().av_frame_clone(frame.get()));
    ffmpeg().av_frame_unref(frame.get());
    if (!copy) throw std::bad_alloc();
    // The end is exclusive: in a piece covering 0 to 1 s, a frame at 1.0 s ends the piece and is
    // not handed on.
    if (seconds >= piece.sourceStart + piece.length - kEpsilon) return false;
    if (seconds <= piece.sourceStart + kEpsilon) {
      // Each frame at or before the start replaces the previous one, leaving the picture that is
      // on screen when the piece begins.
      held = std::move(copy);
      return true;
    }
    // The first frame after the start releases the held one. With a start of 0.25 s and frames at
    // 0.2 and 0.3 s, the first goes out at 0.25 s and the second at 0.25 + 0.05 = 0.3 s.
    if (held) ready.emplace_back(std::move(held), piece.targetStart);
    ready.emplace_back(std::move(copy), piece.targetStart + (seconds - piece.sourceStart));
    return true;
  }

  // Converts in two passes: the whole picture to BGRA at its own size, then the centred part that
  // has the output's proportions, scaled to fill it.
  Result<std::shared_ptr<PixelBuffer>> convert(const AVFrame* f, PixelSize out) {
    // The call may free the context passed in and return another, so the result has to replace the
    // stored pointer.
    toBGRA = ffmpeg().sws_getCachedContext(
        toBGRA, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width, f->height,
        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!toBGRA) return mediaError(kMediaErrorDecodeFailed, "Cannot convert the video frames");
    if (!natural || natural->width() != f->width || natural->height() != f->height) {
      natural = std::make_unique<PixelBuffer>(f->width, f->height);
    }
    std::uint8_t* dst[1] = {natural->baseAddress()};
    int dstStride[1] = {natural->bytesPerRow()};
    ffmpeg().sws_scale(toBGRA, f->data, f->linesize, 0, f->height, dst, dstStride);

    auto buffer = pool->createPixelBuffer();
    // The larger ratio makes the picture cover the output on both axes. For 40 x 20 into 16 x 16
    // the ratios are 0.4 and 0.8; 0.8 gives a crop of 20 x 20 starting at x = 10, y = 0.
    double scale = std::max(static_cast<double>(out.width) / f->width,
                            static_cast<double>(out.height) / f->height);
    int cropW = std::clamp(static_cast<int>(std::lround(out.width / scale)), 1, f->width);
    int cropH = std::clamp(static_cast<int>(std::lround(out.height / scale)), 1, f->height);
    int cropX = (f->width - cropW) / 2, cropY = (f->height - cropH) / 2;
    fit = ffmpeg().sws_getCachedContext(fit, cropW, cropH, AV_PIX_FMT_BGRA, out.width, out.height,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!fit) return mediaError(kMediaErrorDecodeFailed, "Cannot scale the video frames");
    // Cropping copies nothing: the source begins at the crop's corner and keeps the full picture's
    // row stride.
    const std::uint8_t* src[1] = {natural->pixel(cropX, cropY)};
    int srcStride[1] = {natural->bytesPerRow()};
    std::uint8_t* outData[1] = {buffer->baseAddress()};
    int outStride[1] = {buffer->bytesPerRow()};
    ffmpeg().sws_scale(fit, src, srcStride, 0, cropH, outData, outStride);
    return buffer;
  }

  int badPackets = 0;
  int damaged = 0;  // packets refused and pictures decoded with errors, all skipped over
};

int VideoFrameReader::damagedCount() const { return state_->damaged; }

VideoFrameReader::~VideoFrameReader() = default;

Result<std::unique_ptr<VideoFrameReader>> VideoFrameReader::create(const AssetTrack& track,
                                                                   Options options) {
  if (track.mediaType != MediaType::Video) {
    return mediaError(kMediaErrorInvalidSourceMedia,
                      "Track " + std::to_string(track.trackID) + " is not video");
  }
  PixelSize size = options.renderSize.value_or(track.naturalSize);
  if (size.width <= 0 || size.height <= 0)
    return mediaError(kMediaErrorInvalidSourceMedia, "The video has no size");
  const Limits::Pictures limits = Limits::current().pictures;
  if (OptionalError error =
          overBudget(track.naturalSize.width, track.naturalSize.height, size, limits)) {
    return *error;
  }
  // The budget above limits the source's pixels; a requested render size has to meet the same
  // pixel limit.
  if (OptionalError error = tooManyPixels(size.width, size.height, limits)) return *error;
  // Has to come before State is made, whose members include an FFmpeg packet and frame and whose
  // destructor calls the library.
  if (const OptionalError& error = loadFFmpeg()) return *error;
  std::unique_ptr<VideoFrameReader> reader(new VideoFrameReader());
  reader->outputSize_ = size;
  reader->state_ = std::make_unique<State>();
  State& state = *reader->state_;
  state.out = size;
  state.limits = limits;
  state.pool = PixelBufferPool::make(size);

  TimeRange range = options.timeRange;
  if (!range.start.isNumeric() || range.start < Time::zero()) range.start = Time::zero();
  // The default range has infinite length, which becomes the distance from its start to the
  // track's end.
  if (!range.duration.isNumeric()) range.duration = track.timeRange.end() - range.start;
  for (const auto& segment : track.segments) {
    TimeRange placed{segment.targetStart, segment.sourceRange.duration};
    TimeRange overlap = placed.intersection(range);
    // A segment without a source is a gap in the track and yields no frames.
    if (overlap.isEmpty() || !segment.source) continue;
    // How far into the segment the range begins. A segment placed at 1 s with a range from 1.25 s
    // skips 0.25 s of its source as well.
    Time skipped = overlap.start - placed.start;
    state.pieces.push_back(Piece{segment, (segment.sourceRange.start + skipped).seconds(),
                                 overlap.start.seconds(), overlap.duration.seconds(),
                                 track.naturalTimeScale});
  }
  // Pieces are read in list order, so this sort is what keeps frames of different segments in
  // presentation order.
  std::sort(state.pieces.begin(), state.pieces.end(),
            [](const Piece& a, const Piece& b) { return a.targetStart < b.targetStart; });
  return reader;
}

Result<std::optional<VideoFrame>> VideoFrameReader::nextFrame() {
  State& state = *state_;
  while (state.ready.empty()) {
    if (state.index >= state.pieces.size()) return std::optional<VideoFrame>();
    const Piece& piece = state.pieces[state.index];
    if (!state.input) {
      if (auto error = state.open(piece)) return *error;
    }
    auto more = state.step(piece);
    if (!more) return more.error();
    if (!more.value()) {
      // No frame came after the held one within the piece, so it is still owed to the caller. This
      // must precede close(), which drops the held frame and moves the index on.
      if (state.held) state.ready.emplace_back(std::move(state.held), piece.targetStart);
      state.close();
    }
  }
  auto [frame, seconds] = std::move(state.ready.front());
  state.ready.pop_front();
  auto buffer = state.convert(frame.get(), outputSize_);
  if (!buffer) return buffer.error();
  // The index may already be past the last piece when its final frames are handed out. The clamp
  // keeps the access in range, and the choice of piece does not alter the scale, which is the
  // track's for all of them.
  std::int32_t scale = state.pieces[std::min(state.index, state.pieces.size() - 1)].timescale;
  return std::optional<VideoFrame>(
      VideoFrame{buffer.value(), Time::makeWithSeconds(seconds, scale)});
}

}  // namespace platform::media
