/*
 * Builds the services in dependency order, wires them together, and runs the two flows that span
 * several of them: the launch sign-in and the making of a video tone. Each flow is a chain of
 * callbacks that hold the services weakly, so a pending request does not keep a discarded layer's
 * services alive. The credential is copied from the auth service into the client, so it has to be
 * handed over again after it changes. Only the shared instance is guarded by a lock.
 */
#include "app/services/ZVServiceLayer.h"

#include <mutex>

#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/api/ZVError.h"
#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/services/ZVFileManagerService.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/services/ZVMediaService.h"
#include "app/services/ZVReencodingVideoToneEncoder.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceNeighbours.h"
#include "app/services/ZVWallpapersCategoryEntityService.h"
#include "app/services/ZVWallpapersEntityService.h"

namespace {

// A function-local static is built on first use, so the lock works even when called while statics
// of other source files are still being initialised.
std::mutex& sharedLock() {
  // Guards the shared layer.
  static std::mutex lock;
  return lock;
}

std::shared_ptr<ZVServiceLayer>& sharedSlot() {
  static std::shared_ptr<ZVServiceLayer> shared;
  return shared;
}

}  // namespace

// create() runs with the lock held, so two first callers cannot build two layers. The constructor
// must therefore not call sharedService(): std::mutex is not recursive.
std::shared_ptr<ZVServiceLayer> ZVServiceLayer::sharedService() {
  std::lock_guard<std::mutex> guard(sharedLock());
  auto& shared = sharedSlot();
  if (!shared) shared = create();
  return shared;
}

void ZVServiceLayer::setSharedService(std::shared_ptr<ZVServiceLayer> layer) {
  std::lock_guard<std::mutex> guard(sharedLock());
  // If the slot held the last reference, the replaced layer is destroyed here, under the lock, so
  // its destruction must not reach for the shared layer either.
  sharedSlot() = std::move(layer);
}

std::shared_ptr<ZVServiceLayer> ZVServiceLayer::create() {
  // Uses new because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<ZVServiceLayer>(new ZVServiceLayer);
}

ZVServiceLayer::ZVServiceLayer() {
  applicationConfig_ = std::make_shared<ZVAppConfig>();
  // The auth service and the version-3 client get the same base URL.
  auto baseURL = applicationConfig_->choosenDebugURL();
  authService_ = ZVAuthService::create(baseURL);
  mediaService_ = std::make_shared<ZVMediaService>();
  mediaService_->setEncoder(std::make_shared<ZVReencodingVideoToneEncoder>());
  fileManagerService_ = std::make_shared<ZVFileManagerService>();
  // Downloads and exports of a run that was killed leave partial files; old ones are cleared out
  // on a worker.
  fileManagerService_->removeStalePartialFilesWhenDue();

  ringtoneEntityService_ = ZVRingtoneEntityService::create();
  ringtoneEntityService_->setFileManagerService(fileManagerService_);
  transport_ = std::make_shared<ZVZorvikAPIv3ServerTransport>(baseURL);
  transport_->setAuthService(authService_);
  // Dereferences authService_, transport_ and ringtoneEntityService_, so all three must exist by
  // now. Running it before the ringtone service receives the client means that service never sees
  // the client without the current credential.
  authCredentialUpdated();
  ringtoneEntityService_->setTransport(transport_);

  ringtonesCollectionEntityService_ =
      ZVRingtonesCollectionEntityService::initWithTransport(transport_);
  // Both services work on one ringtone cache, so members saved with a collection can be found
  // through the ringtone service.
  ringtonesCollectionEntityService_->setRingtoneCache(ringtoneEntityService_->cache());

  giffEntityService_ = ZVGiffEntityService::create();
  giffEntityService_->setFileManagerService(fileManagerService_);

  wallpapersCategoryEntityService_ = ZVWallpapersCategoryEntityService::create();
  wallpapersCategoryEntityService_->setTransport(transport_);
  wallpapersEntityService_ = ZVWallpapersEntityService::create();
  wallpapersEntityService_->setTransport(transport_);
}

ZVServiceLayer::~ZVServiceLayer() = default;

