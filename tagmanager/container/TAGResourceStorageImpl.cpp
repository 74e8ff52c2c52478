#include "tagmanager/container/TAGResourceStorageImpl.h"

#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>

#include "platform/app/Bundle.h"
#include "platform/app/FileIO.h"
#include "platform/app/Sandbox.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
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

// The saved copy in the file, read as every launch reads it: only a regular file of the size a
// saved copy may have, so that whatever stands in its place (a link, a FIFO, a folder, a huge
// file) is refused without being followed, waited for or read whole; then a message with its
// required fields. Errors describe themselves as the log says them.
// `digest` gets the digest of the bytes read.
platform::Result<TAGPResourceWithMetadata> readSavedCopy(const std::string& path,
                                                         std::optional<platform::Data>& digest) {
  auto data = platform::FileIO::readRegularFile(path, TAGResourceStorage::maximumSavedBytes());
  if (!data) return data.error();
  digest = platform::Digest::sha256(data->view());
  auto saved = TAGPBMessage::parseFromData<TAGPResourceWithMetadata>(*data);
  if (!saved) {
    return platform::Error::withDescription(
        TAGPBMessage::kErrorDomain, TAGPBMessage::kParseErrorCode,
        "Resource from disk could not be decoded: " + saved.error().localizedDescription());
  }
  if (!saved->IsInitialized()) {
    return platform::Error::withDescription(TAGPBMessage::kErrorDomain,
                                            TAGPBMessage::kParseErrorCode,
                                            "Resource from disk not initialized.");
  }
  return saved;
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
  // A copy the launch before was installing when it ended is never read again.
  if (auto marked = platform::FileIO::exists(mark); marked && *marked) {
    std::string kept;
    if (auto there = platform::FileIO::exists(path); there && *there) {
      auto aside = platform::FileIO::keepAside(path);
      kept = aside ? "; set aside as " + *aside : "; not set aside: " + aside.error().toString();
    }
    (void)platform::FileIO::remove(mark);
    TAGLog::warning("Resource from disk refused: the last launch ended while installing it" + kept);
    return {nullptr, kTAGLoadFailureIOError};
  }
  std::optional<platform::Data> digest;
  auto saved = readSavedCopy(path, digest);
  {
    std::lock_guard lock(mutex_);
    loadedDigest_ = std::move(digest);
  }
  if (saved) return {std::make_shared<const TAGPResourceWithMetadata>(std::move(*saved)), 0};
  const platform::Error& error = saved.error();
  if (error.domain == platform::kPOSIXErrorDomain && error.code == ENOENT) {
    TAGLog::debug("Resource not on disk");
    return {nullptr, kTAGLoadFailureNotAvailable};
  }
  // What is not a saved copy, or one that does not decode, is kept aside, so that no launch reads
  // it again and the next save takes its place.
  std::string kept;
  if (error.domain == TAGPBMessage::kErrorDomain || platform::FileIO::isDamaged(error)) {
    auto aside = platform::FileIO::keepAside(path);
    kept = aside ? "; kept as " + *aside : "; not kept aside: " + aside.error().toString();
  }
  TAGLog::warning("Resource from disk refused: " + error.localizedDescription() + kept);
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
    auto aside = platform::FileIO::keepAside(path);
    TAGLog::warning(aside ? "Resource from disk set aside as " + *aside
                          : "Resource from disk not set aside: " + aside.error().toString());
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
  }
}

namespace {

// Writes the mark (nothing: removes it), logging what fails. A crash leaves what was written; only
// a machine that stops could lose a mark, and an install waits for no disk.
void writeMark(const std::function<std::string()>& path,
               const std::optional<platform::Data>& mark) {
  try {
    const std::string file = path();
    const platform::OptionalError error =
        mark ? platform::FileIO::writeAtomically(file, *mark, 0600,
                                                 platform::FileIO::Durability::Unflushed)
             : platform::FileIO::remove(file).optionalError();
    if (error) TAGLog::warning("The container's installing mark: " + error->localizedDescription());
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
  }
}

}  // namespace

void TAGResourceStorageImpl::markSavedCopyInstalling(bool installing) {
  writeMark([this] { return installingMarkFilename(); },
            installing ? std::optional(platform::Data::fromString(containerId_)) : std::nullopt);
}

void TAGResourceStorageImpl::markFetchedInstalling(const std::optional<platform::Data>& digest) {
  writeMark([this] { return fetchedMarkFilename(); }, digest);
}

bool TAGResourceStorageImpl::fetchedEndedALaunch(const platform::Data& digest) {
  try {
    auto marked = platform::FileIO::readRegularFile(fetchedMarkFilename(), 1024);
    return marked && *marked == digest;
  } catch (const platform::Exception& e) {
    TAGLog::error("Caught exception: " + e.reason());
    return false;
  }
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
