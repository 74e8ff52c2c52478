#include "tagmanager/container/TAGResourceStorageImpl.h"

#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "tagmanager/container/TAGAsyncUtil.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGSerialization.h"

namespace {

constexpr const char* kIllegalArgumentException = "IllegalArgumentException";

// The whole bundle file of the id and type, or nothing (after the warning) when it is absent.
std::optional<platform::Data> bundleFile(const std::string& containerId, std::string_view type,
                                         const std::string& missingWarning) {
  auto path = platform::Bundle::mainBundle()->pathForResource(containerId, type);
  if (!path) {
    TAGLog::warning(missingWarning);
    return std::nullopt;
  }
  auto data = platform::FileIO::read(*path, platform::Limits::current().files.bundleFileBytes);
  if (!data) {
    TAGLog::warning("Cannot read resource file '" + *path + "'.");
    return std::nullopt;
  }
  return std::move(*data);
}

// The dictionary of constants as an expanded resource; a document that is not one counts as a
// missing file.
TAGExpandedResourcePtr expandedFromDocument(const platform::Value& document,
                                            const std::string& fileName) {
  if (!document.isMap()) {
    TAGLog::warning("Resource file '" + fileName + "' does not hold a dictionary.");
    return nullptr;
  }
  try {
    return TAGSerialization::expandedResourceFromDeserializedObject(
        TAGObject::fromPlatformValue(document));
  } catch (const platform::Exception& e) {
    TAGLog::warning("Resource file '" + fileName + "' cannot be used: " + e.reason());
    return nullptr;
  }
}

// The dictionary of constants in the bundle file "<id>.<type>", read by the parser; nothing
// (logged) when the file is absent, does not parse or holds no dictionary.
TAGExpandedResourcePtr expandedFromBundleFile(
    const std::string& containerId, const std::string& type,
    const std::function<platform::Result<platform::Value>(const platform::Data&)>& parse) {
  const std::string fileName = containerId + "." + type;
  auto data = bundleFile(containerId, type, "Cannot find resource file '" + fileName + "'.");
  if (!data) return nullptr;
  TAGLog::verbose("loading default container from " + fileName);
  auto document = parse(*data);
  if (!document) {
    TAGLog::warning("Resource file '" + fileName +
                    "' could not be read: " + document.error().localizedDescription());
    return nullptr;
  }
  return expandedFromDocument(*document, fileName);
}

// The saved copy in the file, read as every launch reads it: only a regular file of the app's
// of the size a saved copy may have (a second name of it from a backup reads as the file), then a
// message with its required fields. What is not the app's in its place (a link, a FIFO, another
// user's file) stays and is said; a copy of the app's that does not decode is kept aside in place
// of an older one, and said. Errors describe themselves as the log says them.
// `digest` gets the digest of the bytes read.
platform::Result<TAGPResourceWithMetadata> readSavedCopy(const std::string& path,
                                                         std::optional<platform::Data>& digest) {
  TAGPResourceWithMetadata saved;
  std::string why;
  auto data = platform::FileIO::readReplacedFile(
      path, TAGResourceStorage::maximumSavedBytes(), "the tag manager's saved container",
      [&](const platform::Data& bytes) {
        digest = platform::Digest::sha256(bytes.view());
        auto parsed = TAGPBMessage::parseFromData<TAGPResourceWithMetadata>(bytes);
        if (!parsed) {
          why = "Resource from disk could not be decoded: " + parsed.error().localizedDescription();
          return false;
        }
        if (!parsed->IsInitialized()) {
          why = "Resource from disk not initialized.";
          return false;
        }
        saved = std::move(*parsed);
        return true;
      });
  if (!data) {
    if (platform::HomeRefusal::isRefusal(data.error()))
      platform::HomeRefusal::say(data.error().localizedDescription());
    return data.error();
  }
  if (*data) return saved;
  if (why.empty()) return platform::Error::withDescription(platform::kPOSIXErrorDomain, ENOENT,
                                                           "Resource not on disk");
  return platform::Error::withDescription(TAGPBMessage::kErrorDomain,
                                          TAGPBMessage::kParseErrorCode, why);
}

// Sets the saved copy aside in place of an older one, saying so: no launch installs it again,
// and the next save takes its place.
void setAside(const std::string& path, const std::string& why) {
  auto aside = platform::FileIO::keepAsideReplacingOlder(path);
  platform::HomeRefusal::say(
      "the tag manager's saved container " + path + " is not installed: " + why + "; " +
      (aside ? "it is kept as " + *aside + ", and the next container fetched takes its place"
             : "it could not be kept aside (" + aside.error().localizedDescription() + ")"));
}

std::mutex& savingMutex() {
  // Serialises saves: each writes, reads back and renames one file beside the saved copy.
  static std::mutex mutex;
  return mutex;
}

// A save asked for and not yet written.
struct PendingSave {
  std::shared_ptr<TAGResourceStorageImpl> storage;
  TAGPResourceWithMetadata resource;
  std::function<void(bool)> resultBlock;
};

std::mutex& pendingMutex() {
  // Guards pendingSaves().
  static std::mutex mutex;
  return mutex;
}

std::deque<PendingSave>& pendingSaves() {
  static std::deque<PendingSave> saves;
  return saves;
}

}  // namespace

