/*
 * Builds sound, picture and animation files byte by byte in memory and hands the finished buffer
 * to writeFile, so a failed compression leaves the target file untouched. WAV and GIF fields are
 * appended little-endian, PNG fields big-endian. Durations and dimensions are clamped first, which
 * bounds the buffers and keeps the size fields in range. The seed alone picks the colours and
 * notes, so equal specs give equal content.
 */
#include "tools/devserver/media/StubMediaMaker.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace devserver {

namespace {

constexpr const char* kMediaErrorDomain = "DevServerMedia";
constexpr double kPi = 3.14159265358979323846;

using Bytes = std::vector<std::uint8_t>;

void put16le(Bytes& out, std::uint32_t v) {
  out.push_back(v & 0xff);
  out.push_back((v >> 8) & 0xff);
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, v & 0xffff);
  put16le(out, v >> 16);
}
void put32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xff);
}
void putText(Bytes& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

struct Rgb {
  std::uint8_t r, g, b;
};

// Two colours far enough apart to tell pictures apart at a glance.
std::pair<Rgb, Rgb> colours(std::uint32_t seed) {
  // Here h goes once round the colour wheel from 0 to 1. Channels are scaled to 40..240, which
  // avoids pure black and white: h = 0 gives {240, 40, 40}, a red.
  auto hue = [](double h) {
    auto channel = [&](double offset) {
      double v = std::fabs(std::fmod(h * 6 + offset, 6.0) - 3) - 1;
      return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 200 + 40);
    };
    return Rgb{channel(0), channel(4), channel(2)};
  };
  // The wrapping 32-bit product scatters neighbouring seeds. Seed 1 gives 2654435761 % 360 = 241
  // degrees, and the second colour lies 126 degrees further round, at 7.
  double h = static_cast<double>((seed * 2654435761u) % 360) / 360.0;
  return {hue(h), hue(std::fmod(h + 0.35, 1.0))};
}

Rgb mix(Rgb a, Rgb b, double t) {
  auto m = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(x + (static_cast<double>(y) - x) * t);
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

}  // namespace

platform::OptionalError StubMediaMaker::writeFile(const std::string& path, const void* bytes,
                                                  std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  file.close();
  // One check after close is enough: the stream remembers an earlier failure to open or write, and
  // closing flushes buffered bytes, which can fail too.
  if (!file) return platform::Error::withDescription(kMediaErrorDomain, 2, "Cannot write " + path);
  return std::nullopt;
}

std::vector<std::int16_t> StubMediaMaker::melody(const ToneSpec& spec, int sampleRate) {
  static constexpr std::array<double, 8> kScale{261.63, 293.66, 329.63, 392.00,
                                                440.00, 523.25, 587.33, 659.25};
  const double seconds = std::clamp(spec.seconds, 0.5, 60.0);
  const auto count = static_cast<std::size_t>(seconds * sampleRate);
  const std::size_t noteLength = static_cast<std::size_t>(sampleRate) / 4;
  std::vector<std::int16_t> samples(count);
  std::uint32_t state = spec.seed * 747796405u + 2891336453u;
  double frequency = kScale[0];
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t inNote = i % noteLength;
    if (inNote == 0) {
      // A new note starts every quarter second, 5512 samples at 22050 Hz. It is picked from the
      // top byte because the low bits of this kind of generator repeat in short cycles.
      state = state * 1664525u + 1013904223u;
      frequency = kScale[(state >> 24) % kScale.size()];
    }
    // Rises over 200 samples and falls almost to zero by the note's end, so the jump in frequency
    // between notes makes no click.
    double envelope = std::min(1.0, inNote / 200.0) *
                      (1.0 - static_cast<double>(inNote) / static_cast<double>(noteLength));
    double value = std::sin(2 * kPi * frequency * static_cast<double>(i) / sampleRate) * envelope;
    samples[i] = static_cast<std::int16_t>(value * 0.4 * 32767);
  }
  return samples;
}

platform::OptionalError StubMediaMaker::makeRingtone(const std::string& path,
                                                     const ToneSpec& spec) {
  auto samples = melody(spec, kSampleRate);
  const auto count = static_cast<std::uint32_t>(samples.size());
  Bytes out;
  putText(out, "RIFF");
  // The RIFF size leaves out the 8 bytes up to and including itself: 36 more header bytes follow,
  // then 2 bytes a sample.
  put32le(out, 36 + count * 2);
  putText(out, "WAVEfmt ");
  put32le(out, 16);
  put16le(out, 1);  // PCM
  put16le(out, 1);  // mono
  put32le(out, kSampleRate);
  put32le(out, kSampleRate * 2);
  put16le(out, 2);
  put16le(out, 16);
  putText(out, "data");
  put32le(out, count * 2);
  for (auto sample : samples) put16le(out, static_cast<std::uint16_t>(sample));
  return writeFile(path, out.data(), out.size());
}

