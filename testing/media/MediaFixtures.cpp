/*
 * Makes small audio, video and picture files for tests with FFmpeg's encoders. The public
 * functions choose container, encoder and pixel format; AudioTrackWriter and writeClip()
 * synthesize samples or frames, and drain() carries the encoded packets to a Muxer. Streams, tags
 * and cover have to be in place before Muxer::begin() writes the header, and each encoder is
 * flushed with a null frame before end() writes the trailer. Pictures need no container:
 * encodePicture() returns the bytes of a single packet.
 */
#include "testing/media/MediaFixtures.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace zvtest {

namespace {

// An `rc` of 0 means there is no library error to describe, so the message ends after `what`.
[[noreturn]] void fail(const std::string& what, int rc = 0) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (rc) av_strerror(rc, text, sizeof text);
  throw std::runtime_error("media fixture: " + what + (rc ? std::string(": ") + text : ""));
}

// FFmpeg reports errors as negative numbers; zero and positive results, such as a sample count
// from swr_convert, are successes.
void check(int rc, const std::string& what) {
  if (rc < 0) fail(what, rc);
}

// The FFmpeg free functions take the pointer's address and set it to null, which here touches only
// the deleter's own copy.
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// An output file with its streams; encoders hand packets to it.
class Muxer {
 public:
  Muxer(const std::filesystem::path& path, const char* formatName) {
    av_log_set_level(AV_LOG_ERROR);
    // The container follows from `formatName`, not from the path's extension.
    check(avformat_alloc_output_context2(&ctx_, nullptr, formatName, path.c_str()), "output");
    check(avio_open(&ctx_->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path.string());
  }
  ~Muxer() {
    // The file is closed first, because the context being freed next holds the handle.
    if (ctx_->pb) avio_closep(&ctx_->pb);
    avformat_free_context(ctx_);
  }
  AVFormatContext* ctx() { return ctx_; }
  // Copies the encoder's parameters, including the codec header that opening it may produce, so
  // the encoder must already be open. The time base is a wish: writing the header may replace it.
  AVStream* addStream(AVCodecContext* codec) {
    AVStream* stream = avformat_new_stream(ctx_, nullptr);
    check(avcodec_parameters_from_context(stream->codecpar, codec), "stream parameters");
    stream->time_base = codec->time_base;
    return stream;
  }
  void setTags(const AudioFixture& spec) {
    if (!spec.title.empty()) av_dict_set(&ctx_->metadata, "title", spec.title.c_str(), 0);
    if (!spec.artist.empty()) av_dict_set(&ctx_->metadata, "artist", spec.artist.c_str(), 0);
    if (!spec.album.empty()) av_dict_set(&ctx_->metadata, "album", spec.album.c_str(), 0);
  }
  // A cover picture stream; its one packet goes out after the header.
  void addCover(const platform::Data& bytes) {
    // Looks at the first two bytes of the PNG signature; a picture without them is declared as
    // JPEG.
    bool png = bytes.size() > 4 && bytes.bytes()[0] == 0x89 && bytes.bytes()[1] == 'P';
    cover_ = avformat_new_stream(ctx_, nullptr);
    cover_->disposition = AV_DISPOSITION_ATTACHED_PIC;
    cover_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    cover_->codecpar->codec_id = png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    // The picture is not decoded, so 16 by 16 is declared whatever its real size.
    cover_->codecpar->width = 16;
    cover_->codecpar->height = 16;
    cover_->time_base = AVRational{1, 90000};
    coverBytes_ = bytes;
  }
  void begin() {
    check(avformat_write_header(ctx_, nullptr), "header");
    if (cover_) {
      // The packet gets a buffer of its own, since the write below takes over the packet's
      // reference and leaves it blank.
      Packet packet(av_packet_alloc());
      check(av_new_packet(packet.get(), static_cast<int>(coverBytes_.size())), "cover");
      std::memcpy(packet->data, coverBytes_.bytes(), coverBytes_.size());
      packet->stream_index = cover_->index;
      packet->flags |= AV_PKT_FLAG_KEY;
      check(av_interleaved_write_frame(ctx_, packet.get()), "cover");
    }
  }
  void write(AVPacket* packet, AVCodecContext* codec, AVStream* stream) {
    // Encoder ticks become the ticks the muxer settled on: with 1/30 and 1/15360, frame 2 moves
    // from 2 to 1024. Needs begin() to have run, as the stream's time base is final only then.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    check(av_interleaved_write_frame(ctx_, packet), "write");
  }
  void end() { check(av_write_trailer(ctx_), "trailer"); }

 private:
  AVFormatContext* ctx_ = nullptr;
  AVStream* cover_ = nullptr;
  platform::Data coverBytes_;
};

// `setup` runs before the encoder is opened, when size, format and rate can still be chosen. A
// null `muxer` is for encoding without a container.
Codec openEncoder(const char* name, const std::function<void(AVCodecContext*)>& setup,
                  AVFormatContext* muxer) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) fail(std::string("no encoder ") + name);
  Codec context(avcodec_alloc_context3(codec));
  setup(context.get());
  // Containers such as MP4 keep the codec's header once for the whole file instead of in the
  // stream. The flag has to be set before opening, so that addStream() finds that header to copy.
  if (muxer && (muxer->oformat->flags & AVFMT_GLOBALHEADER)) {
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  check(avcodec_open2(context.get(), codec, nullptr), std::string("open ") + name);
  return context;
}

