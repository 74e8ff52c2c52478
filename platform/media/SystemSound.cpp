/*
 * Stands in for sound output with timing alone: create decodes the file once to check it, and play
 * sets a run loop timer for its duration, after which the completion runs.
 */
#include "platform/media/SystemSound.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"

namespace platform::media {

namespace {

// The environment is read once, at first use; setSilentSwitchOn overrides it from then on.
std::atomic<bool>& silentSwitch() {
  static std::atomic<bool> on{[] {
    const char* value = std::getenv("ZORVIK_SILENT_SWITCH");
    return value && std::strcmp(value, "1") == 0;
  }()};
  return on;
}

}  // namespace

void SystemSound::setSilentSwitchOn(bool on) { silentSwitch() = on; }
bool SystemSound::silentSwitchOn() { return silentSwitch(); }

Result<std::shared_ptr<SystemSound>> SystemSound::create(const std::string& path) {
  auto asset = Asset::assetWithURL(path);
  if (asset->loadError()) return *asset->loadError();
  auto tracks = asset->tracksWithMediaType(MediaType::Audio);
  if (tracks.empty())
    return mediaError(kMediaErrorFileFormatNotRecognized, path + " holds no sound");
  // Decoding the whole (short) sound proves that it plays.
  auto reader = AudioReader::create(tracks, {});
  if (!reader) return reader.error();
  while (true) {
    auto buffer = reader.value()->nextBuffer();
    if (!buffer) return buffer.error();
    if (!buffer.value()) break;
  }
  std::shared_ptr<SystemSound> sound(new SystemSound());
  sound->duration_ = std::max(0.0, asset->duration().seconds());
  sound->loop_ = &RunLoop::current();
  return sound;
}

SystemSound::~SystemSound() {
  if (timer_) timer_->invalidate();
}

void SystemSound::setCompletion(std::function<void()> completion) {
  completion_ = std::move(completion);
  // The completion runs on the loop of the thread that set it, starting with the next play().
  loop_ = &RunLoop::current();
}

void SystemSound::play() {
  // Playing again cancels the earlier run, whose completion is then not called.
  if (timer_) timer_->invalidate();
  const bool suppressed = userInterfaceSound_ && silentSwitchOn();
  std::weak_ptr<SystemSound> weak = weak_from_this();
  // A silenced sound still completes, just without the wait.
  timer_ = loop_->scheduleTimer(suppressed ? 0.0 : duration_, false, [weak](Timer&) {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first, because the completion may call play() and set a new timer.
    self->timer_.reset();
    if (self->completion_) self->completion_();
  });
}

}  // namespace platform::media
