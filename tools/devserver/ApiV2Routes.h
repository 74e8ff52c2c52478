#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The signed version-2 API: "/api/v2/<action>" with the parameters, "apiKey", "action" and an
// MD5 "signature" in the query (the upload posts them as a form). Replies are wrapped in the
// root object "zorvik"; a wrong key or signature is refused with 403 before the action runs.
class ApiV2Routes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
