#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The version-3 API under "/api/v3/": charts, similar and search lists, one ringtone, the
// user's list (read, add, remove, multipart upload), events, the ringtone-to-GIF link,
// wallpaper categories and their pages, push tokens and password resets. Every call but the
// password reset needs a valid bearer token.
class ApiV3Routes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
