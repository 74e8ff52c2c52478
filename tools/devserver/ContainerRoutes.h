#pragma once

#include <string>

#include "platform/foundation/Data.h"

namespace httplib {
class Server;
}

namespace devserver {

struct DevServerOptions;
struct ServerContext;

// The tag-manager serving endpoint: GET "/r?id=<container>&v=<sdk>[&pv=<fingerprint>]" answers
// the configured container as a supplemented resource (protocol-buffer wire form), without its
// resource when `pv` already names its fingerprint; any other id is 404.
class ContainerRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
  // The reply body for the options' container; `previousVersion` as the client sent it.
  static platform::Data reply(const DevServerOptions& options, const std::string& previousVersion);
};

}  // namespace devserver