platform::OptionalError StubMediaMaker::makePicture(const std::string& path,
                                                    const PictureSpec& spec) {
  const int w = std::clamp(spec.width, 1, 4096);
  const int h = std::clamp(spec.height, 1, 4096);
  auto [top, bottom] = colours(spec.seed);
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    Rgb row = mix(top, bottom, static_cast<double>(y) / h);
    for (int x = 0; x < w; ++x) {
      // Diagonal bands w / 8 pixels wide; the max avoids a division by zero when w is under 8.
      bool stripe = ((x + y) / std::max(1, w / 8)) % 2 == 0;
      Rgb c = stripe ? row : mix(row, Rgb{255, 255, 255}, 0.15);
      raw.insert(raw.end(), {c.r, c.g, c.b});
    }
  }
  // Starts as the worst-case size; compress2 replaces it with the real one, hence the resize
  // below.
  uLongf packedSize = compressBound(raw.size());
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), raw.size(), 6) != Z_OK)
    return platform::Error::withDescription(kMediaErrorDomain, 3, "Cannot compress picture");
  packed.resize(packedSize);

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&out](const char* type, const Bytes& body) {
    put32be(out, static_cast<std::uint32_t>(body.size()));
    std::size_t start = out.size();
    putText(out, type);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type and body but not the length, so start is taken after the length is
    // written.
    put32be(out, static_cast<std::uint32_t>(
                     crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  Bytes header;
  put32be(header, w);
  put32be(header, h);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return writeFile(path, out.data(), out.size());
}

platform::OptionalError StubMediaMaker::makeAnimation(const std::string& path,
                                                      const PictureSpec& spec) {
  // 128-colour frames. Codes stay 8 bits wide because a clear code follows every 100 pixels, so
  // the LZW stream is the pixel bytes themselves with clear codes in between.
  const int w = std::clamp(spec.width, 1, 1024);
  const int h = std::clamp(spec.height, 1, 1024);
  constexpr int kFrames = 4;
  // Pixels take codes 0 to 127, so new table entries start at 130. A run of 100 pixels adds 99 of
  // them, up to 228, short of the 256 that would widen the codes to 9 bits.
  constexpr std::uint8_t kClear = 128, kEnd = 129;
  auto [a, b] = colours(spec.seed);
  Bytes out;
  putText(out, "GIF89a");
  put16le(out, w);
  put16le(out, h);
  out.insert(out.end(), {0xF6, 0, 0});  // global table of 128 colours
  for (int i = 0; i < 128; ++i) {
    Rgb c = mix(a, b, i / 127.0);
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  out.insert(out.end(), {0x21, 0xFF, 0x0B});
  putText(out, "NETSCAPE2.0");
  out.insert(out.end(), {0x03, 0x01, 0x00, 0x00, 0x00});  // loop forever
  for (int f = 0; f < kFrames; ++f) {
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x00});
    put16le(out, 20);  // 0.2 s a frame
    out.insert(out.end(), {0x00, 0x00, 0x2C});
    put16le(out, 0);
    put16le(out, 0);
    put16le(out, w);
    put16le(out, h);
    out.push_back(0);
    out.push_back(7);  // minimum code size
    Bytes codes;
    int sinceClear = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (sinceClear == 0) codes.push_back(kClear);
        // Each frame shifts the gradient by a quarter of the width, and the remainder keeps pixels
        // below the clear code. With w = 20 and h = 10, the last pixel of frame 3 gives (28 + 15)
        // * 127 / 30 = 182, stored as 54.
        codes.push_back(
            static_cast<std::uint8_t>(((x + y + f * w / kFrames) * 127 / (w + h)) % 128));
        if (++sinceClear == 100) sinceClear = 0;
      }
    }
    codes.push_back(kEnd);
    // GIF image data is cut into blocks of at most 255 bytes, each led by its length; the zero
    // byte after the loop ends the list.
    for (std::size_t i = 0; i < codes.size(); i += 255) {
      std::size_t n = std::min<std::size_t>(255, codes.size() - i);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), codes.begin() + i, codes.begin() + i + n);
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return writeFile(path, out.data(), out.size());
}

platform::OptionalError StubMediaMaker::makeClip(const std::string&, const ClipSpec&) {
  return platform::Error::withDescription(kMediaErrorDomain, 1,
                                          "Video clips are not available in this build.");
}

}  // namespace devserver
