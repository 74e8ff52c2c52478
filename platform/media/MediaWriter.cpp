/*
 * Turns BGRA pictures and PCM buffers into H.264 and AAC packets and muxes them into an MPEG-4
 * file. startWriting opens the encoders, streams, partial file and header from the stored
 * settings. A picture then passes through the scaler to its encoder, while samples pass through
 * the converter and a FIFO that cuts them into encoder frames. Packets of both kinds go through
 * passPacket, and finishWriting drains the encoders, cuts the queues with flushPackets and gives
 * the file its real name. Appending and finishing work only in the Writing state, which fail and
 * cancelWriting end for good.
 */
#include "platform/media/MediaWriter.h"

// Each input encodes as soon as it has data; its packets reach the muxer after a short wait, so
// that the track can still be cut at the session end: packets at or after the end are dropped and
// the last one kept lasts exactly until the end. Video is encoded without B-frames,
// so presentation and decoding order agree and durations are plain differences.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>

#include "platform/app/PartialFile.h"
#include "platform/home/HomeFolder.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"

namespace platform::media {

using namespace detail;

namespace {

// Video ticks per second. Common frame times come out whole: a frame at 30 per second lasts 3000
// ticks, and one unit of a 600 timescale is 150.
constexpr int kVideoTimescale = 90000;

std::int64_t ticks(Time t, int scale) { return t.convertScale(scale).value; }

// Width and height from a PNG header; 0 x 0 for other pictures.
std::pair<int, int> pictureSize(const Data& bytes) {
  // The 8-byte signature, a 4-byte chunk length and the 4-byte chunk type come first, so the width
  // sits at byte 16 and the height at byte 20. Both are big-endian, hence the minimum of 24 bytes.
  // The bytes 00 00 01 2C give 300.
  const std::uint8_t* p = bytes.bytes();
  if (bytes.size() >= 24 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') {
    auto be32 = [&](size_t at) {
      return static_cast<int>((p[at] << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3]);
    };
    return {be32(16), be32(20)};
  }
  return {0, 0};
}

}  // namespace

// Everything between startWriting and the end of the writer. The raw stream pointers belong to
// `out` and go away with it; the encoders, scaler, converter, FIFO and queued packets free
// themselves through their holders.
struct MediaWriter::Impl {
  FileType fileType;
  std::optional<VideoSettings> videoSettings;
  std::optional<AudioSettings> audioSettings;
  AssetMetadata metadata;

  AVFormatContext* out = nullptr;
  int file = -1;  // the partial file, which the muxer writes by its descriptor's name
  bool headerWritten = false;
  Time sessionStart = Time::zero();
  std::optional<Time> sessionEnd;

  // Video.
  CodecContextPtr video;
  AVStream* videoStream = nullptr;
  SwsPtr sws;
  PixelSize swsSource;
  // One picture reused for each frame sent to the encoder, allocated in startWriting at the output
  // size.
  FramePtr yuv;
  std::shared_ptr<PixelBufferPool> pool;
  std::deque<PacketPtr> videoQueue;
  // Starts below zero so that a first frame at exactly the session start, tick 0, is accepted.
  std::int64_t lastVideoPts = -1;

  // Audio.
  CodecContextPtr audio;
  AVStream* audioStream = nullptr;
  SwrPtr swr;
  // The input format that swr was built for; appendAudio rebuilds the converter when a buffer
  // differs.
  int swrRate = 0, swrChannels = 0;
  SampleFormat swrFormat = SampleFormat::Int16;
  FifoPtr fifo;
  // Includes leading silence. Without a session end this count is where the audio track ends.
  std::int64_t audioQueued = 0;  // samples put into the fifo, from the session start
  // Also the pts of the next audio frame, since the encoder's time base is one tick per sample.
  std::int64_t audioSent = 0;    // samples handed to the encoder
  bool audioStarted = false;
  std::deque<PacketPtr> audioQueue;

