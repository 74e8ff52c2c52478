#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

// Makes a video tone: the video of videoPath looped under the audio of audioPath, re-encoded
// small into outputPath. The editor layer, which holds the re-encoder, provides it; the app
// installs it on the media service at launch. The completion runs once on the main queue with
// the error or the written file, and never for a merge that was cancelled.
class ZVVideoToneEncoder {
 public:
  using Completion =
      std::function<void(const platform::OptionalError&, const std::optional<platform::URL>&)>;
  virtual ~ZVVideoToneEncoder() = default;
  virtual void merge(const std::string& audioPath, const std::string& videoPath,
                     const std::string& outputPath, Completion completion) = 0;
  virtual void cancel() = 0;
};

// Runs the video-tone merges of the app through the installed encoder and logs how each ended.
class ZVMediaService {
 public:
  void setEncoder(std::shared_ptr<ZVVideoToneEncoder> encoder) { encoder_ = std::move(encoder); }
  const std::shared_ptr<ZVVideoToneEncoder>& encoder() const { return encoder_; }

  // Without an encoder the completion gets an error (later, on the main queue).
  void mergeAudioAsset(const std::string& audioPath, const std::string& videoPath,
                       const platform::URL& outPathURL, ZVVideoToneEncoder::Completion completion);
  void cancelAudioVideoMerge();

 private:
  std::shared_ptr<ZVVideoToneEncoder> encoder_;
  // Shared with the running merge's completion, which may outlive this object.
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};
