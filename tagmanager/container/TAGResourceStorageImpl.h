#pragma once

// The saved copy of a container in Library/Application Support/TagManager/resource_<id>: one
// TAGPResourceWithMetadata, replaced as a whole (written beside it and renamed over it), and the
// bundle defaults named after the id: "<id>" (a TAGPResource), "<id>.plist" and "<id>.json" (a
// dictionary of constants).
//
// A saved copy that is missing, or a container being previewed, is load failure 1; one that does
// not decode or lacks its required fields, or that the crash guard refuses (its mark
// "resource_<id>.installing" beside it, TAGInstallGuard), is load failure 2 and is set aside; a
// fetched reply being installed is marked by its digest in "resource_<id>.fetched-installing". A
// bundle file that does not decode counts as missing, with one log line.
//
// Saves in the background wait in one queue for the whole process, written oldest first by one
// writer at a time; finishPendingSaves() writes what waits on the calling thread, so that a save
// asked for before the app ends is on disk when it ends.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "tagmanager/container/TAGInstallGuard.h"
#include "tagmanager/container/TAGResourceStorage.h"

// Either a loaded message or a load-failure code.
struct TAGTypeOrFailure {
  std::shared_ptr<const TAGPResourceWithMetadata> type;
  int failure = 0;
};

class TAGResourceStorageImpl : public TAGResourceStorage,
                               public std::enable_shared_from_this<TAGResourceStorageImpl> {
 public:
  static constexpr const char* kUnableToCreateDataDirectory = "UnableToCreateDataDirectory";

  explicit TAGResourceStorageImpl(std::string containerId) : containerId_(std::move(containerId)) {}

  void setLoadCallback(std::shared_ptr<LoadCallback> callback) override;
  std::shared_ptr<LoadCallback> loadCallback() const;

  void loadResourceFromDiskInBackground() override;
  void saveResourceToDiskInBackground(TAGPResourceWithMetadata resource) override;
  // The same with the outcome on the main queue.
  void saveResourceToDiskInBackground(TAGPResourceWithMetadata resource,
                                      std::function<void(bool)> resultBlock);
  void finishPendingSaves() override;
  void setSavedCopyAside() override;
  std::unique_ptr<InstallMark> markSavedCopyInstalling() override;
  std::unique_ptr<InstallMark> markFetchedInstalling(const platform::Data& digest) override;
  std::optional<std::string> fetchedRefusal(const platform::Data& digest) override;
  std::shared_ptr<const TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) override;
  TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string& containerId) override;
  TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string& containerId) override;

  // On the calling thread (a background queue).
  TAGTypeOrFailure loadResourceFromDisk();
  bool saveResourceToDisk(const TAGPResourceWithMetadata& resource);

  // The saved copy's path. Throws platform::Exception kUnableToCreateDataDirectory when the
  // folder cannot be made, or kIllegalArgumentException when the id cannot be a file name.
  std::string resourceFilename() const;
  // The crash guard's mark beside it.
  std::string installingMarkFilename() const { return resourceFilename() + ".installing"; }
  // ... and the one of a fetched reply (its digest).
  std::string fetchedMarkFilename() const { return resourceFilename() + ".fetched-installing"; }
  // Library/Application Support/TagManager, made when missing (or the exception above).
  static std::string dataPath();

 private:
  // Writes the saves waiting in the queue, oldest first, each once.
  static void writePendingSaves();
  // What the crash guard's mark in the file says of the saved copy of that digest; the mark is
  // removed (the next install writes its own).
  static TAGInstallGuard::Verdict takeMark(const std::string& markPath,
                                           const std::optional<platform::Data>& digest);
  // saveResourceToDisk() with the saving lock held.
  bool writeSavedCopy(const TAGPResourceWithMetadata& resource);

  const std::string containerId_;
  // Guards the members below it.
  mutable std::mutex mutex_;
  std::shared_ptr<LoadCallback> loadCallback_;
  // The digest of the saved copy's bytes as last read.
  std::optional<platform::Data> loadedDigest_;
  // The launches in a row that ended without a word while the saved copy last read, or the
  // fetched reply last asked about, was installed: what their next mark carries.
  unsigned savedEndedLaunches_ = 0;
  unsigned fetchedEndedLaunches_ = 0;
};
