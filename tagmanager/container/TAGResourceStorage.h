#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGPBMessage.h"

// Where a container's resources come from and go to: its saved copy, read and written off the
// main thread, and the defaults shipped in the app bundle, read on the caller's thread.
//
// The saved copy is one TAGPResourceWithMetadata of at most maximumSavedBytes(), the most a
// launch reads back; it holds the supplemented resource in use, so that is at most
// maximumSupplementedBytes(), and so is a fetch's reply.
class TAGResourceStorage {
 public:
  using LoadCallback = TAGLoadCallback<TAGPResourceWithMetadata>;
  // The limits' files.tagSavedBytes in force.
  static std::uint64_t maximumSavedBytes() {
    return platform::Limits::current().files.tagSavedBytes;
  }
  // What a saved copy of at most `savedBytes` holds besides the supplemented resource, at most:
  // the time stamp (tag and a varint of up to ten bytes), the empty resource (tag and length) and
  // the tag and length of the supplemented resource.
  static constexpr std::uint64_t savedFramingBytes(std::uint64_t savedBytes) {
    return 1 + 10 + 2 + 1 + TAGPBMessage::varintBytes(savedBytes);
  }
  // The most the supplemented resource may hold for the saved copy to fit maximumSavedBytes().
  static std::uint64_t maximumSupplementedBytes() {
    const std::uint64_t saved = maximumSavedBytes();
    return saved - std::min(saved, savedFramingBytes(saved));
  }

  virtual ~TAGResourceStorage() = default;

  virtual void setLoadCallback(std::shared_ptr<LoadCallback> callback) = 0;
  // Reads the saved copy on a background queue: startLoad there, then onSuccess or onFailure on
  // the main queue.
  virtual void loadResourceFromDiskInBackground() = 0;
  // Replaces the saved copy on a background queue, once the new one reads back; a message over
  // maximumSavedBytes() is not written. Takes the message over: a container's can be large.
  virtual void saveResourceToDiskInBackground(TAGPResourceWithMetadata resource) = 0;
  // Writes, before it returns, every save still waiting, and waits for one being written: what
  // the container saved is on disk when the app ends. Bounded by the saves already asked for,
  // each at most maximumSavedBytes(). Any thread.
  virtual void finishPendingSaves() = 0;
  // Sets the saved copy last read aside (kept under another name, never read again), unless a
  // save has replaced it since: the container refused what it holds.
  virtual void setSavedCopyAside() = 0;
  // The crash guard's mark of one install (TAGInstallGuard), owned by the install on its own
  // thread: made before anything of the container is evaluated, ended when it goes, on every
  // path. An install that stopped on purpose (its container closed, for the command's end or its
  // deadline) says so with stopped() first: the mark stays and says so, and the launch does not
  // count toward setting the container aside. Any other end (installed, refused) takes the mark
  // away; an exception that unwinds through it leaves it as it is.
  class InstallMark {
   public:
    virtual ~InstallMark() = default;
    virtual void stopped() = 0;
    // Whether the machine refused the install an allocation (operator new found no memory) since
    // the mark was made: a failure then says nothing of the container.
    virtual bool machineRefusedMemory() const { return false; }
  };
  // Marks the saved copy last read as being installed. A load that finds the mark of the copy it
  // reads asks the guard what ended the launch before: a fault in the copy's own evaluation, or
  // several launches in a row that ended without a word, set the copy aside instead of reading
  // it; an interrupt or a stop costs it nothing.
  virtual std::unique_ptr<InstallMark> markSavedCopyInstalling() = 0;
  // The same guard for a fetched reply, known by the digest of its bytes; fetchedRefusal answers
  // why a reply of that digest is refused unevaluated, when its mark says so, whenever it comes
  // again.
  virtual std::unique_ptr<InstallMark> markFetchedInstalling(const platform::Data& digest) = 0;
  virtual std::optional<std::string> fetchedRefusal(const platform::Data& digest) = 0;
  // The bundle defaults of the id, or null (logged) when absent or unreadable.
  virtual std::shared_ptr<const TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(
      const std::string& containerId) = 0;
};
