#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/ZVTransport.h"
#include "platform/foundation/Value.h"

namespace platform::net {
class HTTPSessionManager;
}

// The client of the GIF search service: trending GIFs and search results, handed over as the
// parsed JSON reply (the list sits under "data"). The service takes its key only as the query
// parameter "api_key". Handlers always run on the main queue, later.
class GifServerTransport : public ZVTransport {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.GifServerTransport";

  GifServerTransport();
  ~GifServerTransport() override;

  std::string errorDomain() const override { return kErrorDomain; }

  // The service URL + "v1/gifs/" + method; nullopt without a method.
  static std::optional<std::string> URLStringWithMethod(const std::optional<std::string>& method);

  using RequestHandler =
      std::function<void(const std::optional<platform::Value>&, const platform::OptionalError&)>;
  // An empty or missing text answers "Query is empty." and sends nothing.
  void obtainByQuery(const std::optional<std::string>& text, RequestHandler handler);
  void obtainTrendingWithRequestHandler(RequestHandler handler);

 private:
  void get(const std::string& method, platform::Value parameters, RequestHandler handler);
};
