#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The media files the catalogue links to ("/media/...") and the short ringtone links
// ("/r/<id>"). Only names of the fixed patterns below are served, so no request can reach a
// file outside the media folder; files are made on first request.
class MediaRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