void TAGResourceStorageImpl::setLoadCallback(std::shared_ptr<LoadCallback> callback) {
  std::lock_guard lock(mutex_);
  loadCallback_ = std::move(callback);
}

std::shared_ptr<TAGResourceStorage::LoadCallback> TAGResourceStorageImpl::loadCallback() const {
  std::lock_guard lock(mutex_);
  return loadCallback_;
}

// Saved copy

void TAGResourceStorageImpl::loadResourceFromDiskInBackground() {
  auto self = shared_from_this();
  TAGAsyncUtil::invokeAsync<TAGTypeOrFailure>([self] { return self->loadResourceFromDisk(); },
                                              [self](TAGTypeOrFailure result) {
                                                auto callback = self->loadCallback();
                                                if (!callback) return;
                                                if (result.type) {
                                                  callback->onSuccess(std::move(result.type));
                                                } else {
                                                  callback->onFailure(result.failure);
                                                }
                                              });
}

TAGTypeOrFailure TAGResourceStorageImpl::loadResourceFromDisk() {
  if (auto callback = loadCallback()) callback->startLoad();
  if (TAGPreviewManager::instance().isPreviewingContainer(containerId_)) {
    return {nullptr, kTAGLoadFailureNotAvailable};
  }
  std::string path;
  std::string mark;
  try {
    path = resourceFilename();
    mark = installingMarkFilename();
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
    return {nullptr, kTAGLoadFailureIOError};
  }
  std::optional<platform::Data> digest;
  auto saved = readSavedCopy(path, digest);
  // What ended the launch that was installing this copy decides whether it is read again.
  const TAGInstallGuard::Verdict verdict = takeMark(mark, digest);
  {
    std::lock_guard lock(mutex_);
    loadedDigest_ = digest;
    savedEndedLaunches_ = verdict.endedLaunches;
  }
  if (verdict.refused) {
    if (saved) setAside(path, verdict.reason);
    return {nullptr, kTAGLoadFailureIOError};
  }
  if (saved) return {std::make_shared<const TAGPResourceWithMetadata>(std::move(*saved)), 0};
  const platform::Error& error = saved.error();
  if (error.domain == platform::kPOSIXErrorDomain && error.code == ENOENT) {
    TAGLog::debug("Resource not on disk");
    return {nullptr, kTAGLoadFailureNotAvailable};
  }
  // A copy that does not decode was kept aside as it was read, so that no launch reads it again
  // and the next save takes its place; what is not the app's stays, said.
  TAGLog::warning("Resource from disk refused: " + error.localizedDescription());
  return {nullptr, kTAGLoadFailureIOError};
}

void TAGResourceStorageImpl::saveResourceToDiskInBackground(TAGPResourceWithMetadata resource) {
  saveResourceToDiskInBackground(std::move(resource), nullptr);
}

void TAGResourceStorageImpl::saveResourceToDiskInBackground(TAGPResourceWithMetadata resource,
                                                            std::function<void(bool)> resultBlock) {
  {
    std::lock_guard lock(pendingMutex());
    pendingSaves().push_back({shared_from_this(), std::move(resource), std::move(resultBlock)});
  }
  platform::dispatchGlobal(&TAGResourceStorageImpl::writePendingSaves);
}

void TAGResourceStorageImpl::finishPendingSaves() { writePendingSaves(); }

void TAGResourceStorageImpl::writePendingSaves() {
  // Held from taking a save to its end, so that finishPendingSaves() also waits for the one being
  // written.
  std::lock_guard saving(savingMutex());
  for (;;) {
    PendingSave next;
    {
      std::lock_guard lock(pendingMutex());
      if (pendingSaves().empty()) return;
      next = std::move(pendingSaves().front());
      pendingSaves().pop_front();
    }
    bool saved = false;
    try {
      saved = next.storage->writeSavedCopy(next.resource);
    } catch (const std::exception& e) {
      TAGLog::error(std::string("Caught exception: ") + e.what());
      continue;
    }
    if (next.resultBlock) {
      platform::dispatchMain([block = std::move(next.resultBlock), saved] { block(saved); });
    }
  }
}