  AVStream* coverStream = nullptr;

  ~Impl() {
    // Freeing the format context does not close its I/O context, so that must be closed first.
    // After fail, cancelWriting or finishWriting has closed it, pb is null and the step is
    // skipped.
    if (out) {
      if (out->pb) ffmpeg().avio_closep(&out->pb);
      ffmpeg().avformat_free_context(out);
    }
    if (file >= 0) ::close(file);
  }
};

// partialPath_ is computed from the member path_, not from the moved-out parameter. This needs
// path_ to stay declared before partialPath_ in the class.
MediaWriter::MediaWriter(std::string path, FileType fileType)
    : path_(std::move(path)),
      partialPath_(PartialFile::pathFor(path_)),
      impl_(std::make_unique<Impl>()) {
  impl_->fileType = fileType;
}

// A writer dropped halfway counts as cancelled, so its partial file does not stay behind.
MediaWriter::~MediaWriter() {
  if (status_ == WriterStatus::Writing) cancelWriting();
}

// This check only reports a taken name early. The name can still be taken during writing, which
// the commit in finishWriting reports with the same error code.
Result<std::unique_ptr<MediaWriter>> MediaWriter::create(std::string path, FileType fileType) {
  struct stat entry {};
  if (HomeFolder::lstat(path.c_str(), &entry) == 0) {
    return mediaError(kMediaErrorFileAlreadyExists, "A file already exists at " + path);
  }
  return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(path), fileType));
}

// Settings and metadata are only stored here and are read in startWriting, so they must be set
// before it. A second call replaces the first; there is at most one track of each kind.
void MediaWriter::addVideoInput(VideoSettings settings) {
  impl_->videoSettings = std::move(settings);
}
void MediaWriter::addAudioInput(AudioSettings settings) { impl_->audioSettings = settings; }
void MediaWriter::setMetadata(AssetMetadata metadata) { impl_->metadata = std::move(metadata); }

// The pool is made by startWriting, so the result is null before that call.
std::shared_ptr<PixelBufferPool> MediaWriter::pixelBufferPool() { return impl_->pool; }

// Returns false in every case so that callers can write `return fail(...)`. The first failure or a
// cancellation stands: later errors do not replace it. The output is closed before its name is
// removed.
bool MediaWriter::fail(Error error) {
  if (status_ == WriterStatus::Failed || status_ == WriterStatus::Cancelled) return false;
  status_ = WriterStatus::Failed;
  error_ = std::move(error);
  if (impl_->out && impl_->out->pb) ffmpeg().avio_closep(&impl_->out->pb);
  (void)HomeFolder::unlink(partialPath_.c_str());
  return false;
}

