/*
 * Generates media files from a specification and its seed, without any source material. Ringtones
 * and clips go through a media writer in a fixed order: create it, add the input, start writing,
 * start the session, append the data, end the session and finish. Pictures are drawn in a graphics
 * context, encoded as PNG and then written out. Each method works on its own local objects and
 * returns at the first failure it detects.
 */
#include "tools/devserver/media/PlatformMediaMaker.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/MediaWriter.h"

namespace devserver {

namespace g = platform::graphics;
namespace m = platform::media;

namespace {

// Prefers the writer's own error and falls back to a general one, so a failed step is reported
// even when the writer recorded no reason.
platform::Error writerError(const m::MediaWriter& writer) {
  if (writer.error()) return *writer.error();
  return platform::Error::withDescription("DevServerMedia", 4, "The media writer failed.");
}

}  // namespace

// Appends the melody as mono 16-bit audio in chunks of at most 4096 samples; 10000 samples go in
// as 4096, 4096 and 1808.
platform::OptionalError PlatformMediaMaker::makeRingtone(const std::string& path,
                                                         const ToneSpec& spec) {
  auto created = m::MediaWriter::create(path, m::FileType::M4A);
  if (!created) return created.error();
  auto& writer = **created;
  writer.addAudioInput(m::AudioSettings{kAudioSampleRate, 1, 96000});
  if (!writer.startWriting()) return writerError(writer);
  writer.startSession(m::Time::zero());
  const auto samples = melody(spec, kAudioSampleRate);
  constexpr std::size_t kChunk = 4096;
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    std::size_t count = std::min(kChunk, samples.size() - at);
    m::AudioBuffer buffer;
    buffer.format = m::AudioFormat{m::SampleFormat::Int16, kAudioSampleRate, 1};
    buffer.frameCount = static_cast<std::int64_t>(count);
    // The time is the chunk's first sample index over the sample rate, so consecutive chunks meet
    // exactly, with no rounding gap.
    buffer.presentationTime = m::Time::make(static_cast<std::int64_t>(at), kAudioSampleRate);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data() + at);
    buffer.bytes.assign(bytes, bytes + count * sizeof(std::int16_t));
    if (!writer.appendAudio(buffer)) return writerError(writer);
  }
  writer.endSession(m::Time::make(static_cast<std::int64_t>(samples.size()), kAudioSampleRate));
  if (!writer.finishWriting()) return writerError(writer);
  return std::nullopt;
}

// Sizes are clamped first and then lose their lowest bit, so a width of 201 becomes 200, and the
// minimum of 16 is already even.
platform::OptionalError PlatformMediaMaker::makeClip(const std::string& path,
                                                     const ClipSpec& spec) {
  // H.264 wants even sizes.
  const int w = std::clamp(spec.width, 16, 1920) & ~1, h = std::clamp(spec.height, 16, 1080) & ~1;
  // The product is cut down to whole frames; the minimum of one keeps the division by `frames`
  // below valid.
  const int frames =
      std::max(1, static_cast<int>(std::clamp(spec.seconds, 0.2, 30.0) * kClipFrameRate));
  auto created = m::MediaWriter::create(path, m::FileType::MPEG4);
  if (!created) return created.error();
  auto& writer = **created;
  writer.addVideoInput(m::VideoSettings{w, h, 200000, kClipFrameRate, "high"});
  if (!writer.startWriting()) return writerError(writer);
  writer.startSession(m::Time::zero());
  auto pool = writer.pixelBufferPool();
  if (!pool) return writerError(writer);
  // The product wraps at 32 bits, which spreads neighbouring seeds over the colour circle: seed 1
  // gives 241 of 360 degrees, seed 2 gives 226.
  const double hue = static_cast<double>((spec.seed * 2654435761u) % 360) / 360.0;
  const g::Color a = g::Color::fromHSB(hue, 0.7, 0.9);
  // The second hue lies 0.4 of a turn further on; fmod brings a sum past 1 back into range, so
  // 0.67 becomes about 0.07.
  const g::Color b = g::Color::fromHSB(std::fmod(hue + 0.4, 1.0), 0.8, 0.4);
  for (int f = 0; f < frames; ++f) {
    auto buffer = pool->createPixelBuffer();
    // A diagonal band of colour that travels across the picture once per clip.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double t =
            std::fmod((x + y) / static_cast<double>(w + h) + f / static_cast<double>(frames), 1.0);
        // Folds t into a blend that runs from 1 at t = 0 down to 0 at t = 0.5 and back up to 1.
        // Both ends have the same colour, so neither the wrap of t nor the loop from the last
        // frame to the first shows a seam.
        double k = std::fabs(t * 2 - 1);
        std::uint8_t* px = buffer->pixel(x, y);
        // The bytes of a pixel are blue, green, red and alpha, in that order.
        px[0] = static_cast<std::uint8_t>((a.blue + (b.blue - a.blue) * k) * 255);
        px[1] = static_cast<std::uint8_t>((a.green + (b.green - a.green) * k) * 255);
        px[2] = static_cast<std::uint8_t>((a.red + (b.red - a.red) * k) * 255);
        px[3] = 255;
      }
    }
    if (!writer.appendPixelBuffer(*buffer, m::Time::make(f, kClipFrameRate)))
      return writerError(writer);
  }
  // Ending at `frames` rather than at the last frame's own time gives that frame its full
  // duration.
  writer.endSession(m::Time::make(frames, kClipFrameRate));
  if (!writer.finishWriting()) return writerError(writer);
  return std::nullopt;
}

platform::OptionalError PlatformMediaMaker::makePicture(const std::string& path,
                                                        const PictureSpec& spec) {
  const double w = std::clamp(spec.width, 1, 4096), h = std::clamp(spec.height, 1, 4096);
  const double hue = static_cast<double>((spec.seed * 2654435761u) % 360) / 360.0;
  g::Context context(g::Size{w, h});
  context.drawLinearGradient({g::Color::fromHSB(hue, 0.65, 0.85),
                              g::Color::fromHSB(std::fmod(hue + 0.3, 1.0), 0.75, 0.45)},
                             {}, g::Point{0, 0}, g::Point{w, h});
  // A few soft discs so that neighbouring pictures differ in shape as well as colour.
  std::uint32_t state = spec.seed * 747796405u + 2891336453u;
  // Each disc advances `state` with wrapping unsigned arithmetic, so the same seed and size give
  // the same discs.
  for (int i = 0; i < 5; ++i) {
    state = state * 1664525u + 1013904223u;
    // The centre falls between 0 and 0.999 of the width, so it stays inside the picture although
    // the disc may reach over the edge.
    double x = (state >> 8) % 1000 / 1000.0 * w;
    double y = (state >> 16) % 1000 / 1000.0 * h;
    // The radius is 0.08 to 0.3275 of the shorter side: 8 to 32.75 in a picture of 200 x 100.
    double r = (0.08 + (state % 100) / 400.0) * std::min(w, h);
    context.setFillColor(g::Color::withWhite(1, 0.18));
    context.fillPath(g::Path::ellipse(g::Rect{{x - r, y - r}, {2 * r, 2 * r}}));
  }
  // Encoding comes before writeFile(), so a failure here returns before anything is written to
  // `path`.
  auto png = g::ImageCodec::encodePNG(context.image());
  if (!png) return png.error();
  return writeFile(path, png->bytes(), png->size());
}

}  // namespace devserver
