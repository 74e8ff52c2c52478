#include "app/sharing/ZVAppServiceNeighbours.h"

#include "app/sharing/MessangerShareManager.h"
#include "app/tracking/ParseUtil.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace {

// The services answer on the main queue already; a call from elsewhere is moved there, since the
// tracker and the share manager work on the main thread only.
void onMain(std::function<void()> work) {
  if (platform::RunLoop::isMainThread()) {
    work();
  } else {
    platform::DispatchQueue::main()->async(std::move(work));
  }
}

}  // namespace

void ZVAppServiceNeighbours::addEmail(const std::optional<std::string>& email) {
  onMain([email] { ParseUtil::addEmail(email); });
}

void ZVAppServiceNeighbours::setDeviceToken(const std::optional<std::string>& token) {
  onMain([token] { ParseUtil::setDeviceToken(token); });
}

void ZVAppServiceNeighbours::trackUploadingRingtoneFailWithReason(
    const std::optional<std::string>& reason) {
  onMain([reason] { ZVAppTracker::trackUploadingRingtoneFailWithReason(reason); });
}

void ZVAppServiceNeighbours::shareAudio(const platform::Data& audio, const std::string& metaData) {
  onMain([audio, metaData] { MessangerShareManager::shareAudio(audio, metaData); });
}

void ZVAppServiceNeighbours::install() {
  ZVServiceNeighbours::setCurrent(std::make_shared<ZVAppServiceNeighbours>());
}
