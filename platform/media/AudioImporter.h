#pragma once

#include <functional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

namespace platform::media {

// Copies a song's audio out of the library into a file of the app: the compressed audio is
// copied as it is into an MPEG-4 audio file (AAC and ALAC with the M4A brand, MP3 in a plain
// MPEG-4 file); audio that MPEG-4 cannot carry as it is (PCM, ...) is encoded to AAC. Title,
// artist and album come along. The destination is replaced only once the copy is complete.
class AudioImporter {
 public:
  // Synchronous; run it off the main queue.
  static OptionalError importAudio(const std::string& sourcePath,
                                   const std::string& destinationPath);
  // Runs the copy on a global queue and calls the completion on `queue` (a global queue when
  // null).
  static void importAsset(std::string sourcePath, std::string destinationPath,
                          std::function<void(OptionalError)> completion, QueuePtr queue = nullptr);
};

}  // namespace platform::media
