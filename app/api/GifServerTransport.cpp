/*
 * Builds the requests to the GIF service and sends them by GET. Both public calls turn away an
 * empty handler and then meet in get, which adds the key and passes the handler either the reply
 * or the error. Search answers an empty text by itself, without reaching get.
 */
#include "app/api/GifServerTransport.h"

#include "app/api/ZVServiceSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/HTTPSessionManager.h"

GifServerTransport::GifServerTransport() : ZVTransport(std::nullopt) {}

GifServerTransport::~GifServerTransport() = default;

std::optional<std::string> GifServerTransport::URLStringWithMethod(
    const std::optional<std::string>& method) {
  if (!method) return std::nullopt;
  return ZVServiceSettings::gifServiceURL() + "v1/gifs/" + *method;
}

void GifServerTransport::obtainByQuery(const std::optional<std::string>& text,
                                       RequestHandler handler) {
  if (!handler) return;
  if (!text || text->empty()) {
    // Posted instead of called directly, so the handler does not run inside obtainByQuery. The
    // domain is copied, so the block does not need the transport.
    platform::dispatchMain([handler, domain = errorDomain()] {
      handler(std::nullopt, ZVError::errorWithDomain(domain, "Query is empty."));
    });
    return;
  }
  get("search", platform::Value::map({{"q", *text}}), std::move(handler));
}

void GifServerTransport::obtainTrendingWithRequestHandler(RequestHandler handler) {
  if (!handler) return;
  get("trending", platform::Value::map({}), std::move(handler));
}

// The callbacks hold only the handler, not this object. The method is a plain string here, so the
// dereferenced URL is present.
void GifServerTransport::get(const std::string& method, platform::Value parameters,
                             RequestHandler handler) {
  parameters.set("api_key", ZVServiceSettings::gifServiceAPIKey());
  std::make_shared<platform::net::HTTPSessionManager>(
      std::nullopt, ZVServiceSettings::replySessionConfiguration())
      ->GET(
          *URLStringWithMethod(method), parameters, nullptr,
          [handler](auto*, platform::Value reply) { handler(std::move(reply), std::nullopt); },
          [handler](auto*, const platform::Error& error) { handler(std::nullopt, error); });
}