void ZVServiceLayer::authorizeAtLaunch(
    platform::Completion<const platform::OptionalError&> completion) {
  std::weak_ptr<ZVAuthService> auth = authService_;
  // The layer lives for the process; a test's layer may go first, so hold the client weakly.
  std::weak_ptr<ZVZorvikAPIv3ServerTransport> client = transport_;
  std::weak_ptr<ZVRingtoneEntityService> ringtones = ringtoneEntityService_;
  // A list read during the sign-in leaves its uploads until the device is signed in: sent
  // unsigned they would be refused.
  ringtoneEntityService_->setUploadsHeld(true);
  // The hold has to be set before this call. Set afterwards, it could undo the release made by a
  // sign-in that answers at once, and the uploads would stay held.
  authService_->authorizeAtLaunch(
      [auth, client, ringtones,
       completion = std::move(completion).share()](const platform::OptionalError& error) {
        auto service = auth.lock();
        // Skipped on an error or when the auth service is gone: the client keeps the credential it
        // had, and uploads stay held until a later sign-in succeeds or authCredentialUpdated()
        // runs.
        if (!error && service) {
          auto info = service->userInfo();
          if (auto api = client.lock())
            api->setCredential(info->credential(), info->credentialOrigin());
          auto neighbours = ZVServiceNeighbours::current();
          neighbours->addEmail(info->userEmail());
          neighbours->setDeviceToken(info->deviceToken());
          // Comes after setCredential(), so that uploads released here find the new credential on
          // the client.
          if (auto list = ringtones.lock()) list->setUploadsHeld(false);
        }
        if (completion) completion(error);
      });
}

void ZVServiceLayer::authCredentialUpdated() {
  auto info = authService_->userInfo();
  transport_->setCredential(info->credential(), info->credentialOrigin());
  ringtoneEntityService_->setUploadsHeld(false);
}

void ZVServiceLayer::getVideoToneFromRingtone(const ZVZorvikRingtonePtr& ringtone,
                                              const ZVGiffPtr& giff,
                                              VideoToneHandler requestHandler) {
  if (!requestHandler) return;
  auto tone = giffEntityService_->getPathForVideoToneByGiff(giff);
  // Checked before the ringtone's audio is looked up, so a finished tone is returned even when the
  // ringtone has no audio file.
  if (tone && giffEntityService_->videoToneExistForGiff(giff))
    return requestHandler(tone, std::nullopt);
  auto audio = ringtoneEntityService_->pathToRingtoneAudioByRingtone(ringtone);
  if (!audio || !tone) return requestHandler(std::nullopt, ZVError::defaultError());
  std::weak_ptr<ZVMediaService> media = mediaService_;
  std::weak_ptr<ZVZorvikAPIv3ServerTransport> client = transport_;
  giffEntityService_->loadVideoForGiff(
      giff, [media, client, ringtone, giff, audio, tone, requestHandler](
                const std::optional<platform::URL>& video, const platform::OptionalError& error) {
        auto mediaService = media.lock();
        if (!video || !mediaService) {
          // Both arguments empty means cancelled, so a handler must not take a missing error for
          // success without checking the URL.
          if (error && error->code == platform::kURLErrorCancelled)
            return requestHandler(std::nullopt, std::nullopt);
          // Also reached when the video arrived but the media service is gone. There is no error
          // then, so the default one is put in its place.
          return requestHandler(std::nullopt, error ? error : ZVError::defaultError());
        }
        mediaService->mergeAudioAsset(
            *audio, video->path(), *tone,
            [client, ringtone, giff, requestHandler](const platform::OptionalError& error,
                                                     const std::optional<platform::URL>& output) {
              if (error || !output) {
                return requestHandler(std::nullopt, error ? error : ZVError::defaultError());
              }
              // The report's outcome is not awaited, and the handler gets its file even if the
              // client is gone. A ringtone without an item_id is still reported, with an empty
              // ringtone id.
              if (auto api = client.lock()) {
                std::optional<std::string> ringtoneID;
                if (ringtone->item_id()) ringtoneID = std::to_string(*ringtone->item_id());
                api->postRingtoneID(ringtoneID, giff->item_id());
              }
              requestHandler(output, std::nullopt);
            });
      });
}

void ZVServiceLayer::cancelClipMaking() {
  // Clip making may be in its download or its merge stage, so both are cancelled.
  mediaService_->cancelAudioVideoMerge();
  giffEntityService_->cancelDownloadTask();
}
