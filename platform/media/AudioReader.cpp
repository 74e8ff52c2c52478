#include "platform/media/AudioReader.h"

// How a track becomes PCM: every segment of the track is decoded from its source in turn,
// resampled to the output rate and layout, and placed by frame index on the output timeline
// (index 0 = the range start). Frames no segment covers are silence. Each decoded packet is
// converted and handed on at once, so memory stays at a few packets per track.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/FFmpegLibrary.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

namespace platform::media {

using namespace detail;

class TrackPCMStream {
 public:
  TrackPCMStream(const AssetTrack& track, int rate, int channels, bool firstChannelOnly,
                 const TimeRange& range)
      : rate_(rate),
        channels_(channels),
        firstChannelOnly_(firstChannelOnly),
        rangeStart_(range.start.seconds()) {
    total_ = std::llround(range.duration.seconds() * rate);
    for (const auto& segment : track.segments) {
      double target = segment.targetStart.seconds();
      double length = segment.sourceRange.duration.seconds();
      std::int64_t begin =
          std::clamp<std::int64_t>(std::llround((target - rangeStart_) * rate), 0, total_);
      std::int64_t end =
          std::clamp<std::int64_t>(std::llround((target + length - rangeStart_) * rate), 0, total_);
      if (end > begin) pieces_.push_back(Piece{segment, begin, end});
    }
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.begin < b.begin; });
  }

  // A source already opened for the reader's checks: the first piece reading from it uses it
  // instead of opening it again.
  void adopt(std::unique_ptr<InputFile> input) { opened_ = std::move(input); }

  // Writes exactly `frames` frames (fewer only at the end of the range) to out.
  Result<std::int64_t> read(float* out, std::int64_t frames) {
    std::int64_t written = 0;
    while (written < frames && position_ < total_) {
      std::int64_t want = frames - written;
      float* dest = out + written * channels_;
      while (piece_ < pieces_.size() && pieces_[piece_].end <= position_) closePiece();
      if (piece_ == pieces_.size() || pieces_[piece_].begin > position_) {
        std::int64_t until = piece_ == pieces_.size() ? total_ : pieces_[piece_].begin;
        written += silence(dest, std::min(want, until - position_));
        continue;
      }
      const Piece& piece = pieces_[piece_];
      if (!input_ && !exhausted_) {
        if (auto error = openPiece(piece)) return *error;
      }
      std::int64_t available =
          static_cast<std::int64_t>(pending_.size()) / channels_ - pendingRead_;
      std::int64_t pendingPos = pendingStart_ + pendingRead_;
      if (available > 0 && pendingPos + available <= position_) {
        dropPending();
        continue;
      }
      if (available > 0 && pendingPos < position_) {
        pendingRead_ += position_ - pendingPos;
        continue;
      }
      if (available > 0 && pendingPos > position_) {
        written += silence(dest, std::min({want, pendingPos - position_, piece.end - position_}));
        continue;
      }
      if (available > 0) {
        std::int64_t n = std::min({want, available, piece.end - position_});
        std::memcpy(dest, pending_.data() + pendingRead_ * channels_,
                    static_cast<size_t>(n * channels_) * sizeof(float));
        pendingRead_ += n;
        position_ += n;
        written += n;
        continue;
      }
      if (exhausted_) {
        // A source that stops well short of the length its container states was cut off.
        const std::int64_t missing = piece.end - std::max(position_, nextIndex_);
        if (piece.segment.source &&
            missing > std::max<std::int64_t>(rate_, (piece.end - piece.begin) / 20)) {
          return mediaError(kMediaErrorDecodeFailed,
                            "The audio data ends " + std::to_string(missing / rate_) +
                                " s before its stated end (a truncated file?)");
        }
        written += silence(dest, std::min(want, piece.end - position_));
        continue;
      }
      dropPending();
      if (auto error = decodeMore()) return *error;
    }
    return written;
  }

 private:
  struct Piece {
    TrackSegment segment;
    std::int64_t begin;
    std::int64_t end;
  };

  std::int64_t silence(float* dest, std::int64_t frames) {
    std::fill(dest, dest + frames * channels_, 0.0f);
    position_ += frames;
    return frames;
  }

  void dropPending() {
    pending_.clear();
    pendingRead_ = 0;
  }

  void closePiece() {
    input_.reset();
    decoder_.reset();
    swr_.reset();
    dropPending();
    exhausted_ = false;
    flushed_ = false;
    timeline_ = false;
    ++piece_;
  }

  std::optional<Error> openPiece(const Piece& piece) {
    if (!piece.segment.source) {  // an empty edit
      exhausted_ = true;
      return std::nullopt;
    }
    if (opened_ && opened_->source() == piece.segment.source) {
      input_ = std::move(opened_);
    } else {
      opened_.reset();
      auto opened = InputFile::open(piece.segment.source);
      if (!opened) return opened.error();
      input_ = std::move(opened.value());
    }
    stream_ = piece.segment.streamIndex;
    AVFormatContext* format = input_->format();
    if (stream_ < 0 || stream_ >= static_cast<int>(format->nb_streams) ||
        format->streams[stream_]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
      return mediaError(kMediaErrorInvalidSourceMedia, "The source stream is not audio");
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      format->streams[i]->discard =
          static_cast<int>(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    auto decoder = openDecoder(format, stream_);
    if (!decoder) return decoder.error();
    decoder_ = std::move(decoder.value());

    AVChannelLayout inLayout{};  // copying into a layout first releases what it held
    if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
        decoder_->ch_layout.nb_channels == 0) {
      ffmpeg().av_channel_layout_default(&inLayout, std::max(1, decoder_->ch_layout.nb_channels));
    } else {
      ffmpeg().av_channel_layout_copy(&inLayout, &decoder_->ch_layout);
    }
    // The resampler changes rate and sample format only; channels are mapped afterwards (mono
    // copied to every channel, several averaged into mono or the first one kept).
    sourceChannels_ = inLayout.nb_channels;
    SwrContext* swr = nullptr;
    int rc = ffmpeg().swr_alloc_set_opts2(&swr, &inLayout, AV_SAMPLE_FMT_FLT, rate_, &inLayout,
                                          decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
    ffmpeg().av_channel_layout_uninit(&inLayout);
    if (rc >= 0) rc = ffmpeg().swr_init(swr);
    swr_.reset(swr);
    if (rc < 0)
      return mediaError(kMediaErrorDecodeFailed, "Cannot convert the audio: " + errorText(rc));

    // Resuming inside the piece (a range that starts after the piece does): seek near the spot.
    sourceStart_ = piece.segment.sourceRange.start.seconds();
    targetStart_ = piece.segment.targetStart.seconds();
    origin_ = streamOrigin(format, stream_);
    double from = sourceStart_ + static_cast<double>(position_ - piece.begin) / rate_;
    if (from > 0.5) {
      AVStream* stream = format->streams[stream_];
      std::int64_t ts =
          ffmpeg().av_rescale_q(static_cast<std::int64_t>((from + origin_ - 0.2) * AV_TIME_BASE),
                                AVRational{1, AV_TIME_BASE}, stream->time_base);
      if (ffmpeg().av_seek_frame(format, stream_, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
        ffmpeg().avcodec_flush_buffers(decoder_.get());
      }
    }
    if (!packet_) packet_ = makePacket();
    if (!frame_) frame_ = makeFrame();
    return std::nullopt;
  }

  // Decodes until some frames are pending or the source is exhausted.
  std::optional<Error> decodeMore() {
    AVFormatContext* format = input_->format();
    while (pending_.empty()) {
      int rc = ffmpeg().avcodec_receive_frame(decoder_.get(), frame_.get());
      if (rc == 0) {
        if (auto error = convert(frame_.get())) return error;
        ffmpeg().av_frame_unref(frame_.get());
        continue;
      }
      if (rc == AVERROR_EOF) {
        if (auto error = convert(nullptr)) return error;  // the resampler's tail
        exhausted_ = true;
        return std::nullopt;
      }
      if (rc != AVERROR(EAGAIN)) return decodeError(rc);
      if (flushed_) {
        exhausted_ = true;
        return std::nullopt;
      }
      rc = ffmpeg().av_read_frame(format, packet_.get());
      if (rc == AVERROR_EOF) {
        ffmpeg().avcodec_send_packet(decoder_.get(), nullptr);
        flushed_ = true;
        continue;
      }
      if (rc < 0)
        return mediaError(kMediaErrorDecodeFailed, "Cannot read the audio: " + errorText(rc));
      if (packet_->stream_index == stream_) {
        rc = ffmpeg().avcodec_send_packet(decoder_.get(), packet_.get());
        if (rc < 0 && rc != AVERROR(EAGAIN) && ++badPackets_ > kMaxBadPackets) {
          ffmpeg().av_packet_unref(packet_.get());
          return decodeError(rc);
        }
      }
      ffmpeg().av_packet_unref(packet_.get());
    }
    return std::nullopt;
  }

  Error decodeError(int rc) {
    return mediaError(kMediaErrorDecodeFailed, "Cannot decode the audio: " + errorText(rc));
  }

  std::optional<Error> convert(AVFrame* frame) {
    if (frame && !timeline_) {
      std::int64_t pts = frame->best_effort_timestamp;
      AVStream* stream = input_->format()->streams[stream_];
      double seconds =
          pts == AV_NOPTS_VALUE ? sourceStart_ : pts * av_q2d(stream->time_base) - origin_;
      nextIndex_ = std::llround((targetStart_ + seconds - sourceStart_ - rangeStart_) * rate_);
      timeline_ = true;
    }
    pending_.clear();
    pendingRead_ = 0;
    pendingStart_ = nextIndex_;
    int inCount = frame ? frame->nb_samples : 0;
    int capacity = ffmpeg().swr_get_out_samples(swr_.get(), inCount);
    if (capacity <= 0) return std::nullopt;
    converted_.resize(static_cast<size_t>(capacity) * sourceChannels_);
    auto* out = reinterpret_cast<std::uint8_t*>(converted_.data());
    int n = ffmpeg().swr_convert(
        swr_.get(), &out, capacity,
        frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inCount);
    if (n < 0)
      return mediaError(kMediaErrorDecodeFailed, "Cannot convert the audio: " + errorText(n));
    pending_.resize(static_cast<size_t>(n) * channels_);
    mapChannels(converted_.data(), pending_.data(), n);
    nextIndex_ += n;
    return std::nullopt;
  }

  void mapChannels(const float* in, float* out, int frames) const {
    const int from = sourceChannels_, to = channels_;
    if (from == to) {
      std::copy(in, in + static_cast<size_t>(frames) * to, out);
    } else if (to == 1 && firstChannelOnly_) {
      for (int i = 0; i < frames; ++i, in += from) out[i] = in[0];
    } else if (to == 1) {
      for (int i = 0; i < frames; ++i, in += from) {
        float sum = 0;
        for (int c = 0; c < from; ++c) sum += in[c];
        out[i] = sum / static_cast<float>(from);
      }
    } else {
      // Mono fills every channel; otherwise channels beyond the source's repeat its last one.
      for (int i = 0; i < frames; ++i, in += from, out += to) {
        for (int c = 0; c < to; ++c) out[c] = in[std::min(c, from - 1)];
      }
    }
  }

  static constexpr int kMaxBadPackets = 8;

  int rate_;
  int channels_;
  bool firstChannelOnly_;
  double rangeStart_;
  std::int64_t total_ = 0;
  std::vector<Piece> pieces_;
  size_t piece_ = 0;
  std::int64_t position_ = 0;

  std::unique_ptr<InputFile> opened_;
  std::unique_ptr<InputFile> input_;
  CodecContextPtr decoder_;
  SwrPtr swr_;
  PacketPtr packet_;
  FramePtr frame_;
  int stream_ = -1;
  double sourceStart_ = 0;
  double targetStart_ = 0;
  double origin_ = 0;
  bool exhausted_ = false;
  bool flushed_ = false;
  bool timeline_ = false;
  int badPackets_ = 0;

  int sourceChannels_ = 1;
  std::vector<float> converted_;   // resampled, at the source's channel count
  std::vector<float> pending_;     // at the output channel count
  std::int64_t pendingStart_ = 0;  // output frame index of pending_[0]
  std::int64_t nextIndex_ = 0;     // output frame index of the next converted frame
  std::int64_t pendingRead_ = 0;
};

AudioReader::~AudioReader() = default;

Result<std::unique_ptr<AudioReader>> AudioReader::create(const std::vector<AssetTrack>& tracks,
                                                         Options options) {
  if (tracks.empty()) return mediaError(kMediaErrorNoSourceTrack, "No audio track to read");
  Time tracksEnd = Time::zero();
  for (const auto& track : tracks) {
    if (track.mediaType != MediaType::Audio) {
      return mediaError(kMediaErrorInvalidSourceMedia,
                        "Track " + std::to_string(track.trackID) + " is not audio");
    }
    tracksEnd = std::max(tracksEnd, track.timeRange.end());
  }
  const AssetTrack& first = tracks.front();
  AudioFormat& format = options.format;
  if (format.sampleRate <= 0) format.sampleRate = first.sampleRate > 0 ? first.sampleRate : 44100;
  if (options.firstChannelOnly) format.channels = 1;
  if (format.channels <= 0) format.channels = first.channelCount > 0 ? first.channelCount : 2;
  format.channels = std::min(format.channels, 8);
  if (options.framesPerBuffer <= 0) options.framesPerBuffer = 4096;

  TimeRange requested = options.timeRange;
  if (!requested.start.isNumeric() || requested.start < Time::zero())
    requested.start = Time::zero();
  if (!requested.duration.isNumeric()) requested.duration = tracksEnd - requested.start;
  TimeRange range = requested.intersection(TimeRange{Time::zero(), tracksEnd});
  options.timeRange = range;

  std::unique_ptr<AudioReader> reader(new AudioReader());
  reader->totalFrames_ =
      std::max<std::int64_t>(0, std::llround(range.duration.seconds() * format.sampleRate));
  for (const auto& track : tracks) {
    auto stream = std::make_unique<TrackPCMStream>(track, format.sampleRate, format.channels,
                                                   options.firstChannelOnly, range);
    for (const auto& segment : track.segments) {
      if (segment.source && segment.source->isFile()) {
        // Fail early on a source that vanished, rather than in the middle of the range.
        auto opened = InputFile::open(segment.source);
        if (!opened) return opened.error();
        stream->adopt(std::move(opened.value()));
        break;
      }
    }
    reader->streams_.push_back(std::move(stream));
    reader->trackIDs_.push_back(track.trackID);
  }
  reader->options_ = std::move(options);
  return reader;
}

Result<std::optional<AudioBuffer>> AudioReader::nextBuffer() {
  if (failed_ || position_ >= totalFrames_) return std::optional<AudioBuffer>();
  const AudioFormat& format = options_.format;
  const int channels = format.channels;
  const std::int64_t frames =
      std::min<std::int64_t>(options_.framesPerBuffer, totalFrames_ - position_);
  const auto samples = static_cast<size_t>(frames * channels);
  // One track is read straight into the result and its volume applied there; several are each
  // read into scratch and added in with their volume. Stretches of steady volume take one gain
  // (none at volume 1); only ramps and set points are looked up frame by frame.
  const bool direct = streams_.size() == 1;
  // A track read straight in writes every sample of the buffer; a mix adds into zeros.
  if (direct) {
    mixed_.resize(samples);
  } else {
    mixed_.assign(samples, 0.0f);
  }
  scratch_.resize(direct ? 0 : samples);
  const double rangeStart = options_.timeRange.start.seconds();
  auto timeOf = [&](std::int64_t i) {
    return rangeStart + static_cast<double>(position_ + i) / format.sampleRate;
  };
  for (size_t s = 0; s < streams_.size(); ++s) {
    float* target = direct ? mixed_.data() : scratch_.data();
    auto got = streams_[s]->read(target, frames);
    if (!got) {
      failed_ = true;
      return got.error();
    }
    std::fill(target + got.value() * channels, target + frames * channels, 0.0f);
    const AudioMixInputParameters* params =
        options_.audioMix ? options_.audioMix->parametersForTrack(trackIDs_[s]) : nullptr;
    const std::optional<float> steady =
        params ? params->steadyVolume(timeOf(0), timeOf(frames - 1)) : std::optional<float>(1.0f);
    if (direct && steady == 1.0f) break;
    for (std::int64_t i = 0; i < frames; ++i) {
      const float gain = steady ? *steady : params->volumeAt(timeOf(i));
      const float* in = target + i * channels;
      float* out = mixed_.data() + i * channels;
      for (int c = 0; c < channels; ++c) out[c] = direct ? in[c] * gain : out[c] + in[c] * gain;
    }
  }

  AudioBuffer buffer;
  buffer.format = format;
  buffer.frameCount = frames;
  buffer.presentationTime =
      Time::make(options_.timeRange.start.convertScale(format.sampleRate).value + position_,
                 format.sampleRate);
  if (format.sampleFormat == SampleFormat::Float32) {
    buffer.bytes.resize(samples * sizeof(float));
    std::memcpy(buffer.bytes.data(), mixed_.data(), buffer.bytes.size());
  } else {
    buffer.bytes.resize(samples * sizeof(std::int16_t));
    auto* out = reinterpret_cast<std::int16_t*>(buffer.bytes.data());
    // Clamped first (NaN reads as the floor), then rounded half to even by adding and taking away
    // 1.5 * 2^23: lrint's result in the default rounding mode, without a library call per sample.
    constexpr float kRound = 12582912.0f;
    const float* in = mixed_.data();
    for (size_t i = 0; i < samples; ++i) {
      const float clamped = std::min(32767.0f, std::max(-32768.0f, in[i] * 32768.0f));
      out[i] = static_cast<std::int16_t>(static_cast<int>((clamped + kRound) - kRound));
    }
  }
  position_ += frames;
  return std::optional<AudioBuffer>(std::move(buffer));
}

}  // namespace platform::media