// Runs once: any status but Unknown is refused, so a failed start cannot be retried on the same
// writer. The encoders are opened before the file, so bad settings fail before anything is created
// on disk.
bool MediaWriter::startWriting() {
  if (status_ != WriterStatus::Unknown) return false;
  if (const OptionalError& error = loadFFmpeg()) return fail(*error);
  Impl& d = *impl_;
  if (!d.videoSettings && !d.audioSettings) {
    return fail(mediaError(kMediaErrorExportFailed, "The writer has no inputs"));
  }
  const char* muxer = d.fileType == FileType::M4A ? "ipod" : "mp4";
  // The "file:" prefix keeps a colon in the path from naming another protocol.
  const std::string url = "file:" + partialPath_;
  int rc = ffmpeg().avformat_alloc_output_context2(&d.out, nullptr, muxer, url.c_str());
  if (rc < 0)
    return fail(mediaError(kMediaErrorExportFailed, "No " + std::string(muxer) + " muxer"));
  // Such containers keep the codec's parameter sets in the header instead of the packets. The
  // encoder must know this before it is opened, so the flag is read first and applied to both
  // encoders.
  const bool globalHeader = (d.out->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  if (d.videoSettings) {
    const VideoSettings& s = *d.videoSettings;
    // YUV 4:2:0 stores one colour sample for each 2 x 2 block of pixels, so a size like 33 x 32 is
    // refused.
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2) {
      return fail(mediaError(kMediaErrorExportFailed, "Video size must be positive and even"));
    }
    // libx264 is preferred, with whatever other H.264 encoder the library has as a fallback. The
    // results of setting the preset and profile below are not checked, so an encoder without these
    // options still opens.
    const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return fail(mediaError(kMediaErrorEncoderNotFound, "No H.264 encoder"));
    d.video.reset(ffmpeg().avcodec_alloc_context3(codec));
    AVCodecContext* c = d.video.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kVideoTimescale};
    c->framerate = AVRational{30, 1};
    c->max_b_frames = 0;
    c->thread_count = 1;  // no frame-thread latency; the pictures are small
    if (s.averageBitRate > 0) c->bit_rate = s.averageBitRate;
    if (s.maxKeyFrameInterval > 0) c->gop_size = s.maxKeyFrameInterval;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ffmpeg().av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if (!s.profile.empty()) ffmpeg().av_opt_set(c->priv_data, "profile", s.profile.c_str(), 0);
    rc = ffmpeg().avcodec_open2(c, codec, nullptr);
    if (rc < 0)
      return fail(
          mediaError(kMediaErrorExportFailed, "Cannot open the video encoder: " + errorText(rc)));
    d.videoStream = ffmpeg().avformat_new_stream(d.out, nullptr);
    // Copied after avcodec_open2, because opening the encoder fills in the extradata that the
    // header needs.
    ffmpeg().avcodec_parameters_from_context(d.videoStream->codecpar, c);
    // Only a wish: the muxer may choose another time base when the header is written, which is why
    // writePacket rescales from the codec's base to the stream's.
    d.videoStream->time_base = c->time_base;
    d.yuv = makeFrame();
    d.yuv->format = c->pix_fmt;
    d.yuv->width = c->width;
    d.yuv->height = c->height;
    if (ffmpeg().av_frame_get_buffer(d.yuv.get(), 0) < 0) throw std::bad_alloc();
    d.pool = PixelBufferPool::make({s.width, s.height});
  }

  if (d.audioSettings) {
    const AudioSettings& s = *d.audioSettings;
    const AVCodec* codec = ffmpeg().avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail(mediaError(kMediaErrorEncoderNotFound, "No AAC encoder"));
    // The limit of 8 channels matches the fixed planes array in appendAudio; raise both together.
    if (s.sampleRate <= 0 || s.channels <= 0 || s.channels > 8) {
      return fail(mediaError(kMediaErrorExportFailed, "Bad audio settings"));
    }
    d.audio.reset(ffmpeg().avcodec_alloc_context3(codec));
    AVCodecContext* c = d.audio.get();
    c->sample_rate = s.sampleRate;
    ffmpeg().av_channel_layout_default(&c->ch_layout, s.channels);
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // With no rate given, stereo gets 2 x 64000 = 128000 bits per second.
    c->bit_rate = s.bitRate > 0 ? s.bitRate : 64000 * s.channels;
    c->time_base = AVRational{1, s.sampleRate};
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = ffmpeg().avcodec_open2(c, codec, nullptr);
    if (rc < 0)
      return fail(
          mediaError(kMediaErrorExportFailed, "Cannot open the audio encoder: " + errorText(rc)));
    d.audioStream = ffmpeg().avformat_new_stream(d.out, nullptr);
    ffmpeg().avcodec_parameters_from_context(d.audioStream->codecpar, c);
    d.audioStream->time_base = c->time_base;
    // Holds converted samples in the encoder's planar float format. 4096 is only the first
    // capacity; the FIFO grows when more is written.
    d.fifo.reset(ffmpeg().av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.channels, 4096));
    if (!d.fifo) throw std::bad_alloc();
  }

  // Tags and the cover stream have to be in place before avformat_write_header, which fixes the
  // set of streams.
  const AssetMetadata& m = d.metadata;
  if (m.title) ffmpeg().av_dict_set(&d.out->metadata, "title", m.title->c_str(), 0);
  if (m.artist) ffmpeg().av_dict_set(&d.out->metadata, "artist", m.artist->c_str(), 0);
  if (m.album) ffmpeg().av_dict_set(&d.out->metadata, "album", m.album->c_str(), 0);
  if (m.artwork && !m.artwork->empty()) {
    // A width above 0 means that a PNG header was found; other artwork is labelled as JPEG with
    // size 0 x 0.
    auto [w, h] = pictureSize(*m.artwork);
    d.coverStream = ffmpeg().avformat_new_stream(d.out, nullptr);
    d.coverStream->disposition = AV_DISPOSITION_ATTACHED_PIC;
    d.coverStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    d.coverStream->codecpar->codec_id = w > 0 ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
    d.coverStream->codecpar->width = w;
    d.coverStream->codecpar->height = h;
    d.coverStream->time_base = AVRational{1, 90000};
  }

  rc = openPrivateOutput(d.out, partialPath_, d.file);
  if (rc < 0) {
    return fail(
        mediaError(kMediaErrorExportFailed, "Cannot create " + path_ + ": " + errorText(rc)));
  }
  // Set as soon as the file exists, before the header. If an allocation below throws, the
  // destructor then sees Writing and removes the partial file.
  status_ = WriterStatus::Writing;
  AVDictionary* options = nullptr;
  // faststart makes the trailer step move the index in front of the media data, so playback can
  // begin before the whole file has been read. The muxer leaves options it did not use in the
  // dictionary, which is therefore freed afterwards.
  ffmpeg().av_dict_set(&options, "movflags", "+faststart", 0);
  rc = ffmpeg().avformat_write_header(d.out, &options);
  ffmpeg().av_dict_free(&options);
  if (rc < 0)
    return fail(mediaError(kMediaErrorExportFailed, "Cannot write the header: " + errorText(rc)));
  d.headerWritten = true;
  if (d.coverStream) {
    // The cover is a single key packet on its own stream, written right after the header.
    // av_new_packet gives it an owned, padded buffer, so the artwork bytes are copied rather than
    // referenced.
    PacketPtr packet = makePacket();
    if (ffmpeg().av_new_packet(packet.get(), static_cast<int>(m.artwork->size())) < 0)
      throw std::bad_alloc();
    std::memcpy(packet->data, m.artwork->bytes(), m.artwork->size());
    packet->stream_index = d.coverStream->index;
    packet->flags |= AV_PKT_FLAG_KEY;
    rc = ffmpeg().av_interleaved_write_frame(d.out, packet.get());
    if (rc < 0)
      return fail(mediaError(kMediaErrorExportFailed, "Cannot write the cover: " + errorText(rc)));
  }
  return true;
}

