#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVGiff.h"
#include "app/services/ZVEntityService.h"
#include "platform/app/CacheFolder.h"
#include "platform/foundation/URL.h"

class GifServerTransport;
class ZVFileManagerService;
namespace platform::net {
class URLSessionDownloadTask;
}

// Finds animated GIFs through the GIF search service and downloads a GIF's video into the GIF
// temp folder, where it is kept by the GIF's id. No store and no list notification. Used on the
// main thread; handlers run on the main queue, later.
class ZVGiffEntityService : public ZVEntityService {
 public:
  using Giffs = std::vector<ZVGiffPtr>;
  using ListHandler =
      std::function<void(const std::optional<Giffs>&, const platform::OptionalError&)>;
  using VideoCompletion =
      std::function<void(const std::optional<platform::URL>&, const platform::OptionalError&)>;

  static std::shared_ptr<ZVGiffEntityService> create();
  ~ZVGiffEntityService() override;

  std::string className() const override { return "ZVGiffEntityService"; }
  // The GIF search client, made on first use.
  std::shared_ptr<GifServerTransport> client();
  const std::shared_ptr<ZVFileManagerService>& fileManagerService() const {
    return fileManagerService_;
  }
  void setFileManagerService(std::shared_ptr<ZVFileManagerService> service) {
    fileManagerService_ = std::move(service);
  }

  // Nothing happens without a handler.
  void obtainTrendingGiffsWithRequestHandler(ListHandler handler);
  void searchGiffByQuery(const std::optional<std::string>& query, ListHandler handler);
  // The GIF's video file: at once when already downloaded, else after the download. A GIF whose
  // id cannot stand as a file name, or that has no video link, fails with an error. The videos
  // downloaded are held to cachedVideoFolder()'s budget; those written longest ago go first.
  void loadVideoForGiff(const ZVGiffPtr& giff, VideoCompletion completion);
  // The videos downloaded, one count for the process: room for Limits::current().diskCaches'
  // videoClips of the longest clips a download takes (ZVServiceSettings::maximumGifClipBytes()),
  // or its videoEntries videos.
  static platform::CacheFolder& cachedVideoFolder();
  // Where the GIF's video tone is kept (nullopt for an id that cannot be a file name).
  std::optional<platform::URL> getPathForVideoToneByGiff(const ZVGiffPtr& giff) const;
  bool videoToneExistForGiff(const ZVGiffPtr& giff) const;
  void cancelDownloadTask();

 private:
  ZVGiffEntityService() = default;
  // "<id>.mp4" when the id can stand as a file name.
  static std::optional<std::string> fileNameFor(const ZVGiffPtr& giff);
  void list(bool trending, const std::optional<std::string>& query, ListHandler handler);

  std::shared_ptr<ZVFileManagerService> fileManagerService_;
  std::weak_ptr<platform::net::URLSessionDownloadTask> giffDownloadTask_;
};
