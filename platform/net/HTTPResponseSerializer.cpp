/*
 * Decides whether a response succeeded and turns its body into a value or an error. Both
 * serializers run the same status check first; the plain one then returns the raw data, while the
 * JSON one parses it. The JSON one also tries to parse the body of a failed response, so the
 * caller can see the server's own explanation beside the status error.
 */
#include "platform/net/HTTPResponseSerializer.h"

#include "platform/foundation/JSON.h"
#include "platform/net/URLErrors.h"

namespace platform::net {

std::shared_ptr<HTTPResponseSerializer> HTTPResponseSerializer::serializer() {
  return std::shared_ptr<HTTPResponseSerializer>(new HTTPResponseSerializer());
}

std::shared_ptr<JSONResponseSerializer> JSONResponseSerializer::serializer() {
  return std::shared_ptr<JSONResponseSerializer>(new JSONResponseSerializer());
}

std::shared_ptr<JSONResponseSerializer> JSONResponseSerializer::serializer(
    std::string listPath, JSON::ListReader reader) {
  auto serializer = JSONResponseSerializer::serializer();
  serializer->listPath_ = std::move(listPath);
  serializer->reader_ = std::move(reader);
  return serializer;
}

OptionalError HTTPResponseSerializer::validateResponse(const HTTPURLResponse* response,
                                                       const Data& data) const {
  if (!response) return std::nullopt;
  int status = response->statusCode();
  if (status >= 200 && status <= 299) return std::nullopt;
  std::string description =
      "Request failed: " + HTTPURLResponse::localizedStringForStatusCode(status) + " (" +
      std::to_string(status) + ")";
  return makeURLError(kURLErrorBadServerResponse, response->url().absoluteString(), description,
                      status, &data);
}

Result<Value> HTTPResponseSerializer::responseObjectForResponse(const HTTPURLResponse* response,
                                                                const Data& data) const {
  if (auto error = validateResponse(response, data)) return *error;
  return Value(data);
}

Result<Value> JSONResponseSerializer::responseObjectForResponse(const HTTPURLResponse* response,
                                                                const Data& data) const {
  // True for an empty body as well as for one of JSON whitespace only. Both the error path and the
  // success path need it.
  bool blank = data.view().find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (auto error = validateResponse(response, data)) {
    if (!blank) {
      // A body that is not JSON, such as an HTML error page, is passed over and the status error
      // stands alone. The list reader is not used here, so it gets items only from replies that
      // passed the status check.
      if (auto parsed = JSON::parse(data); parsed.ok())
        error->userInfo.set(kJSONResponseErrorKey, std::move(parsed.value()));
    }
    return *error;
  }
  // Empty text is not a valid JSON document, so parsing it would turn a bodiless success such as a
  // 204 into a failure.
  if (blank) return Value();
  auto parsed = reader_ ? JSON::parse(data.view(), listPath_, reader_) : JSON::parse(data);
  if (!parsed) {
    Error error = parsed.error();
    // Without a response there is no URL to name, and the parse error goes out without that key.
    if (response)
      error.userInfo.set(kURLErrorFailingURLStringErrorKey, response->url().absoluteString());
    return error;
  }
  return std::move(parsed.value());
}

}  // namespace platform::net
