/*
 * Composes the two input files, starts an export session on the result and brings its outcome back
 * to the main queue. Each merge has its own cancelled flag, shared with its handler, so cancelling
 * one merge cannot silence the next.
 */
#include "app/services/ZVReencodingVideoToneEncoder.h"

#include "app/api/ZVError.h"
#include "app/editor/VideoTone.h"
#include "app/editor/ZVReencodeExportSession.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/Asset.h"

namespace media = platform::media;

void ZVReencodingVideoToneEncoder::merge(const std::string& audioPath, const std::string& videoPath,
                                         const std::string& outputPath, Completion completion) {
  auto audio = media::Asset::assetWithURL(audioPath);
  auto video = media::Asset::assetWithURL(videoPath);
  auto composition = VideoTone::compositionFromAudioAsset(*audio, *video);
  if (!composition) {
    platform::dispatchMain([completion, error = composition.error()] {
      if (completion) completion(error, std::nullopt);
    });
    return;
  }
  auto session = VideoTone::exportSession(composition.value(), outputPath);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  session_ = session;
  cancelled_ = cancelled;
  // The handler holds the session until the export has ended; the session drops the handler then.
  session->exportAsynchronouslyWithCompletionHandler([session, cancelled, completion] {
    // Read before the hop to the main queue, so the posted block carries copies and need not hold
    // the session.
    const auto status = session->status();
    auto error = session->error();
    const std::string output = session->outputURL();
    platform::dispatchMain([cancelled, completion, status, error, output] {
      // The status alone is not enough: an export may have completed just before cancel() ran, and
      // then only the flag keeps its posted answer from being delivered.
      if (*cancelled || status == media::ExportStatus::Cancelled || !completion) return;
      if (status == media::ExportStatus::Completed)
        return completion(std::nullopt, platform::URL::fileURLWithPath(output));
      completion(error ? error : ZVError::defaultError(), std::nullopt);
    });
  });
}

void ZVReencodingVideoToneEncoder::cancel() {
  if (!session_) return;
  *cancelled_ = true;
  session_->cancelExport();
  // Drops this object's references only; the handler keeps its own to the session and the flag
  // until the export has ended.
  session_.reset();
  cancelled_.reset();
}
