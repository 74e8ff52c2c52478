/*
 * Fetches lists of GIFs and turns a single GIF into a local video file. Trending and search
 * requests share one reply handler, which tells a failed request, a refused list, an unreadable
 * list and a parsed one apart. A video is answered from the temporary folder when its file is
 * there; otherwise it is downloaded, checked and counted against a disk budget.
 */
#include "app/services/ZVGiffEntityService.h"

#include "app/api/GifServerTransport.h"
#include "app/api/ZVServiceSettings.h"
#include "app/model/ZVParser.h"
#include "app/services/ZVExpectedDownload.h"
#include "app/services/ZVFileManagerService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "platform/net/URLSessionTask.h"
#include "platform/store/JsonAdapter.h"

using platform::OptionalError;
using platform::Value;

std::shared_ptr<ZVGiffEntityService> ZVGiffEntityService::create() {
  return std::shared_ptr<ZVGiffEntityService>(new ZVGiffEntityService);
}

ZVGiffEntityService::~ZVGiffEntityService() = default;

// A missing transport, or one of another class, is replaced at first use; a GifServerTransport set
// beforehand is kept.
std::shared_ptr<GifServerTransport> ZVGiffEntityService::client() {
  auto gif = std::dynamic_pointer_cast<GifServerTransport>(transport());
  if (!gif) {
    gif = std::make_shared<GifServerTransport>();
    setTransport(gif);
  }
  return gif;
}

void ZVGiffEntityService::obtainTrendingGiffsWithRequestHandler(ListHandler handler) {
  list(true, std::nullopt, std::move(handler));
}

void ZVGiffEntityService::searchGiffByQuery(const std::optional<std::string>& query,
                                            ListHandler handler) {
  list(false, query, std::move(handler));
}

void ZVGiffEntityService::list(bool trending, const std::optional<std::string>& query,
                               ListHandler handler) {
  if (!handler) return;
  // Captures the handler and the domain but not the service, so a late reply can be answered after
  // the service has gone.
  auto answer = [handler, domain = errorDomain()](const std::optional<Value>& reply,
                                                  const OptionalError& error) {
    // A missing reply without an error is given the default error, because neither list nor error
    // is the answer for a list that cannot be read.
    if (error || !reply) return handler(std::nullopt, error ? error : ZVError::defaultError());
    // A list over the item limit fails the request, saying so; any other list that cannot be
    // read answers none, but one with an identifier or address past the text limit.
    if (const Value& data = reply->valueForKeyPath("data");
        data.isList() && data.size() > ZVParser::listLimits().items) {
      // Tested before any model is made, and the list is refused whole rather than cut: with a
      // limit of 100, 100 items are parsed and 101 fail the request.
      return handler(std::nullopt,
                     platform::Error::withDescription(
                         domain, ZVError::kCode,
                         "the server's list of " + std::to_string(data.size()) +
                             " GIFs was refused: it is over the limit of " +
                             std::to_string(ZVParser::listLimits().items) + " items"));
    }
    const auto& cls = ZVGiff::modelClassInfo();
    // An empty result carries no reason, so after a failure the same list is mapped again below
    // just to learn the error code.
    auto models = ZVParser::parseEntitiesFromJSON(*reply, "data", false, &cls);
    if (models) return handler(modelsOf<ZVGiff>(*models), std::nullopt);
    // One with an identifier or address past the text limit fails it, saying so.
    auto mapped = platform::store::JsonAdapter::modelsOfClass(cls, reply->valueForKeyPath("data"));
    if (mapped || mapped.error().code != platform::store::kJsonAdapterTextTooLong)
      return handler(std::nullopt, std::nullopt);
    handler(std::nullopt, platform::Error::withDescription(
                              domain, ZVError::kCode,
                              "a GIF was refused: " + mapped.error().localizedDescription()));
  };
  if (trending) {
    client()->obtainTrendingWithRequestHandler(answer);
  } else {
    client()->obtainByQuery(query, answer);
  }
}

platform::CacheFolder& ZVGiffEntityService::cachedVideoFolder() {
  // Never destroyed: a download may be counted while the process exits.
  static auto* folder = new platform::CacheFolder([] {
    // The byte budget is a number of clips times the largest clip allowed: 20 clips of at most 5
    // MB would give 100 MB. The number of entries is limited separately.
    const platform::Limits::DiskCaches caches = platform::Limits::current().diskCaches;
    return platform::CacheFolder::Budget{
        caches.videoClips * ZVServiceSettings::maximumGifClipBytes(), caches.videoEntries};
  });
  return *folder;
}

// An identifier "abc" gives "abc.mp4"; one such as "a/b" gives nullopt, so it cannot lead out of
// the folder the name is joined to.
std::optional<std::string> ZVGiffEntityService::fileNameFor(const ZVGiffPtr& giff) {
  if (!giff || !giff->item_id()) return std::nullopt;
  std::string name = *giff->item_id() + ".mp4";
  if (!platform::Sandbox::isSafeFileName(name)) return std::nullopt;
  return name;
}

// Callers must be ready for two timings: a missing name, folder or video address is reported later
// on the main queue, while a file already present completes before this returns.
void ZVGiffEntityService::loadVideoForGiff(const ZVGiffPtr& giff, VideoCompletion completion) {
  if (!completion) return;
  auto name = fileNameFor(giff);
  auto folder = fileManagerService_ ? fileManagerService_->pathToGiffTempFolder() : std::nullopt;
  if (!name || !folder || !giff->videoPath()) {
    auto error = ZVError::defaultErrorWithDomain(errorDomain());
    platform::dispatchMain([completion, error] { completion(std::nullopt, error); });
    return;
  }
  std::string path = *folder + "/" + *name;
  auto url = platform::URL::fileURLWithPath(path);
  if (fileManagerService_->fileExistAtPath(path)) return completion(url, std::nullopt);
  // fileExistAtPath also answers false when the lookup itself fails, so an entry may still be
  // there; it is removed before the download uses the path.
  fileManagerService_->removeFileAtPath(path);
  giffDownloadTask_ = client()->downloadWithURLString(
      giff->videoPath(), path,
      [completion, folder = *folder, name = *name](const OptionalError& error,
                                                   const std::optional<platform::URL>& file) {
        // Only a successful download counts towards the budget. The folder object is static, so
        // this does not need the service to be alive.
        if (!error) cachedVideoFolder().added(folder, name);
        completion(error ? std::nullopt : file, error);
      },
      ZVExpectedDownload::gifClip());
}

// Says where the tone belongs, not that it exists. The folder is made if missing, the file is not.
std::optional<platform::URL> ZVGiffEntityService::getPathForVideoToneByGiff(
    const ZVGiffPtr& giff) const {
  auto name = fileNameFor(giff);
  auto folder =
      fileManagerService_ ? fileManagerService_->pathToVideoTonesTempFolder() : std::nullopt;
  if (!name || !folder) return std::nullopt;
  return platform::URL::fileURLWithPath(*folder + "/" + *name);
}

bool ZVGiffEntityService::videoToneExistForGiff(const ZVGiffPtr& giff) const {
  auto url = getPathForVideoToneByGiff(giff);
  // A URL is returned only when fileManagerService_ is set, so testing it first also guards the
  // dereference.
  return url && fileManagerService_->fileExistAtPath(url->path());
}

// Reaches only the download started last, since each new one replaces the stored task. The task is
// held weakly, so there may be nothing left to cancel.
void ZVGiffEntityService::cancelDownloadTask() {
  if (auto task = giffDownloadTask_.lock()) task->cancel();
}
