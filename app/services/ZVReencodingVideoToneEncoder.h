#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/services/ZVMediaService.h"

class ZVReencodeExportSession;

// The media service's default encoder: the clip's video looped under the song's audio and
// re-encoded into a small H.264/AAC MPEG-4 file by the editor's re-encoding export session.
// Used on the main thread; the export itself runs on the session's own queue. One merge is
// tracked at a time: a new merge replaces the reference to the one before, which still ends.
class ZVReencodingVideoToneEncoder : public ZVVideoToneEncoder {
 public:
  void merge(const std::string& audioPath, const std::string& videoPath,
             const std::string& outputPath, Completion completion) override;
  // Stops the running export; its completion is never called and its partial file removed.
  void cancel() override;

 private:
  std::shared_ptr<ZVReencodeExportSession> session_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};
