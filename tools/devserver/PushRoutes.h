#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The push backend's installation store: PUT "/installations/<id>" with the installation as a
// JSON object, and the application's id and client key in "X-Push-Application-Id" and
// "X-Push-Client-Key" (others are answered 401), saves it under that id (a later PUT replaces it)
// and answers the saved record. The id is 1 to 128 letters, digits, '-', '_' or '.'; a record that
// names another "installationId", a body that is not a JSON object, or one over 64 KiB is refused
// with a 400 (413) and stores nothing.
class PushRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
