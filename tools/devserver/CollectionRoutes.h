#pragma once

#include <string>
#include <string_view>

namespace devserver {

class HttpServer;
struct ServerContext;

// The analytics collection endpoints. "/collect" takes one hit, as the query of a GET or as a
// POST body; "/batch" takes a POST body of hits, one a line, plain or compressed (gzip or
// deflate, decoded to at most Limits' devServer.collectionBodyBytes). A hit is a form-encoded line
// ("name=value" pairs joined by "&") with at least "v", "tid" and "t". Accepted hits are kept (the
// latest 1000) and answered 200; a request with any malformed hit is answered 400 and keeps none of
// its hits.
class CollectionRoutes {
 public:
  static constexpr std::size_t kKeptHits = 1000;

  // Its POST bodies may come compressed: they are read through a capped reader.
  static void install(HttpServer& server, ServerContext& ctx);
  // Whether `line` is a well-formed hit.
  static bool isHit(std::string_view line);
};

}  // namespace devserver