bool TAGResourceStorageImpl::saveResourceToDisk(const TAGPResourceWithMetadata& resource) {
  std::lock_guard lock(savingMutex());
  return writeSavedCopy(resource);
}

void TAGResourceStorageImpl::setSavedCopyAside() {
  std::lock_guard saving(savingMutex());
  std::optional<platform::Data> loaded;
  {
    std::lock_guard lock(mutex_);
    loaded = loadedDigest_;
  }
  try {
    const std::string path = resourceFilename();
    auto current = platform::FileIO::readRegularFile(path, maximumSavedBytes());
    if (!loaded || !current || platform::Digest::sha256(current->view()) != *loaded) return;
    setAside(path, "it ended the launches that installed it");
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
  }
}

namespace {

// The mark in the file, when there is one that decodes.
std::optional<TAGInstallGuard::Mark> readMark(const std::string& path) {
  auto bytes = platform::FileIO::readRegularFile(path, 1024);
  return bytes ? TAGInstallGuard::Mark::decode(*bytes) : std::nullopt;
}

// One install's mark: the file, and the guard's scope that holds it open for the handlers while
// the install runs.
class WrittenMark final : public TAGResourceStorage::InstallMark {
 public:
  WrittenMark(std::string path, std::unique_ptr<TAGInstallGuard::Installing> open)
      : path_(std::move(path)), open_(std::move(open)) {}
  WrittenMark(const WrittenMark&) = delete;
  WrittenMark& operator=(const WrittenMark&) = delete;

  void stopped() override { stopped_ = true; }
  bool machineRefusedMemory() const override { return open_ && open_->starved(); }

  ~WrittenMark() override {
    // An exception on its way out is caught further up (one that nothing catches ends the launch
    // by an abort before anything unwinds, and the guard's handler marks that): the install
    // failed and the launch goes on, which says nothing of the container's own evaluation.
    if (stopped_ || std::uncaught_exceptions() > unwinding_) {
      if (open_) open_->setState(TAGInstallGuard::kStopped);
      return;
    }
    // The open mark goes before the file: no handler writes through a mark that is gone.
    open_.reset();
    if (path_.empty()) return;
    if (auto removed = platform::FileIO::remove(path_); !removed) {
      TAGLog::warning("The container's installing mark: " + removed.error().localizedDescription());
    }
  }

 private:
  const std::string path_;
  std::unique_ptr<TAGInstallGuard::Installing> open_;
  const int unwinding_ = std::uncaught_exceptions();
  bool stopped_ = false;
};

// Writes the mark and opens it for the guard's handlers, logging what fails (the install goes
// on unguarded). A crash leaves what was written; only a machine that stops could lose a mark,
// and an install waits for no disk.
std::unique_ptr<TAGResourceStorage::InstallMark> writeMark(const std::function<std::string()>& path,
                                                           const TAGInstallGuard::Mark& mark) {
  try {
    std::string file = path();
    if (auto error = platform::FileIO::writeAtomically(file, mark.encoded(), 0600,
                                                       platform::FileIO::Durability::Unflushed)) {
      TAGLog::warning("The container's installing mark: " + error->localizedDescription());
      return std::make_unique<WrittenMark>(std::string(), nullptr);
    }
    auto open = std::make_unique<TAGInstallGuard::Installing>(
        platform::FileIO::openPrivateFile(file.c_str(), 0));
    return std::make_unique<WrittenMark>(std::move(file), std::move(open));
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
    return std::make_unique<WrittenMark>(std::string(), nullptr);
  }
}

}  // namespace

TAGInstallGuard::Verdict TAGResourceStorageImpl::takeMark(
    const std::string& markPath, const std::optional<platform::Data>& digest) {
  auto marked = platform::FileIO::exists(markPath);
  if (!marked || !*marked) return {};
  auto mark = readMark(markPath);
  (void)platform::FileIO::remove(markPath);
  // A mark of another copy (one replaced since) says nothing of this one.
  if (!mark || !digest || mark->digest != *digest) return {};
  return TAGInstallGuard::verdict(*mark);
}

