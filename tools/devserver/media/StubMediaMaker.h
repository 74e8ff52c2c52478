#pragma once

#include <vector>

#include "tools/devserver/media/MediaMaker.h"

namespace devserver {

// Writes media by hand, without codecs: ringtones as 16-bit PCM WAV, pictures as PNG, animations
// as GIF. It cannot make video clips and answers an error for them.
class StubMediaMaker : public MediaMaker {
 public:
  platform::OptionalError makeRingtone(const std::string& path, const ToneSpec& spec) override;
  platform::OptionalError makePicture(const std::string& path, const PictureSpec& spec) override;
  platform::OptionalError makeAnimation(const std::string& path, const PictureSpec& spec) override;
  platform::OptionalError makeClip(const std::string& path, const ClipSpec& spec) override;

  static constexpr int kSampleRate = 22050;

 protected:
  // The melody of a ringtone as 16-bit mono samples.
  static std::vector<std::int16_t> melody(const ToneSpec& spec, int sampleRate);
  static platform::OptionalError writeFile(const std::string& path, const void* bytes,
                                           std::size_t size);
};

}  // namespace devserver
