/*
 * Parses a reply body into a response object and hands it to one of two handlers. The work has two
 * stages: bytes to JSON, then responseOf from JSON to a typed response, where helpers throw on
 * malformed parts. parseResponseFromData turns both kinds of failure into error messages and calls
 * the success handler last.
 */
#include "ads/core/server/VVANJSONSchemaParser.h"

#include <stdexcept>

#include "ads/core/util/VVAdDictionary.h"
#include "ads/core/util/VVAdLogger.h"
#include "platform/foundation/JSON.h"

namespace {

// A malformed reply, reported through the error handler.
struct MalformedReply : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The result refers into value, which must outlive it; what names the part in the error message.
const platform::Value::Map& objectOf(const platform::Value& value, const char* what) {
  const auto* map = value.asMap();
  if (!map) throw MalformedReply(std::string(what) + " is not an object");
  return *map;
}

std::shared_ptr<VVAdProviderResponse> responseOf(const platform::Value& root) {
  objectOf(root, "the reply");
  const auto* type = root["type"].string();
  // Errors are recognised before placements and code are looked at, so an error reply needs
  // neither.
  if (type && *type == "error") {
    return std::make_shared<VVAdProviderResponseError>(stringForKey(root, "message", ""));
  }
  const auto* placements = root["placements"].asList();
  const platform::Value& code = root["code"];
  // A code sent as text, such as "0", fails isNumber and gives type 0, not an error.
  if (!type || *type != "ads" || !placements || placements->empty() || !code.isNumber()) {
    return std::make_shared<VVAdProviderResponse>(0);
  }
  const platform::Value& placement = placements->front();
  objectOf(placement, "the placement");
  const auto placementCode = static_cast<std::int32_t>(integerForKey(root, "code", 0));
  std::string message = stringForKey(root, "message", "");
  auto definition = std::make_shared<VVAdPlacementDefinition>(placement["definition"]);
  std::vector<std::shared_ptr<VVAdCandidate>> candidates;
  const auto* ads = placement["ads"].asList();
  // With a nonzero code the ads are not looked at, so malformed ones do not fail the reply.
  if (placementCode == 0 && ads) {
    for (const auto& ad : *ads) {
      const auto& object = objectOf(ad, "an ad");
      const auto* adapter = ad["adapter"].string();
      // One bad ad rejects the whole reply, including the candidates already collected.
      if (!adapter) throw MalformedReply("an ad has no adapter");
      const platform::Value* data = object.find("data");
      if (data && !data->isMap()) throw MalformedReply("an ad's data is not an object");
      platform::Value adData = data ? *data : platform::Value::map({});
      // The ad's own trackers replace a "trackers" entry inside its data, even when they are null.
      if (const platform::Value* trackers = object.find("trackers")) {
        adData.set("trackers", *trackers);
      }
      candidates.push_back(std::make_shared<VVAdCandidate>(*adapter, std::move(adData)));
    }
  }
  return std::make_shared<VVAdProviderResponseAds>(std::make_shared<VVAdPlacement>(
      placementCode, std::move(message), std::move(definition), std::move(candidates)));
}

}  // namespace

void VVANJSONSchemaParser::parseResponseFromData(const platform::Data& data,
                                                 const SuccessHandler& successHandler,
                                                 const ErrorHandler& errorHandler) const {
  VVAdLog(5, "Parsing JSON data (" + std::to_string(data.size()) + " bytes)");
  auto root = platform::JSON::parse(data);
  if (!root.ok()) {
    if (errorHandler) {
      errorHandler("Failed to parse JSON string, code=" + std::to_string(root.error().code) +
                   " description=" + root.error().localizedDescription());
    }
    return;
  }
  std::shared_ptr<VVAdProviderResponse> response;
  try {
    // The try block covers just the building of the response. The success handler runs outside it,
    // so an exception thrown there is not reported as a parsing error.
    response = responseOf(*root);
  } catch (const std::exception& failure) {
    if (errorHandler) {
      errorHandler(std::string("Unknown error while parsing ad responses: ") + failure.what());
    }
    return;
  }
  if (successHandler) successHandler(std::move(response));
}