std::unique_ptr<TAGResourceStorage::InstallMark> TAGResourceStorageImpl::markSavedCopyInstalling() {
  TAGInstallGuard::Mark mark;
  {
    std::lock_guard lock(mutex_);
    mark = {TAGInstallGuard::kInstalling, savedEndedLaunches_,
            loadedDigest_.value_or(platform::Data())};
  }
  return writeMark([this] { return installingMarkFilename(); }, mark);
}

std::unique_ptr<TAGResourceStorage::InstallMark> TAGResourceStorageImpl::markFetchedInstalling(
    const platform::Data& digest) {
  TAGInstallGuard::Mark mark;
  {
    std::lock_guard lock(mutex_);
    mark = {TAGInstallGuard::kInstalling, fetchedEndedLaunches_, digest};
  }
  return writeMark([this] { return fetchedMarkFilename(); }, mark);
}

std::optional<std::string> TAGResourceStorageImpl::fetchedRefusal(const platform::Data& digest) {
  TAGInstallGuard::Verdict verdict;
  try {
    // The mark stays: a reply refused is refused whenever it comes again.
    if (auto mark = readMark(fetchedMarkFilename()); mark && mark->digest == digest) {
      verdict = TAGInstallGuard::verdict(*mark);
    }
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
  }
  std::lock_guard lock(mutex_);
  fetchedEndedLaunches_ = verdict.endedLaunches;
  if (!verdict.refused) return std::nullopt;
  return std::string(verdict.reason);
}

bool TAGResourceStorageImpl::writeSavedCopy(const TAGPResourceWithMetadata& resource) {
  const std::string path = resourceFilename();
  const platform::Data data = TAGPBMessage::data(resource);
  const std::uint64_t maximumBytes = maximumSavedBytes();
  auto refuse = [&](const std::string& why) {
    TAGLog::error("Cannot save the container to " + path + ": " + why);
    return false;
  };
  if (data.size() > maximumBytes) {
    return refuse(std::to_string(data.size()) + " bytes, more than the " +
                  std::to_string(maximumBytes) + " a launch reads back");
  }
  // The saved copy is replaced only by one that reads back, as the next launch reads it, to the
  // bytes written.
  const std::string written = path + ".new";
  if (auto error = platform::FileIO::writeAtomically(written, data, 0600)) {
    return refuse(error->localizedDescription());
  }
  auto readBack = platform::FileIO::readRegularFile(written, maximumBytes);
  if (!readBack || *readBack != data) {
    (void)platform::FileIO::remove(written);
    return refuse("it does not read back" +
                  (readBack ? std::string() : ": " + readBack.error().localizedDescription()));
  }
  if (auto error = platform::FileIO::move(written, path)) {
    (void)platform::FileIO::remove(written);
    return refuse(error->localizedDescription());
  }
  return true;
}

std::string TAGResourceStorageImpl::resourceFilename() const {
  const std::string name = "resource_" + containerId_;
  if (!platform::Sandbox::isSafeFileName(name)) {
    throw platform::Exception(kIllegalArgumentException,
                              "Container id cannot name a file: " + containerId_);
  }
  return dataPath() + "/" + name;
}

std::string TAGResourceStorageImpl::dataPath() {
  const std::string path = platform::Sandbox::applicationSupport() + "/TagManager";
  if (auto error = platform::Sandbox::makeFolder(path)) {
    TAGLog::error("Create directory error: " + error->localizedDescription());
    throw platform::Exception(kUnableToCreateDataDirectory, "");
  }
  return path;
}

// Bundle defaults

std::shared_ptr<const TAGPResource> TAGResourceStorageImpl::loadResourceFromContainerFile(
    const std::string& containerId) {
  auto data =
      bundleFile(containerId, "", "Cannot find binary resource file '" + containerId + "'.");
  if (!data) return nullptr;
  TAGLog::verbose("Loading default container from " + containerId);
  auto resource = TAGPBMessage::parseFromData<TAGPResource>(*data);
  if (!resource) {
    TAGLog::warning("Resource from container could not be decoded: " +
                    resource.error().localizedDescription());
    return nullptr;
  }
  if (!resource->IsInitialized()) {
    TAGLog::warning("Resource from container not initialized.");
    return nullptr;
  }
  return std::make_shared<const TAGPResource>(std::move(*resource));
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromPlistFile(
    const std::string& containerId) {
  return expandedFromBundleFile(containerId, "plist", [](const platform::Data& data) {
    return platform::PropertyList::read(data);
  });
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromJsonFile(
    const std::string& containerId) {
  return expandedFromBundleFile(containerId, "json", [](const platform::Data& data) {
    auto document = platform::JSON::parse(data);
    if (document) TAGLog::verbose(document->description());
    return document;
  });
}
