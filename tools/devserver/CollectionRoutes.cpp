/*
 * Accepts analytics hits over HTTP and keeps the latest ones in the database. A hit is one line of
 * form-encoded parameters, taken from the query string of a GET or from the lines of a POST body.
 * Both ways meet in one function that splits the payload, checks every line and only then stores
 * them together. The hits are views into the payload, which must stay alive until they are stored.
 * The handlers hold the context by reference, so it must outlive the server's use of them.
 */
#include "tools/devserver/CollectionRoutes.h"

#include <cctype>
#include <set>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "tools/devserver/HttpServer.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

// The unsigned char matters: std::isalnum is undefined for negative values, which a plain char may
// hold. Escapes are not accepted in names.
bool isParameterName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

// Form-encoded text: no raw spaces, controls or line breaks, and every '%' starts an escape.
bool isEncodedValue(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = value[i];
    // Bytes outside ASCII are refused as well and have to arrive as escapes.
    if (c <= ' ' || c >= 0x7f) return false;
    if (c != '%') continue;
    // Both hex digits must lie inside the value: "%41" passes, "%4" fails.
    if (i + 2 >= value.size()) return false;
    if (!std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Gives one part more than there are separators, and empty parts are kept: "a&&b" gives "a", ""
// and "b", and empty text gives one empty part. The parts point into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Keeps `hits` as one step and drops all but the latest kKeptHits.
platform::OptionalError keep(SqliteDatabase& db, const std::string& endpoint,
                             const std::vector<std::string_view>& hits) {
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  return db.transaction([&]() -> platform::OptionalError {
    for (std::string_view hit : hits) {
      auto row =
          db.insert("INSERT INTO analytics_hits (endpoint, hit, received_at) VALUES (?, ?, ?)",
                    {endpoint, std::string(hit), now});
      if (!row) return row.error();
    }
    // Trims by id, across both endpoints: if the highest id were 1000 and kKeptHits 100, ids up to
    // 900 would go. Gaps in the ids would leave fewer rows than the limit.
    auto trimmed = db.execute(
        "DELETE FROM analytics_hits WHERE id <= (SELECT MAX(id) FROM analytics_hits) - ?",
        {static_cast<std::int64_t>(CollectionRoutes::kKeptHits)});
    if (!trimmed) return trimmed.error();
    return std::nullopt;
  });
}

// Answers the request after checking and keeping its hits; `single` asks for exactly one.
void receive(ServerContext& ctx, httplib::Response& res, const std::string& endpoint,
             std::string_view payload, bool single) {
  // Drops one closing line break, so "a\nb\n" counts as two hits. An empty payload still gives one
  // empty hit, which isHit refuses.
  if (!payload.empty() && payload.back() == '\n') payload.remove_suffix(1);
  const std::vector<std::string_view> hits = split(payload, '\n');
  if (single && hits.size() != 1)
    return RouteSupport::sendError(res, 400, "This endpoint takes one hit.");
  // Checks the whole batch before storing, so one malformed hit means that none is kept.
  for (std::string_view hit : hits) {
    if (!CollectionRoutes::isHit(hit))
      return RouteSupport::sendError(res, 400, "A hit is malformed.");
  }
  if (auto error = keep(*ctx.db, endpoint, hits))
    return RouteSupport::sendInternalError(res, *error);
  res.status = 200;
  res.set_content("", "text/plain");
}

// The body, decoded by the HTTP library from its Content-Encoding, up to the collection body
// limit. Answers
// 413 or 400 on `res` and nullopt when it is larger or cannot be read or decoded.
std::optional<std::string> readBody(const httplib::ContentReader& reader, httplib::Response& res) {
  std::string body;
  bool tooLarge = false;
  const std::uint64_t limit = platform::Limits::current().devServer.collectionBodyBytes;
  const bool read = reader([&](const char* data, std::size_t length) {
    // Tested before appending, so the body never grows past the limit. Returning false stops the
    // reader.
    if (body.size() + length > limit) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (read) return body;
  // Part of the body may still be unread, so the connection cannot be reused for another request.
  res.set_header("Connection", "close");
  if (tooLarge) {
    RouteSupport::sendError(res, 413, "The hits are too large.");
  } else {
    RouteSupport::sendError(res, 400, "The body cannot be read or decoded.");
  }
  return std::nullopt;
}

}  // namespace

// Needs v, tid and t by name, in any order; "v=1&tid=x&t=event" passes. Their values may be empty
// and a name may repeat, but an empty pair, as in "v=1&&t=x", fails on its missing name.
bool CollectionRoutes::isHit(std::string_view line) {
  std::set<std::string_view> names;
  for (std::string_view pair : split(line, '&')) {
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (!isParameterName(name)) return false;
    // Just the first "=" divides the pair; later ones belong to the value.
    if (equals != std::string_view::npos && !isEncodedValue(pair.substr(equals + 1))) return false;
    names.insert(name);
  }
  return names.count("v") && names.count("tid") && names.count("t");
}

void CollectionRoutes::install(HttpServer& server, ServerContext& ctx) {
  server.Get("/collect", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // Takes the query from the raw target because isHit checks text that is still encoded.
    const std::size_t query = req.target.find('?');
    receive(ctx, res, "collect",
            query == std::string::npos ? std::string_view()
                                       : std::string_view(req.target).substr(query + 1),
            true);
  });
  for (const char* endpoint : {"collect", "batch"}) {
    const std::string name = endpoint;
    server.acceptEncodedBodies("/" + name);
    server.Post("/" + name, [&ctx, name](const httplib::Request&, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
      // On nullopt readBody has already written the error answer. `body` lives through the call,
      // which keeps the views into it valid.
      if (auto body = readBody(reader, res)) receive(ctx, res, name, *body, name == "collect");
    });
  }
}

}  // namespace devserver