// Sends one frame, or null to flush, and writes every packet that is ready, which may be none or
// several. EAGAIN means the encoder wants more input, EOF that the flush is complete; after a null
// frame it accepts no more.
void drain(AVCodecContext* codec, AVFrame* frame, Muxer& muxer, AVStream* stream) {
  check(avcodec_send_frame(codec, frame), "encode");
  Packet packet(av_packet_alloc());
  while (true) {
    int rc = avcodec_receive_packet(codec, packet.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, "encode");
    // One tick is one frame in writeClip()'s time base. The last frame has no successor from which
    // its length could be derived.
    if (packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO) packet->duration = 1;
    muxer.write(packet.get(), codec, stream);
  }
}

double sampleAt(const AudioFixture& spec, std::int64_t i) {
  double t = static_cast<double>(i) / spec.sampleRate;
  switch (spec.waveform) {
    case Waveform::Silence:
      return 0.0;
    case Waveform::Square:
      // Full scale whatever the amplitude, which applies to the sine alone. A 1000 Hz wave at 8000
      // Hz has eight samples a period, half of them high and half low.
      return std::fmod(t * spec.frequency, 1.0) < 0.5 ? 1.0 : -1.0;
    case Waveform::Sine:
      break;
  }
  return spec.amplitude * std::sin(2.0 * M_PI * spec.frequency * t);
}

// Encodes the fixture's samples with an encoder into a stream of the muxer.
class AudioTrackWriter {
 public:
  // Adds its stream to the muxer, so it must be constructed before Muxer::begin(), while
  // writeAll() belongs after it. The muxer is held by reference and has to outlive the writer; the
  // fixture is copied.
  AudioTrackWriter(Muxer& muxer, const char* encoder, const AudioFixture& spec)
      : spec_(spec), muxer_(muxer) {
    codec_ = openEncoder(
        encoder,
        [&](AVCodecContext* c) {
          const AVCodec* codec = c->codec;
          c->sample_rate = spec.sampleRate;
          av_channel_layout_default(&c->ch_layout, spec.channels);
          // Takes the first sample format the encoder lists, since encoders differ in what they
          // accept; the resampler converts the generated doubles to it.
          c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
          if (std::string(encoder) == "libmp3lame") c->sample_fmt = AV_SAMPLE_FMT_S16P;
          c->bit_rate = 128000;
          // One tick is one sample, so a frame's pts is simply the index of its first sample.
          c->time_base = AVRational{1, spec.sampleRate};
        },
        muxer.ctx());
    stream_ = muxer.addStream(codec_.get());
    AVChannelLayout layout;
    av_channel_layout_default(&layout, spec.channels);
    SwrContext* swr = nullptr;
    // The rate is the same on both sides: only the sample format and its arrangement change, so n
    // samples in give n samples out.
    check(swr_alloc_set_opts2(&swr, &codec_->ch_layout, codec_->sample_fmt, spec.sampleRate,
                              &layout, AV_SAMPLE_FMT_DBL, spec.sampleRate, 0, nullptr),
          "resampler");
    // Owned before swr_init is checked, so a failure there still frees it.
    swr_.reset(swr);
    check(swr_init(swr), "resampler");
  }

