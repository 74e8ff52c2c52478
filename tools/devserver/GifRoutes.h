#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The GIF search API ("/v1/gifs/trending", "/v1/gifs/search", key in "api_key"; the list under
// "data") and the store's version lookup ("/lookup?bundleId=").
class GifRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
