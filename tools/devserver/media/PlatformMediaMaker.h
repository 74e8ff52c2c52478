#pragma once

#include "tools/devserver/media/StubMediaMaker.h"

namespace devserver {

// Media made with the platform's own layers: ringtones as AAC in an M4A container and clips as
// H.264 MPEG-4 (the media layer), pictures drawn with gradients and shapes and encoded as PNG
// (the graphics layer). Animations come from the stub maker's GIF writer.
class PlatformMediaMaker : public StubMediaMaker {
 public:
  platform::OptionalError makeRingtone(const std::string& path, const ToneSpec& spec) override;
  platform::OptionalError makePicture(const std::string& path, const PictureSpec& spec) override;
  platform::OptionalError makeClip(const std::string& path, const ClipSpec& spec) override;

  static constexpr int kAudioSampleRate = 44100;
  static constexpr int kClipFrameRate = 15;
};

}  // namespace devserver
