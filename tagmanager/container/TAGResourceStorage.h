#pragma once

#include <memory>
#include <string>

#include "tagmanager/container/TAGLoadCallback.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGPBMessage.h"

// Where a container's resources come from and go to: its saved copy, read and written off the
// main thread, and the defaults shipped in the app bundle, read on the caller's thread.
class TAGResourceStorage {
 public:
  using LoadCallback = TAGLoadCallback<TAGPResourceWithMetadata>;
  virtual ~TAGResourceStorage() = default;

  virtual void setLoadCallback(std::shared_ptr<LoadCallback> callback) = 0;
  // Reads the saved copy on a background queue: startLoad there, then onSuccess or onFailure on
  // the main queue.
  virtual void loadResourceFromDiskInBackground() = 0;
  // Replaces the saved copy on a background queue.
  virtual void saveResourceToDiskInBackground(const TAGPResourceWithMetadata& resource) = 0;
  // The bundle defaults of the id, or null (logged) when absent or unreadable.
  virtual std::shared_ptr<const TAGPResource> loadResourceFromContainerFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(
      const std::string& containerId) = 0;
  virtual TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(
      const std::string& containerId) = 0;
};
