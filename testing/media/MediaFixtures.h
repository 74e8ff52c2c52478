#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

namespace zvtest {

// Media files made at test time with the codec libraries, independently of platform/media, so
// the code under test reads files it did not write. Every maker throws std::runtime_error when
// the file cannot be made.

enum class Waveform { Sine, Silence, Square };  // Square swings between full-scale extremes
enum class AudioContainer { WAV, MP3, M4A };    // PCM, MPEG layer 3, AAC in MPEG-4

struct AudioFixture {
  double seconds = 1.0;
  int sampleRate = 44100;
  int channels = 2;
  Waveform waveform = Waveform::Sine;
  double frequency = 440.0;
  double amplitude = 0.5;  // of full scale (Sine only)
  AudioContainer container = AudioContainer::M4A;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<platform::Data> artwork;  // PNG or JPEG bytes, stored as cover art
};

// Writes an audio file at path.
void makeAudioFile(const std::filesystem::path& path, const AudioFixture& spec);

// Frame i of a clip is a flat grey of level frameLevel(i), so readers can tell frames apart.
int frameLevel(int index);

struct VideoFixture {
  double seconds = 2.0;
  int width = 64;
  int height = 48;
  int framesPerSecond = 10;
  bool withAudio = false;  // a 440 Hz AAC track of the same length
  int rotation = 0;        // degrees clockwise the picture is to be shown turned (MPEG-4 only)
};

// An H.264 clip in an MPEG-4 file.
void makeVideoClip(const std::filesystem::path& path, const VideoFixture& spec);
// An animated GIF with a grey palette.
void makeGif(const std::filesystem::path& path, const VideoFixture& spec);

// A picture of one colour (0xRRGGBB), PNG or JPEG encoded.
platform::Data makePNG(int width, int height, std::uint32_t rgb);
platform::Data makeJPEG(int width, int height, std::uint32_t rgb);

}  // namespace zvtest
