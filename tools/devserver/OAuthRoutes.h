#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// "/oauth/token" (grants "cydia_token", "refresh_token", "social_token", "password") and
// "/oauth/registration". Client credentials come as HTTP basic authentication or as the
// "client_id" and "client_secret" fields. Replies are standard OAuth 2 token replies; failures
// carry the OAuth "error" fields and the API's envelope fields together.
class OAuthRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