  void writeAll() {
    const std::int64_t total = std::llround(spec_.seconds * spec_.sampleRate);
    // An encoder with a fixed frame size takes exactly that many samples a frame, fewer only in
    // the last; 0 means any size will do, as with PCM. One second at 44100 Hz in chunks of 1024 is
    // 43 full frames and one of 68.
    const int chunk = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    Frame frame(av_frame_alloc());
    std::vector<double> interleaved;
    for (std::int64_t at = 0; at < total; at += chunk) {
      int n = static_cast<int>(std::min<std::int64_t>(chunk, total - at));
      interleaved.resize(static_cast<size_t>(n) * spec_.channels);
      for (int i = 0; i < n; ++i) {
        double v = sampleAt(spec_, at + i);
        // Each channel carries the same value.
        for (int c = 0; c < spec_.channels; ++c)
          interleaved[static_cast<size_t>(i) * spec_.channels + c] = v;
      }
      // The encoder may still hold the previous buffer, so each pass lets go of it and gets a
      // fresh one below instead of writing over it.
      av_frame_unref(frame.get());
      frame->nb_samples = n;
      frame->format = codec_->sample_fmt;
      frame->sample_rate = spec_.sampleRate;
      check(av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout), "layout");
      check(av_frame_get_buffer(frame.get(), 0), "frame");
      const auto* in = reinterpret_cast<const std::uint8_t*>(interleaved.data());
      check(swr_convert(swr_.get(), frame->data, n, &in, n), "convert");
      frame->pts = at;
      drain(codec_.get(), frame.get(), muxer_, stream_);
    }
    // Flushes the samples the encoder still holds; without it the end of the track would be
    // missing.
    drain(codec_.get(), nullptr, muxer_, stream_);
  }

 private:
  struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
  };
  AudioFixture spec_;
  Muxer& muxer_;
  Codec codec_;
  AVStream* stream_ = nullptr;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
};

// Encodes one frame filled with a single colour, given as 0xRRGGBB: 0xFF8000 is red 255, green
// 128, blue 0.
platform::Data encodePicture(const char* encoder, AVPixelFormat format, int width, int height,
                             std::uint32_t rgb) {
  av_log_set_level(AV_LOG_ERROR);
  Codec codec = openEncoder(
      encoder,
      [&](AVCodecContext* c) {
        c->width = width;
        c->height = height;
        c->pix_fmt = format;
        c->time_base = AVRational{1, 25};
        c->color_range = AVCOL_RANGE_JPEG;
      },
      nullptr);
  Frame frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  check(av_frame_get_buffer(frame.get(), 0), "frame");
  int r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  if (format == AV_PIX_FMT_RGB24) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are `linesize` bytes apart, which can be more than width * 3 because of padding.
        std::uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 3;
        p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g),
        p[2] = static_cast<std::uint8_t>(b);
      }
    }
  } else {  // full-range 4:2:0
    // Pure red gives 76, 84 and 255. The largest chroma value, 255.5, is cut to 255 and still fits
    // a byte.
    int yy = static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b);
    int cb = static_cast<int>(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
    int cr = static_cast<int>(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    for (int y = 0; y < height; ++y)
      std::memset(frame->data[0] + y * frame->linesize[0], yy, width);
    // The colour planes have half the size each way, rounded up: a width of 5 takes 3 samples.
    for (int y = 0; y < (height + 1) / 2; ++y) {
      std::memset(frame->data[1] + y * frame->linesize[1], cb, (width + 1) / 2);
      std::memset(frame->data[2] + y * frame->linesize[2], cr, (width + 1) / 2);
    }
  }
  frame->pts = 0;
  check(avcodec_send_frame(codec.get(), frame.get()), "encode picture");
  // Flushing straight after the only frame makes the encoder hand over its packet, so one receive
  // is enough.
  check(avcodec_send_frame(codec.get(), nullptr), "encode picture");
  Packet packet(av_packet_alloc());
  check(avcodec_receive_packet(codec.get(), packet.get()), "encode picture");
  return platform::Data(packet->data, static_cast<size_t>(packet->size));
}