// Call this before the first append, because timestamps are made relative to the start as media
// arrives. An invalid or infinite time leaves the start as it was, zero by default.
void MediaWriter::startSession(Time sourceTime) {
  if (sourceTime.isNumeric()) impl_->sessionStart = sourceTime;
}

namespace {

// Packets wait in a queue for kHoldSeconds of their track before they go to the muxer, so that
// endSession can still drop media past the end and cut the last packet to it.
constexpr double kHoldSeconds = 2.0;

// Converts pts, dts and duration to the stream's time base and hands the packet to the muxer,
// which orders packets across the streams. The muxer takes over the packet's data, leaving the
// caller an empty packet to discard.
int writePacket(AVFormatContext* out, AVStream* stream, AVCodecContext* codec, AVPacket* packet) {
  ffmpeg().av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
  packet->stream_index = stream->index;
  return ffmpeg().av_interleaved_write_frame(out, packet);
}

// Queues a packet (its predecessor's duration becomes the gap between them) and writes what has
// waited long enough.
int passPacket(AVFormatContext* out, AVStream* stream, AVCodecContext* codec,
               std::deque<PacketPtr>& queue, AVPacket* next) {
  // Frames at ticks 0 and 9000 give the first a duration of 9000. The newest packet keeps the
  // encoder's own duration until a successor or the session end settles it.
  if (!queue.empty() && next->pts > queue.back()->pts)
    queue.back()->duration = next->pts - queue.back()->pts;
  queue.push_back(makePacket());
  // Moving the reference leaves `next` blank, so the caller can receive into it again.
  ffmpeg().av_packet_move_ref(queue.back().get(), next);
  // The hold in codec ticks, about 180000 for video and 88200 for audio at 44100 Hz.
  const auto hold = static_cast<std::int64_t>(kHoldSeconds / av_q2d(codec->time_base));
  // At least one packet stays queued however old it is, so that flushPackets can still set the
  // duration of the last one.
  while (queue.size() > 1 && queue.front()->pts < queue.back()->pts - hold) {
    if (int rc = writePacket(out, stream, codec, queue.front().get()); rc < 0) return rc;
    queue.pop_front();
  }
  return 0;
}

// Writes the rest of a queue: packets at or after endTicks (when >= 0) are dropped and the last
// one kept lasts until endTicks.
int flushPackets(AVFormatContext* out, AVStream* stream, AVCodecContext* codec,
                 std::deque<PacketPtr>& queue, std::int64_t endTicks) {
  // Dropping from the back is enough because pts rises along the queue. With an end of 169500 and
  // frames at 162000 and 171000, the second goes and the first lasts 7500 ticks. A negative end
  // means no cut.
  if (endTicks >= 0) {
    while (!queue.empty() && queue.back()->pts >= endTicks) queue.pop_back();
    if (!queue.empty()) queue.back()->duration = endTicks - queue.back()->pts;
  }
  for (auto& packet : queue) {
    if (int rc = writePacket(out, stream, codec, packet.get()); rc < 0) return rc;
  }
  queue.clear();
  return 0;
}

}  // namespace

