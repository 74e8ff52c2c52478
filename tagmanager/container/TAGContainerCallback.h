#pragma once

#include <memory>

class TAGContainer;

// Refresh types: the load of the saved copy, and a load from the serving endpoint.
enum TAGContainerCallbackRefreshType : int {
  kTAGContainerCallbackRefreshTypeSaved = 0,
  kTAGContainerCallbackRefreshTypeNetwork = 1,
};

// Why a refresh failed (what a load failure becomes, by refresh type).
enum TAGContainerCallbackRefreshFailure : int {
  kTAGContainerCallbackRefreshFailureNoSavedContainer = 0,
  kTAGContainerCallbackRefreshFailureIOError = 1,
  kTAGContainerCallbackRefreshFailureNoNetwork = 2,
  kTAGContainerCallbackRefreshFailureNetworkError = 3,
  kTAGContainerCallbackRefreshFailureServerError = 4,
  kTAGContainerCallbackRefreshFailureUnknownError = 5,
};

// Hears the loads a container runs once loading started. Begin may come from a background queue;
// success and failure come on the main thread. No container lock is held during the calls.
class TAGContainerCallback {
 public:
  virtual ~TAGContainerCallback() = default;
  virtual void containerRefreshBegin(const std::shared_ptr<TAGContainer>& container,
                                     int refreshType) = 0;
  virtual void containerRefreshSuccess(const std::shared_ptr<TAGContainer>& container,
                                       int refreshType) = 0;
  virtual void containerRefreshFailure(const std::shared_ptr<TAGContainer>& container, int failure,
                                       int refreshType) = 0;
};