// Writes numbered grey frames with an encoder (and optionally a sine track) to a muxer.
void writeClip(const std::filesystem::path& path, const VideoFixture& spec, const char* formatName,
               const char* encoder, AVPixelFormat pixelFormat) {
  // Declared first and so destroyed last: the audio writer below keeps a reference to it.
  Muxer muxer(path, formatName);
  Codec codec = openEncoder(
      encoder,
      [&](AVCodecContext* c) {
        c->width = spec.width;
        c->height = spec.height;
        c->pix_fmt = pixelFormat;
        c->time_base = AVRational{1, spec.framesPerSecond};
        c->framerate = AVRational{spec.framesPerSecond, 1};
        // At most one second's worth of frames lies between two key frames.
        c->gop_size = spec.framesPerSecond;
        // These are libx264 options, and the pixel format tells it from the GIF encoder. With
        // "zerolatency" it uses no B-frames, so packets leave in the order the frames went in.
        if (pixelFormat == AV_PIX_FMT_YUV420P) {
          av_opt_set(c->priv_data, "preset", "ultrafast", 0);
          av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        }
      },
      muxer.ctx());
  AVStream* stream = muxer.addStream(codec.get());
  // Only a display matrix of nine 32-bit numbers is stored; the pixels stay unrotated and a player
  // turns them. It must be there before begin() writes the header.
  if (spec.rotation != 0) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    av_display_rotation_set(matrix, spec.rotation);
  }
  std::unique_ptr<AudioTrackWriter> audio;
  if (spec.withAudio) {
    AudioFixture tone;
    // The tone takes only its length from the clip and keeps the AudioFixture defaults otherwise.
    // Its stream is added here, before the header, and its samples follow after the video.
    tone.seconds = spec.seconds;
    audio = std::make_unique<AudioTrackWriter>(muxer, "aac", tone);
  }
  muxer.begin();
  const int frames = static_cast<int>(std::lround(spec.seconds * spec.framesPerSecond));
  Frame frame(av_frame_alloc());
  for (int i = 0; i < frames; ++i) {
    av_frame_unref(frame.get());
    frame->width = spec.width;
    frame->height = spec.height;
    frame->format = pixelFormat;
    check(av_frame_get_buffer(frame.get(), 0), "frame");
    const int level = frameLevel(i);
    if (pixelFormat == AV_PIX_FMT_PAL8) {
      // Plane 0 holds palette indexes and plane 1 the 256 opaque ARGB colours. Entry g is grey g,
      // so the index is the grey level itself.
      for (int y = 0; y < spec.height; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], level, spec.width);
      auto* palette = reinterpret_cast<std::uint32_t*>(frame->data[1]);
      for (std::uint32_t g = 0; g < 256; ++g) palette[g] = 0xff000000u | (g << 16) | (g << 8) | g;
    } else {  // full-scale grey in limited-range luma
      // Maps 0..255 onto the 16..235 of limited range: level 20 becomes 33 and 255 would become
      // 235.
      const int luma = 16 + level * 219 / 255;
      for (int y = 0; y < spec.height; ++y)
        std::memset(frame->data[0] + y * frame->linesize[0], luma, spec.width);
      // 128 is the neutral chroma value, which leaves the frame grey.
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < (spec.height + 1) / 2; ++y)
          std::memset(frame->data[p] + y * frame->linesize[p], 128, (spec.width + 1) / 2);
      }
    }
    frame->pts = i;
    drain(codec.get(), frame.get(), muxer, stream);
  }
  drain(codec.get(), nullptr, muxer, stream);
  // The tracks can be handed over one after the other because av_interleaved_write_frame queues
  // packets and orders them by timestamp.
  if (audio) audio->writeAll();
  muxer.end();
}

}  // namespace

// Frames 0, 1, 9 and 10 get 20, 43, 227 and 30. Levels stay within 20..239, and since 23 and 220
// share no factor, none repeats within 220 frames, so a level identifies its frame in a shorter
// clip.
int frameLevel(int index) { return 20 + (index * 23) % 220; }

void makeAudioFile(const std::filesystem::path& path, const AudioFixture& spec) {
  // WAV is the default, and the two checks below replace format and encoder together, since each
  // container needs a matching codec.
  const char* format = "wav";
  const char* encoder = "pcm_s16le";
  if (spec.container == AudioContainer::MP3) format = "mp3", encoder = "libmp3lame";
  if (spec.container == AudioContainer::M4A) format = "ipod", encoder = "aac";
  Muxer muxer(path, format);
  muxer.setTags(spec);
  // Built before the cover is added, which makes the audio stream number 0.
  AudioTrackWriter track(muxer, encoder, spec);
  // Artwork given for a WAV file is left out without an error.
  if (spec.artwork && spec.container != AudioContainer::WAV) muxer.addCover(*spec.artwork);
  if (spec.container == AudioContainer::MP3)
    av_dict_set(&muxer.ctx()->metadata, "id3v2_version", "3", 0);
  muxer.begin();
  track.writeAll();
  muxer.end();
}

// Width and height must be even, as libx264 requires for 4:2:0; otherwise opening the encoder
// fails and throws.
void makeVideoClip(const std::filesystem::path& path, const VideoFixture& spec) {
  writeClip(path, spec, "mp4", "libx264", AV_PIX_FMT_YUV420P);
}

void makeGif(const std::filesystem::path& path, const VideoFixture& spec) {
  // GIF has no sound, so the audio flag is cleared on a copy and the caller's fixture stays as it
  // was.
  VideoFixture silent = spec;
  silent.withAudio = false;
  writeClip(path, silent, "gif", "gif", AV_PIX_FMT_PAL8);
}

platform::Data makePNG(int width, int height, std::uint32_t rgb) {
  return encodePicture("png", AV_PIX_FMT_RGB24, width, height, rgb);
}

platform::Data makeJPEG(int width, int height, std::uint32_t rgb) {
  // The J format is the full-range 4:2:0 layout, so encodePicture() takes its second branch and
  // converts the colour itself.
  return encodePicture("mjpeg", AV_PIX_FMT_YUVJ420P, width, height, rgb);
}

}  // namespace zvtest
