#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ads/core/server/VVAdProviderResponse.h"
#include "platform/foundation/Data.h"

// Turns a reply body of the delivery endpoint into a response: ads with one placement (the first
// of "placements"; candidates only for code 0), an error with the server's message, or type 0
// for valid JSON of neither form. Stateless; any thread.
class VVANJSONSchemaParser {
 public:
  using SuccessHandler = std::function<void(std::shared_ptr<VVAdProviderResponse>)>;
  using ErrorHandler = std::function<void(const std::string& message)>;

  // Calls at most one handler, once, before returning; an empty handler is skipped. A body that
  // is not JSON, or whose placement or ads are malformed, goes to the error handler. What the
  // success handler throws reaches the caller.
  void parseResponseFromData(const platform::Data& data, const SuccessHandler& successHandler,
                             const ErrorHandler& errorHandler) const;
};
