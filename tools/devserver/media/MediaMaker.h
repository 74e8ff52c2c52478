#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace devserver {

// A short melody: `seconds` long, its notes picked from `seed`.
struct ToneSpec {
  double seconds = 5;
  std::uint32_t seed = 0;
};

// A picture of `width` x `height` whose colours come from `seed`.
struct PictureSpec {
  int width = 64;
  int height = 64;
  std::uint32_t seed = 0;
};

// A short looping clip.
struct ClipSpec {
  int width = 200;
  int height = 200;
  double seconds = 2;
  std::uint32_t seed = 0;
};

// Makes the catalogue's media files on demand. Each call writes one complete file at `path`
// (the caller gives a temporary name and renames it afterwards) or answers an error. May be
// called from several server threads at once.
class MediaMaker {
 public:
  virtual ~MediaMaker() = default;
  // Ringtone audio (served as ".m4r").
  virtual platform::OptionalError makeRingtone(const std::string& path, const ToneSpec& spec) = 0;
  // A still picture (served as ".png").
  virtual platform::OptionalError makePicture(const std::string& path, const PictureSpec& spec) = 0;
  // An animated picture (served as ".gif").
  virtual platform::OptionalError makeAnimation(const std::string& path,
                                                const PictureSpec& spec) = 0;
  // A video clip (served as ".mp4").
  virtual platform::OptionalError makeClip(const std::string& path, const ClipSpec& spec) = 0;

  // The best maker this build has.
  static std::shared_ptr<MediaMaker> makeDefault();
};

}  // namespace devserver