// Scales and converts one picture, encodes it and passes on the packets that are ready. A skipped
// frame also returns true; false means a wrong state, no video input or a failure.
bool MediaWriter::appendPixelBuffer(const PixelBuffer& buffer, Time presentationTime) {
  Impl& d = *impl_;
  if (status_ != WriterStatus::Writing || !d.video) return false;
  // With the session starting at 1 s, a frame at source time 1.1 s gets pts 9000.
  std::int64_t pts = ticks(presentationTime - d.sessionStart, kVideoTimescale);
  if (pts < 0 || pts <= d.lastVideoPts) return true;  // before the session or out of order: skipped
  AVCodecContext* c = d.video.get();
  // The scaler is kept while the source size stays the same. It is needed even when the sizes
  // match, since it also turns BGRA into YUV.
  if (!d.sws || d.swsSource != PixelSize{buffer.width(), buffer.height()}) {
    d.sws.reset(ffmpeg().sws_getContext(buffer.width(), buffer.height(), AV_PIX_FMT_BGRA, c->width,
                                        c->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr));
    if (!d.sws) return fail(mediaError(kMediaErrorExportFailed, "Cannot scale the video frames"));
    d.swsSource = {buffer.width(), buffer.height()};
  }
  // The encoder may still hold a reference to the previous picture. This call then gives the frame
  // fresh memory, so the scaler does not draw over pixels still being encoded.
  if (ffmpeg().av_frame_make_writable(d.yuv.get()) < 0) throw std::bad_alloc();
  const std::uint8_t* src[1] = {buffer.baseAddress()};
  int srcStride[1] = {buffer.bytesPerRow()};
  ffmpeg().sws_scale(d.sws.get(), src, srcStride, 0, buffer.height(), d.yuv->data, d.yuv->linesize);
  d.yuv->pts = pts;
  d.lastVideoPts = pts;
  int rc = ffmpeg().avcodec_send_frame(c, d.yuv.get());
  if (rc < 0)
    return fail(mediaError(kMediaErrorExportFailed, "Video encoding failed: " + errorText(rc)));
  PacketPtr packet = makePacket();
  // One frame may yield no packet or several. EAGAIN means that the encoder wants more input and
  // is the normal way out; an error from passPacket ends the loop too and is reported below.
  while ((rc = ffmpeg().avcodec_receive_packet(c, packet.get())) == 0) {
    if ((rc = passPacket(d.out, d.videoStream, c, d.videoQueue, packet.get())) < 0) break;
  }
  if (rc < 0 && rc != AVERROR(EAGAIN)) {
    return fail(mediaError(kMediaErrorExportFailed, "Video encoding failed: " + errorText(rc)));
  }
  return true;
}

