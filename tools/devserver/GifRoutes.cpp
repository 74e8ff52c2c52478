/*
 * Serves GIF lists and an app version lookup as JSON over HTTP GET. Both GIF handlers pass through
 * the same gate, which checks the key and the paging numbers and sends the error reply itself, so
 * a handler that gets no page back must stop. What passes goes to the catalogue, and its result is
 * turned into the reply in one shared place. The lookup needs no key and builds its answer from
 * the server's options alone.
 */
#include "tools/devserver/GifRoutes.h"

#include <httplib.h>

#include "app/api/ZVSearchText.h"
#include "tools/devserver/CatalogueJSON.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

namespace {

using platform::Value;
using Req = httplib::Request;
using Res = httplib::Response;
using RS = RouteSupport;

// The GIF service's own reply shape, with the API envelope's fields beside it on failures.
void sendGifError(Res& res, int status, const std::string& message) {
  Value body = RS::envelope(false, status, message, nullptr);
  body.set("meta", Value::map({{"status", status}, {"msg", message}}));
  RS::sendJSON(res, status, body);
}

void sendGifs(ServerContext& ctx, Res& res, const platform::Result<std::vector<GifRecord>>& list,
              std::int64_t offset) {
  // The list may be dereferenced only after this check. A failed catalogue read goes out through
  // the shared internal error reply, not through sendGifError.
  if (!list) {
    RS::sendInternalError(res, list.error());
    return;
  }
  Value::List items;
  for (auto& g : *list) items.push_back(CatalogueJSON::gif(g, ctx.origin()));
  // Counted before the list is moved into the reply, because a moved-from list no longer has a
  // reliable size. It is the size of this page, not of all matches.
  auto count = static_cast<std::int64_t>(items.size());
  RS::sendJSON(res, 200,
               Value::map({{"data", Value(std::move(items))},
                           {"pagination", Value::map({{"count", count}, {"offset", offset}})},
                           {"meta", Value::map({{"status", 200}, {"msg", "OK"}})}}));
}

// Checks the key and reads offset and limit; nullopt after an error reply.
std::optional<std::pair<std::int64_t, std::int64_t>> gifRequest(ServerContext& ctx, const Req& req,
                                                                Res& res) {
  // The key comes first, so a request with a wrong key and a bad offset gets 403, not 400.
  if (!Secrets::constantTimeEquals(RS::param(req, "api_key").value_or(""), ctx.options.gifApiKey)) {
    sendGifError(res, 403, "Invalid authentication credentials");
    return std::nullopt;
  }
  // The defaults stand in only for absent parameters; text that does not parse is refused below.
  // Both bounds are inclusive: offset=5000 with limit=100 passes, offset=5001 gets 400, and
  // limit=0 is accepted.
  auto offset = RS::parseInteger(RS::param(req, "offset").value_or("0"));
  auto limit = RS::parseInteger(RS::param(req, "limit").value_or("25"));
  if (!offset || !limit || *offset < 0 || *offset > 5000 || *limit < 0 || *limit > 100) {
    sendGifError(res, 400, "offset or limit is out of range");
    return std::nullopt;
  }
  return std::make_pair(*offset, *limit);
}

}  // namespace

// The handlers hold `ctx` by reference, so it must outlive the server's handling of requests.
void GifRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Get("/v1/gifs/trending", [&ctx](const Req& req, Res& res) {
    if (auto page = gifRequest(ctx, req, res))
      sendGifs(ctx, res, ctx.catalogue->trendingGifs(page->first, page->second), page->first);
  });
  server.Get("/v1/gifs/search", [&ctx](const Req& req, Res& res) {
    auto page = gifRequest(ctx, req, res);
    if (!page) return;
    std::string query = RS::param(req, "q").value_or("");
    if (query.empty()) return sendGifError(res, 400, "The parameter q is required.");
    // An empty refusal means the text is acceptable; otherwise the refusal itself is the message
    // sent.
    if (auto refusal = ZVSearchText::refusal(query); !refusal.empty())
      return sendGifError(res, 400, refusal);
    sendGifs(ctx, res, ctx.catalogue->searchGifs(query, page->first, page->second), page->first);
  });
  server.Get("/lookup", [&ctx](const Req& req, Res& res) {
    std::string bundle = RS::param(req, "bundleId").value_or("");
    Value::List results;
    // A missing or overlong id (more than 256 bytes) is no error here: the reply is still 200,
    // with a resultCount of 0.
    if (!bundle.empty() && bundle.size() <= 256) {
      results.push_back(Value::map({
          {"bundleId", bundle},
          {"version", ctx.options.storeVersion},
          {"trackViewUrl", ctx.origin() + "/store/app?bundleId=" +
                               httplib::detail::encode_query_param(bundle) + "&uo=4"},
      }));
    }
    auto count = static_cast<std::int64_t>(results.size());
    RS::sendJSON(res, 200,
                 Value::map({{"resultCount", count}, {"results", Value(std::move(results))}}));
  });
}

}  // namespace devserver
