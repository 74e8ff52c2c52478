/*
 * Passes a merge on to the installed encoder and keeps a shared flag that is true from the start
 * of a merge until its end or its cancelling.
 */
#include "app/services/ZVMediaService.h"

#include "app/api/ZVError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"

void ZVMediaService::mergeAudioAsset(const std::string& audioPath, const std::string& videoPath,
                                     const platform::URL& outPathURL,
                                     ZVVideoToneEncoder::Completion completion) {
  if (!encoder_) {
    auto error = ZVError::defaultErrorWithDomain("viz.vesk.Zorvik.ZVMediaService");
    // Posted instead of called here, so that the caller's own call has returned before its
    // completion runs, with or without an encoder.
    platform::dispatchMain([completion, error] {
      if (completion) completion(error, std::nullopt);
    });
    return;
  }
  *running_ = true;
  encoder_->merge(
      audioPath, videoPath, outPathURL.path(),
      [running = running_, completion](const platform::OptionalError& error,
                                       const std::optional<platform::URL>& output) {
        *running = false;
        if (error) {
          platform::Log::error("Video export failed with error: " + error->localizedDescription() +
                               " (" + std::to_string(error->code) + ")");
        } else {
          platform::Log::info("Video export succeeded");
        }
        if (completion) completion(error, output);
      });
}

// A cancelled merge gets no completion, so the flag has to be cleared here; a second cancel then
// returns before it reaches the encoder.
void ZVMediaService::cancelAudioVideoMerge() {
  if (!*running_ || !encoder_) return;
  *running_ = false;
  encoder_->cancel();
  platform::Log::info("Video export cancelled");
}