// Converts the buffer to the encoder's rate, layout and planar float, puts the result in the FIFO
// and encodes as many full frames as it holds. Only the first buffer's time is read; later buffers
// are taken to follow on without a gap.
bool MediaWriter::appendAudio(const AudioBuffer& buffer) {
  Impl& d = *impl_;
  if (status_ != WriterStatus::Writing || !d.audio) return false;
  AVCodecContext* c = d.audio.get();
  const AudioFormat& f = buffer.format;
  if (f.channels <= 0 || f.sampleRate <= 0)
    return fail(mediaError(kMediaErrorExportFailed, "Bad audio buffer"));
  if (!d.swr || d.swrRate != f.sampleRate || d.swrChannels != f.channels ||
      d.swrFormat != f.sampleFormat) {
    AVChannelLayout in;
    ffmpeg().av_channel_layout_default(&in, f.channels);
    SwrContext* swr = nullptr;
    int rc = ffmpeg().swr_alloc_set_opts2(
        &swr, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &in,
        f.sampleFormat == SampleFormat::Int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT, f.sampleRate,
        0, nullptr);
    ffmpeg().av_channel_layout_uninit(&in);
    if (rc >= 0) rc = ffmpeg().swr_init(swr);
    // Handed to its owner before rc is checked, so the context is freed on failure as well.
    d.swr.reset(swr);
    if (rc < 0)
      return fail(
          mediaError(kMediaErrorExportFailed, "Cannot convert the audio: " + errorText(rc)));
    d.swrRate = f.sampleRate;
    d.swrChannels = f.channels;
    d.swrFormat = f.sampleFormat;
  }
  const int channels = c->ch_layout.nb_channels;
  // An upper bound that counts samples still inside the converter; the real number is n, returned
  // by swr_convert.
  int capacity = ffmpeg().swr_get_out_samples(d.swr.get(), static_cast<int>(buffer.frameCount));
  FramePtr converted = makeFrame();
  converted->format = AV_SAMPLE_FMT_FLTP;
  // A frame buffer cannot be allocated for zero samples, hence at least 1.
  converted->nb_samples = std::max(capacity, 1);
  ffmpeg().av_channel_layout_copy(&converted->ch_layout, &c->ch_layout);
  if (ffmpeg().av_frame_get_buffer(converted.get(), 0) < 0) throw std::bad_alloc();
  // Both accepted input formats are interleaved, so one pointer covers all channels.
  const std::uint8_t* in[1] = {buffer.bytes.data()};
  int n = ffmpeg().swr_convert(d.swr.get(), converted->data, capacity, in,
                               static_cast<int>(buffer.frameCount));
  if (n < 0)
    return fail(mediaError(kMediaErrorExportFailed, "Cannot convert the audio: " + errorText(n)));

  // The first buffer lines the track up with the session start: silence before it, or its
  // early part dropped.
  int skip = 0;
  if (!d.audioStarted) {
    d.audioStarted = true;
    // At 44100 Hz, a first buffer 0.1 s after the session start gives an offset of 4410 and that
    // much silence; one 0.1 s before it gives -4410, so 4410 samples are skipped.
    std::int64_t offset = ticks(buffer.presentationTime - d.sessionStart, c->sample_rate);
    if (offset > 0) {
      FramePtr silence = makeFrame();
      silence->format = AV_SAMPLE_FMT_FLTP;
      silence->nb_samples = static_cast<int>(std::min<std::int64_t>(offset, 10 * c->sample_rate));
      ffmpeg().av_channel_layout_copy(&silence->ch_layout, &c->ch_layout);
      if (ffmpeg().av_frame_get_buffer(silence.get(), 0) < 0) throw std::bad_alloc();
      for (int ch = 0; ch < channels; ++ch)
        std::memset(silence->data[ch], 0, silence->nb_samples * sizeof(float));
      ffmpeg().av_audio_fifo_write(d.fifo.get(), reinterpret_cast<void**>(silence->data),
                                   silence->nb_samples);
      d.audioQueued += silence->nb_samples;
    } else {
      // Capped at n, so a buffer that lies wholly before the start adds nothing.
      skip = static_cast<int>(std::min<std::int64_t>(-offset, n));
    }
  }
  if (n > skip) {
    void* planes[8];
    // Planar audio has one array per channel, so each pointer moves on by the same number of
    // samples.
    for (int ch = 0; ch < channels; ++ch)
      planes[ch] = reinterpret_cast<float*>(converted->data[ch]) + skip;
    ffmpeg().av_audio_fifo_write(d.fifo.get(), planes, n - skip);
    d.audioQueued += n - skip;
  }

  // A frame_size of 0 means that the encoder accepts any length; 1024 is used then.
  const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
  FramePtr frame = makeFrame();
  PacketPtr packet = makePacket();
  // From 4410 queued samples, four frames of 1024 are sent and 314 wait for the next call or for
  // finishWriting.
  while (ffmpeg().av_audio_fifo_size(d.fifo.get()) >= frameSize) {
    // Each round gets new buffers, since the encoder may keep a reference to the frame just sent.
    ffmpeg().av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = frameSize;
    frame->sample_rate = c->sample_rate;
    ffmpeg().av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    if (ffmpeg().av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    ffmpeg().av_audio_fifo_read(d.fifo.get(), reinterpret_cast<void**>(frame->data), frameSize);
    frame->pts = d.audioSent;
    d.audioSent += frameSize;
    int rc = ffmpeg().avcodec_send_frame(c, frame.get());
    while (rc >= 0 && (rc = ffmpeg().avcodec_receive_packet(c, packet.get())) == 0) {
      rc = passPacket(d.out, d.audioStream, c, d.audioQueue, packet.get());
    }
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      return fail(mediaError(kMediaErrorExportFailed, "Audio encoding failed: " + errorText(rc)));
    }
  }
  return true;
}

