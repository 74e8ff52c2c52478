/*
 * Opens media input and private output through the loaded FFmpeg function table, with owning
 * handles for what the library allocates. InputFile::open loads the libraries, joins a file or a
 * memory block to a custom I/O context, lets FFmpeg recognise the container and probes its
 * streams. openDecoder and streamOrigin then work on the resulting format context. Teardown runs
 * the other way: the format context is closed before the I/O context it reads through. Unusable
 * media comes back as an error in the Result, not as an exception.
 */
#include "platform/media/FFmpegSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/Limits.h"
#include "platform/home/HomeFolder.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/MediaError.h"

namespace platform::media::detail {

// Only objects the libraries made reach these, so the libraries are loaded.
void FormatInputCloser::operator()(AVFormatContext* context) const {
  // The library takes the pointer's address so that it can null it; here it nulls only this
  // parameter's copy, which is enough because the owning handle is already letting go.
  ffmpeg().avformat_close_input(&context);
}
void CodecContextFree::operator()(AVCodecContext* context) const {
  ffmpeg().avcodec_free_context(&context);
}
void FrameFree::operator()(AVFrame* frame) const { ffmpeg().av_frame_free(&frame); }
void PacketFree::operator()(AVPacket* packet) const { ffmpeg().av_packet_free(&packet); }
void SwrFree::operator()(SwrContext* context) const { ffmpeg().swr_free(&context); }
void SwsFree::operator()(SwsContext* context) const { ffmpeg().sws_freeContext(context); }
void FifoFree::operator()(AVAudioFifo* fifo) const { ffmpeg().av_audio_fifo_free(fifo); }

FramePtr makeFrame() {
  FramePtr frame(ffmpeg().av_frame_alloc());
  // Throwing here lets callers use the frame without a null check.
  if (!frame) throw std::bad_alloc();
  return frame;
}

PacketPtr makePacket() {
  PacketPtr packet(ffmpeg().av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

std::string errorText(int code) {
  // Must come before av_strerror: this code is the media layer's own and means nothing to the
  // library.
  if (code == kNoProcError)
    return "/proc is not mounted, and the media files are written through /proc/self/fd";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

int openPrivateOutput(AVFormatContext* out, const std::string& path, int& file) {
  file = HomeFolder::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (file < 0) return AVERROR(errno);
  // The mode given to open is cut by the umask and ignored for a file that already exists, so a
  // file left at 0666 becomes 0600 only through this call. From here on a failure leaves the
  // descriptor open in `file`, for the caller to close.
  if (::fchmod(file, 0600) != 0) return AVERROR(errno);
  const std::string url = "file:/proc/self/fd/" + std::to_string(file);
  // Without /proc the name leads nowhere: said as such, not as a file that is missing.
  if (::access(url.c_str() + 5, F_OK) != 0 && errno == ENOENT) return kNoProcError;
  // The context owns its url and frees it with the library's allocator, so it needs an av_strdup
  // copy rather than the std::string's buffer.
  char* named = ffmpeg().av_strdup(url.c_str());
  if (!named) return AVERROR(ENOMEM);
  ffmpeg().av_freep(&out->url);
  out->url = named;
  return ffmpeg().avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE);
}

namespace {

// Container formats that hold audio, video or animated pictures. Playlist and indirection
// formats (which open further files or URLs) are not among them.
constexpr const char* kInputFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,mp3,aac,wav,w64,flac,ogg,matroska,webm,gif,caf,aiff,amr,ac3,eac3,"
    "avi,mpegts,mpeg,asf,png_pipe,jpeg_pipe,webp_pipe";

constexpr int kIOBufferSize = 64 * 1024;

// Installed as the context's io_open, so a container that asks for a further file gets EPERM
// whatever it names.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

// The byte cursor behind a custom I/O context: a file handle or an offset into memory.
struct InputFile::IO {
  // Either `file` or `data` is set, and read and seek branch on `file`. The offset serves memory
  // only, as a FILE keeps its own position.
  FILE* file = nullptr;
  std::shared_ptr<const Data> data;
  std::int64_t offset = 0;
  AVIOContext* context = nullptr;

  ~IO() {
    if (context) {
      // The library may have replaced the buffer it was given, so the one to free is the context's
      // current one. It goes first because freeing the context does not free its buffer.
      ffmpeg().av_freep(&context->buffer);
      ffmpeg().avio_context_free(&context);
    }
    if (file) std::fclose(file);
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* io = static_cast<IO*>(opaque);
    if (io->file) {
      size_t n = std::fread(buffer, 1, static_cast<size_t>(size), io->file);
      // End of input must be reported as AVERROR_EOF, not as a count of 0, and is told apart from
      // a failed read by the stream's error flag.
      if (n == 0) return std::ferror(io->file) ? AVERROR(EIO) : AVERROR_EOF;
      return static_cast<int>(n);
    }
    auto total = static_cast<std::int64_t>(io->data->size());
    if (io->offset >= total) return AVERROR_EOF;
    // Cuts the read to what is left: with 100 bytes in all, the offset at 90 and a request for 64,
    // it copies 10 and moves the offset to 100, and the next call answers end of file.
    auto n = std::min<std::int64_t>(size, total - io->offset);
    std::memcpy(buffer, io->data->bytes() + io->offset, static_cast<size_t>(n));
    io->offset += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<IO*>(opaque);
    // AVSEEK_FORCE is a flag that may be added to whence; left in, it would make every comparison
    // below fail.
    whence &= ~AVSEEK_FORCE;
    if (io->file) {
      // AVSEEK_SIZE asks for the length without moving, so the position is saved, the end is
      // measured and the position is put back.
      if (whence == AVSEEK_SIZE) {
        long here = std::ftell(io->file);
        if (std::fseek(io->file, 0, SEEK_END) != 0) return -1;
        long size = std::ftell(io->file);
        std::fseek(io->file, here, SEEK_SET);
        return size;
      }
      if (std::fseek(io->file, offset, whence) != 0) return -1;
      return std::ftell(io->file);
    }
    auto total = static_cast<std::int64_t>(io->data->size());
    if (whence == AVSEEK_SIZE) return total;
    // With 100 bytes, SEEK_END and -10 give 90. An unknown whence or a negative target answers -1
    // and leaves the offset alone; a target past the end is accepted, and the next read reports
    // end of file.
    std::int64_t target = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? io->offset + offset
                          : whence == SEEK_END ? total + offset
                                               : -1;
    if (target < 0) return -1;
    io->offset = target;
    return target;
  }
};

InputFile::~InputFile() {
  // Must run in the destructor's body: io_ is destroyed after it, and closing the format may still
  // use the I/O context.
  if (format_) ffmpeg().avformat_close_input(&format_);
}

Result<std::unique_ptr<InputFile>> InputFile::open(
    const std::shared_ptr<const MediaSource>& source) {
  // Every ffmpeg() call below needs the loaded table, so a failed load ends the open here.
  if (const OptionalError& error = loadFFmpeg()) return *error;
  std::unique_ptr<InputFile> input(new InputFile());
  input->source_ = source;
  input->io_ = std::make_unique<IO>();
  IO& io = *input->io_;
  if (source->isFile()) {
    // A file of the home is opened beneath the held home (whatever its path names now, a link,
    // a hard link, a FIFO or a device in its place refused); never blocks on a FIFO elsewhere.
    const int fd = HomeFolder::open(source->path().c_str(), O_RDONLY | O_NONBLOCK);
    struct stat info {};
    // Picks the first failure in order: the open, the fstat, then anything other than a regular
    // file as EINVAL. Zero lets fdopen go ahead.
    int code = fd < 0                    ? errno
               : ::fstat(fd, &info) != 0 ? errno
               : S_ISREG(info.st_mode)   ? 0
                                         : EINVAL;
    if (code == 0 && !(io.file = ::fdopen(fd, "rb"))) code = errno;
    if (!io.file) {
      // Once fdopen succeeds the FILE owns the descriptor and ~IO closes it; before that it has to
      // be closed by hand.
      if (fd >= 0) ::close(fd);
      return Error(kCocoaErrorDomain, 260,
                   Value::map({{kLocalizedDescriptionKey,
                                "The file " + source->path() + " couldn't be opened (" +
                                    HomeFolder::describeRefusal(code) + ")."}}));
    }
  } else {
    io.data = source->data();
  }
  // Allocated by the library's own allocator because the I/O context may free or replace it.
  auto* buffer = static_cast<std::uint8_t*>(ffmpeg().av_malloc(kIOBufferSize));
  if (!buffer) throw std::bad_alloc();
  io.context =
      ffmpeg().avio_alloc_context(buffer, kIOBufferSize, 0, &io, &IO::read, nullptr, &IO::seek);
  if (!io.context) {
    ffmpeg().av_free(buffer);
    throw std::bad_alloc();
  }

  AVFormatContext* format = ffmpeg().avformat_alloc_context();
  if (!format) throw std::bad_alloc();
  // Setting pb before the open makes the library read through IO::read and IO::seek instead of
  // opening a path itself.
  format->pb = io.context;
  // The context frees both whitelists with itself, so they are library copies and not the
  // literals.
  format->format_whitelist = ffmpeg().av_strdup(kInputFormats);
  format->protocol_whitelist = ffmpeg().av_strdup("none");
  format->io_open = refuseNestedOpen;
  int rc = ffmpeg().avformat_open_input(&format, "", nullptr, nullptr);  // frees format on failure
  // format_ is still null on this path, so the destructor does not close the format a second time.
  // ~IO frees the I/O context, which the library leaves to its caller.
  if (rc < 0) {
    return mediaError(kMediaErrorFileFormatNotRecognized, "Cannot open " + source->displayName() +
                                                              ": not a recognised media file (" +
                                                              errorText(rc) + ")");
  }
  input->format_ = format;
  // Cover art is kept as its encoded bytes and never decoded here: probing would otherwise decode
  // the picture at full size, whatever its size. A one-pixel limit stops its decoder before it
  // allocates anything. A video's pictures are probed within the pixel limit of a picture.
  std::vector<AVDictionary*> options(format->nb_streams, nullptr);
  const std::string videoPixels = std::to_string(Limits::current().pictures.picturePixels);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    // max_pixels bounds width times height, so under a limit of 1 even a 2x1 cover is refused.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
      ffmpeg().av_dict_set(&options[i], "max_pixels", "1", 0);
    else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      ffmpeg().av_dict_set(&options[i], "max_pixels", videoPixels.c_str(), 0);
  }
  rc = ffmpeg().avformat_find_stream_info(format, options.empty() ? nullptr : options.data());
  // The library leaves options it did not use in the dictionaries, so they are freed before the
  // status is looked at, on success and failure alike.
  for (AVDictionary*& dictionary : options) ffmpeg().av_dict_free(&dictionary);
  if (rc < 0) {
    return mediaError(
        kMediaErrorFileFailedToParse,
        "Cannot read the streams of " + source->displayName() + " (" + errorText(rc) + ")");
  }
  return input;
}

double streamOrigin(AVFormatContext* format, int streamIndex) {
  AVStream* stream = format->streams[streamIndex];
  if (stream->start_time == AV_NOPTS_VALUE || stream->start_time <= 0) return 0;
  // Start times count in units of the stream's time base: 1200 at 1/48000 is 0.025 seconds.
  return static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
}

Result<CodecContextPtr> openDecoder(AVFormatContext* format, int streamIndex) {
  AVStream* stream = format->streams[streamIndex];
  const AVCodec* codec = ffmpeg().avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) {
    return mediaError(
        kMediaErrorDecodeFailed,
        std::string("No decoder for ") + ffmpeg().avcodec_get_name(stream->codecpar->codec_id));
  }
  CodecContextPtr context(ffmpeg().avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  int rc = ffmpeg().avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (rc >= 0) {
    // Set before the open so that the decoder can interpret packet timestamps from the start.
    context->pkt_timebase = stream->time_base;
    rc = ffmpeg().avcodec_open2(context.get(), codec, nullptr);
  }
  // Serves both a failed parameter copy, which skips the open, and a failed open; the handle frees
  // the context.
  if (rc < 0) {
    return mediaError(kMediaErrorDecodeFailed, std::string("Cannot open the ") + codec->name +
                                                   " decoder (" + errorText(rc) + ")");
  }
  return context;
}

}  // namespace platform::media::detail
