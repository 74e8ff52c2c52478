#pragma once

#include <memory>

// What a resource load reports to the container: the start, then exactly one of a decoded message
// or a load-failure code. The saved-copy load reports a TAGPResourceWithMetadata, the network load
// a TAGPSupplementedResource.
enum TAGLoadFailure : int {
  // No saved copy; or the connection could not be made or failed.
  kTAGLoadFailureNotAvailable = 1,
  // The saved copy could not be read; or the server answered a status other than 200 and 404, or
  // a body that does not decode.
  kTAGLoadFailureIOError = 2,
  // 404, or a reply without a resource while the container never had one.
  kTAGLoadFailureServerError = 3,
};

template <class Message>
class TAGLoadCallback {
 public:
  virtual ~TAGLoadCallback() = default;
  virtual void startLoad() = 0;
  virtual void onSuccess(std::shared_ptr<const Message> message) = 0;
  virtual void onFailure(int failure) = 0;
};