// Only recorded; the cut is made in finishWriting. Packets that passPacket has already written
// cannot be dropped any more, so the end should lie within the hold time of the newest media.
void MediaWriter::endSession(Time end) {
  if (end.isNumeric()) impl_->sessionEnd = end;
}

// Drains each encoder, flushes its queue, then writes the trailer, closes the file and renames it,
// in that order. An error at any of these steps goes through fail, which removes the partial file.
bool MediaWriter::finishWriting() {
  Impl& d = *impl_;
  if (status_ != WriterStatus::Writing) return false;
  PacketPtr packet = makePacket();
  std::optional<Time> length;
  if (d.sessionEnd) length = *d.sessionEnd - d.sessionStart;

  if (d.video) {
    AVCodecContext* c = d.video.get();
    // Without a session end, -1 leaves the last frame with the duration its encoder gave it.
    std::int64_t end = length ? ticks(*length, kVideoTimescale) : -1;
    // A null frame tells the encoder that no more input follows. From here the loop normally ends
    // with AVERROR_EOF, so another negative code is a real error.
    int rc = ffmpeg().avcodec_send_frame(c, nullptr);
    while (rc >= 0 && (rc = ffmpeg().avcodec_receive_packet(c, packet.get())) == 0) {
      rc = passPacket(d.out, d.videoStream, c, d.videoQueue, packet.get());
    }
    if (rc == AVERROR_EOF) rc = flushPackets(d.out, d.videoStream, c, d.videoQueue, end);
    if (rc < 0)
      return fail(mediaError(kMediaErrorExportFailed, "Video encoding failed: " + errorText(rc)));
  }
  if (d.audio) {
    AVCodecContext* c = d.audio.get();
    // Without a session end the track stops at the last real sample, which cuts the padding that
    // fills up the final AAC frame. With a length of 1130/600 s at 44100 Hz the end is sample
    // 83055.
    std::int64_t end = length ? ticks(*length, c->sample_rate) : d.audioQueued;
    int rest = ffmpeg().av_audio_fifo_size(d.fifo.get());
    int rc = 0;
    if (rest > 0) {  // the encoder takes a short last frame
      FramePtr frame = makeFrame();
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->nb_samples = rest;
      frame->sample_rate = c->sample_rate;
      ffmpeg().av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
      if (ffmpeg().av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
      ffmpeg().av_audio_fifo_read(d.fifo.get(), reinterpret_cast<void**>(frame->data), rest);
      frame->pts = d.audioSent;
      d.audioSent += rest;
      rc = ffmpeg().avcodec_send_frame(c, frame.get());
      while (rc >= 0 && (rc = ffmpeg().avcodec_receive_packet(c, packet.get())) == 0) {
        rc = passPacket(d.out, d.audioStream, c, d.audioQueue, packet.get());
      }
      // The encoder merely asks for more input here; left in place, the code would prevent the
      // null frame below from being sent.
      if (rc == AVERROR(EAGAIN)) rc = 0;
    }
    if (rc >= 0) rc = ffmpeg().avcodec_send_frame(c, nullptr);
    while (rc >= 0 && (rc = ffmpeg().avcodec_receive_packet(c, packet.get())) == 0) {
      rc = passPacket(d.out, d.audioStream, c, d.audioQueue, packet.get());
    }
    if (rc == AVERROR_EOF) rc = flushPackets(d.out, d.audioStream, c, d.audioQueue, end);
    if (rc < 0)
      return fail(mediaError(kMediaErrorExportFailed, "Audio encoding failed: " + errorText(rc)));
  }
  int rc = ffmpeg().av_write_trailer(d.out);
  if (rc < 0)
    return fail(mediaError(kMediaErrorExportFailed, "Cannot finish the file: " + errorText(rc)));
  // Buffered data is written out on closing, so a full disk may show only here. The result is
  // checked before the file gets its real name.
  rc = ffmpeg().avio_closep(&d.out->pb);
  if (rc < 0)
    return fail(mediaError(kMediaErrorExportFailed, "Cannot close the file: " + errorText(rc)));
  // EEXIST means that another file took the name during writing; that file stays and the caller
  // gets the same code as from create.
  if (auto error = PartialFile::commit(partialPath_, path_, false)) {
    return fail(
        mediaError(error->code == EEXIST ? kMediaErrorFileAlreadyExists : kMediaErrorExportFailed,
                   error->localizedDescription()));
  }
  status_ = WriterStatus::Completed;
  return true;
}

// Before startWriting there is no file, so only the status changes, and a later startWriting is
// refused. Completed, Failed and Cancelled writers are left as they are.
void MediaWriter::cancelWriting() {
  if (status_ == WriterStatus::Unknown) status_ = WriterStatus::Cancelled;
  if (status_ != WriterStatus::Writing) return;  // only a file this writer made is removed
  status_ = WriterStatus::Cancelled;
  if (impl_->out && impl_->out->pb) ffmpeg().avio_closep(&impl_->out->pb);
  (void)HomeFolder::unlink(partialPath_.c_str());
}

}  // namespace platform::media
