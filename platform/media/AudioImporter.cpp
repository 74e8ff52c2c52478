/*
 * Brings a song's audio into an MPEG-4 file, keeping the compressed packets where the container
 * can carry them and encoding to AAC where it cannot. The work goes to a partial file next to the
 * destination: streamCopy is tried first, encodeCopy follows if it declined without an error, and
 * a rename puts the finished file in place. The asynchronous form runs the same steps on a global
 * queue and passes the result on to the caller's queue.
 */
#include "platform/media/AudioImporter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/home/HomeFolder.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioReader.h"
#include "platform/media/FFmpegLibrary.h"
#include "platform/media/FFmpegSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaWriter.h"

namespace platform::media {

using namespace detail;

namespace {

// Zero stands for no FFmpeg code, and the message is then used alone; otherwise FFmpeg's text for
// the code is added after a colon.
Error importError(const std::string& what, int rc = 0) {
  return mediaError(kMediaErrorExportFailed, rc ? what + ": " + errorText(rc) : what);
}

// Copies the packets of the first audio stream into a new container. Answers false in `copied`
// when the container cannot carry the codec as it is.
OptionalError streamCopy(const std::shared_ptr<const MediaSource>& source, const std::string& path,
                         bool& copied) {
  // Cleared before anything can fail, so an early return cannot leave a stale true with the
  // caller.
  copied = false;
  auto opened = InputFile::open(source);
  if (!opened) return opened.error();
  AVFormatContext* in = opened.value()->format();
  // The two -1 values ask for no particular stream and no related one. A negative result means
  // that no audio stream was found.
  int index = ffmpeg().av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return mediaError(kMediaErrorNoSourceTrack, "The song holds no audio");
  AVStream* inStream = in->streams[index];
  AVCodecID codec = inStream->codecpar->codec_id;
  // The "ipod" muxer writes the M4A brand but does not take MP3, which therefore goes through the
  // plain "mp4" muxer.
  const char* muxer = codec == AV_CODEC_ID_AAC || codec == AV_CODEC_ID_ALAC ? "ipod"
                      : codec == AV_CODEC_ID_MP3                            ? "mp4"
                                                                            : nullptr;
  if (!muxer) return std::nullopt;  // not carried as it is: the caller encodes

  // The prefix makes FFmpeg treat the rest as a file path, even when it contains a colon that
  // could read as a protocol.
  const std::string url = "file:" + path;
  AVFormatContext* out = nullptr;
  int rc = ffmpeg().avformat_alloc_output_context2(&out, nullptr, muxer, url.c_str());
  if (rc < 0) return importError("No output format", rc);
  // Cleans up on each return below. The I/O context is closed before the format context that
  // points to it is freed, and the descriptor goes last if one was set.
  struct Closer {
    AVFormatContext* out;
    int file = -1;
    ~Closer() {
      if (out->pb) ffmpeg().avio_closep(&out->pb);
      ffmpeg().avformat_free_context(out);
      if (file >= 0) ::close(file);
    }
  } closer{out};
  // Carries the container's tags over. A cover is a stream of its own, and its packets are not
  // copied.
  ffmpeg().av_dict_copy(&out->metadata, in->metadata, 0);
  AVStream* outStream = ffmpeg().avformat_new_stream(out, nullptr);
  rc = ffmpeg().avcodec_parameters_copy(outStream->codecpar, inStream->codecpar);
  if (rc < 0) return importError("Cannot copy the audio parameters", rc);
  // The tag belongs to the source container and may not be valid in the new one; 0 lets the muxer
  // choose.
  outStream->codecpar->codec_tag = 0;
  outStream->time_base = inStream->time_base;
  if ((rc = openPrivateOutput(out, path, closer.file)) < 0)
    return importError("Cannot create " + path, rc);
  if ((rc = ffmpeg().avformat_write_header(out, nullptr)) < 0)
    return importError("Cannot write the header", rc);

  PacketPtr packet = makePacket();
  std::int64_t offset = AV_NOPTS_VALUE;  // the first timestamp becomes 0
  while ((rc = ffmpeg().av_read_frame(in, packet.get())) >= 0) {
    if (packet->stream_index == index) {
      // Both timestamps move by the same offset, which keeps their distance. With a first dts of
      // 1105, packets at 1105 and 2257 become 0 and 1152. If the first packet has no dts, the
      // offset is 0 and the times stay as they are.
      if (offset == AV_NOPTS_VALUE) offset = packet->dts != AV_NOPTS_VALUE ? packet->dts : 0;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
      // The muxer may have changed the output time base while writing the header, so it is read
      // here and not assumed equal to the input's.
      ffmpeg().av_packet_rescale_ts(packet.get(), inStream->time_base, outStream->time_base);
      // The output has a single stream, whatever the index was in the source.
      packet->stream_index = 0;
      // The byte position refers to the source file; -1 marks it as unknown.
      packet->pos = -1;
      rc = ffmpeg().av_interleaved_write_frame(out, packet.get());
      if (rc < 0) return importError("Cannot write the audio", rc);
    }
    // Needed for packets of other streams. A written packet was already handed over and left
    // blank, so this does nothing to it.
    ffmpeg().av_packet_unref(packet.get());
  }
  // Only the end of the file counts as success; another code means that the copy is cut short.
  if (rc != AVERROR_EOF)
    return mediaError(kMediaErrorDecodeFailed, "Cannot read the song: " + errorText(rc));
  // The trailer completes the index, without which an MPEG-4 file cannot be read.
  if ((rc = ffmpeg().av_write_trailer(out)) < 0) return importError("Cannot finish the file", rc);
  // Closing flushes buffered bytes and can fail, for instance on a full disk. It is done here, not
  // left to Closer, so that `copied` is set only after it succeeded.
  if ((rc = ffmpeg().avio_closep(&out->pb)) < 0) return importError("Cannot close the file", rc);
  copied = true;
  return std::nullopt;
}

OptionalError encodeCopy(const std::string& sourcePath, const std::string& path) {
  auto asset = Asset::assetWithURL(sourcePath);
  if (asset->loadError()) return asset->loadError();
  auto tracks = asset->tracksWithMediaType(MediaType::Audio);
  if (tracks.empty()) return mediaError(kMediaErrorNoSourceTrack, "The song holds no audio");
  AudioReader::Options options;
  // Keeps the source's rate and limits the channels to two: mono stays mono, six channels become
  // stereo.
  options.format = {SampleFormat::Float32, tracks[0].sampleRate,
                    std::min(2, tracks[0].channelCount)};
  auto reader = AudioReader::create({tracks[0]}, options);
  if (!reader) return reader.error();
  auto writer = MediaWriter::create(path, FileType::M4A);
  if (!writer) return writer.error();
  MediaWriter& out = *writer.value();
  // Uses the format the reader reports, so that the writer is told what the buffers really hold.
  out.addAudioInput({reader.value()->format().sampleRate, reader.value()->format().channels, 0});
  AssetMetadata tags = asset->metadata();
  // Drops the cover, so this way gives the same kind of tags as the packet copy.
  tags.artwork.reset();
  out.setMetadata(tags);
  if (!out.startWriting()) return out.error();
  while (true) {
    auto buffer = reader.value()->nextBuffer();
    if (!buffer) {
      // Gives up the output before passing on the reader's error.
      out.cancelWriting();
      return buffer.error();
    }
    if (!buffer.value()) break;
    if (!out.appendAudio(*buffer.value())) return out.error();
  }
  if (!out.finishWriting()) return out.error();
  return std::nullopt;
}

}  // namespace

OptionalError AudioImporter::importAudio(const std::string& sourcePath,
                                         const std::string& destinationPath) {
  // Sharing the destination's folder lets the final rename stay within one file system. A leftover
  // of the same name is removed before the copy starts.
  const std::string partial = destinationPath + ".partial";
  (void)HomeFolder::unlink(partial.c_str());
  bool copied = false;
  OptionalError error = streamCopy(MediaSource::file(sourcePath), partial, copied);
  // An error ends the import; encoding is tried only when streamCopy declined the codec.
  if (!error && !copied) {
    (void)HomeFolder::unlink(partial.c_str());
    error = encodeCopy(sourcePath, partial);
  }
  if (!error) {
    if (HomeFolder::rename(partial.c_str(), destinationPath.c_str()) != 0)
      error = importError(std::string("Cannot move the copy into place: ") + std::strerror(errno));
  }
  // Removes the partial file after a failure of any step, the rename included; the destination
  // keeps its earlier content.
  if (error) (void)HomeFolder::unlink(partial.c_str());
  return error;
}

void AudioImporter::importAsset(std::string sourcePath, std::string destinationPath,
                                std::function<void(OptionalError)> completion, QueuePtr queue) {
  if (!queue) queue = DispatchQueue::global();
  dispatchGlobal([source = std::move(sourcePath), destination = std::move(destinationPath),
                  completion = std::move(completion), queue] {
    OptionalError error = importAudio(source, destination);
    // The completion may be empty, in which case the result is dropped.
    if (completion) queue->async([completion, error] { completion(error); });
  });
}

}  // namespace platform::media
