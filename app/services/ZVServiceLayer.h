#pragma once

#include <functional>
#include <memory>

#include "app/model/ZVGiff.h"
#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

class ZVAppConfig;
class ZVAuthService;
class ZVFileManagerService;
class ZVGiffEntityService;
class ZVMediaService;
class ZVRingtoneEntityService;
class ZVRingtonesCollectionEntityService;
class ZVWallpapersCategoryEntityService;
class ZVWallpapersEntityService;
class ZVZorvikAPIv3ServerTransport;

// The app's composition root: the configuration, the auth service, the file service and the
// entity services, built once and wired together. One version-3 client serves the ringtone,
// collection, wallpaper-category and wallpaper services, so a credential set on it reaches all
// four. Used on the main thread.
class ZVServiceLayer {
 public:
  // The process's one instance, made on first use (thread-safe).
  static std::shared_ptr<ZVServiceLayer> sharedService();
  // Makes `layer` the shared instance; null makes a fresh one at the next use. The app's host
  // gives each run on an app home its own layer.
  static void setSharedService(std::shared_ptr<ZVServiceLayer> layer);
  // A separate graph over the configured server (tests and tools).
  static std::shared_ptr<ZVServiceLayer> create();
  ~ZVServiceLayer();
  ZVServiceLayer(const ZVServiceLayer&) = delete;
  ZVServiceLayer& operator=(const ZVServiceLayer&) = delete;

  const std::shared_ptr<ZVAppConfig>& applicationConfig() const { return applicationConfig_; }
  const std::shared_ptr<ZVAuthService>& authService() const { return authService_; }
  const std::shared_ptr<ZVFileManagerService>& fileManagerService() const {
    return fileManagerService_;
  }
  const std::shared_ptr<ZVRingtoneEntityService>& ringtoneEntityService() const {
    return ringtoneEntityService_;
  }
  const std::shared_ptr<ZVMediaService>& mediaService() const { return mediaService_; }
  const std::shared_ptr<ZVGiffEntityService>& giffEntityService() const {
    return giffEntityService_;
  }
  const std::shared_ptr<ZVRingtonesCollectionEntityService>& ringtonesCollectionEntityService()
      const {
    return ringtonesCollectionEntityService_;
  }
  const std::shared_ptr<ZVWallpapersCategoryEntityService>& wallpapersCategoryEntityService()
      const {
    return wallpapersCategoryEntityService_;
  }
  const std::shared_ptr<ZVWallpapersEntityService>& wallpapersEntityService() const {
    return wallpapersEntityService_;
  }
  // The shared version-3 client.
  const std::shared_ptr<ZVZorvikAPIv3ServerTransport>& transport() const { return transport_; }

  // Signs the device in; on success copies the credential into the client and hands the
  // e-mail and device token to the push installation. The ringtone service's uploads wait
  // from the start until a sign-in succeeds. The completion is called once with the auth
  // service's error (nullopt on success).
  void authorizeAtLaunch(platform::Completion<const platform::OptionalError&> completion);
  // The client takes the auth service's current credential (after every sign-in) and uploads
  // that waited for it go.
  void authCredentialUpdated();

  using VideoToneHandler =
      std::function<void(const std::optional<platform::URL>&, const platform::OptionalError&)>;
  // The GIF's video tone with the ringtone's audio: the one made earlier for this GIF, else
  // made now (the GIF's video downloaded, merged under the local or cached audio) and the pair
  // reported to the catalogue server. A ringtone without an audio file gives the default
  // error; a cancelled download gives (nullopt, nullopt); a cancelled merge never answers.
  void getVideoToneFromRingtone(const ZVZorvikRingtonePtr& ringtone, const ZVGiffPtr& giff,
                                VideoToneHandler requestHandler);
  void cancelClipMaking();

 private:
  ZVServiceLayer();

  std::shared_ptr<ZVAppConfig> applicationConfig_;
  std::shared_ptr<ZVAuthService> authService_;
  std::shared_ptr<ZVMediaService> mediaService_;
  std::shared_ptr<ZVFileManagerService> fileManagerService_;
  std::shared_ptr<ZVRingtoneEntityService> ringtoneEntityService_;
  std::shared_ptr<ZVZorvikAPIv3ServerTransport> transport_;
  std::shared_ptr<ZVRingtonesCollectionEntityService> ringtonesCollectionEntityService_;
  std::shared_ptr<ZVGiffEntityService> giffEntityService_;
  std::shared_ptr<ZVWallpapersCategoryEntityService> wallpapersCategoryEntityService_;
  std::shared_ptr<ZVWallpapersEntityService> wallpapersEntityService_;
};
