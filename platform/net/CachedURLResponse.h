#pragma once

#include <memory>

#include "platform/foundation/Data.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

// A response with its body, as a response cache would keep it. Sessions here keep no cache; the
// type carries what a cache callback is offered.
struct CachedURLResponse {
  std::shared_ptr<const HTTPURLResponse> response;
  Data data;
};

}  // namespace platform::net
