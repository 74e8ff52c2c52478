#pragma once

#include <memory>
#include <set>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

namespace platform::net {

// Checks a response and turns its body into a value. A status outside 200 to 299 fails with
// kURLErrorBadServerResponse (-1011) carrying the failing URL, the status and the body.
class HTTPResponseSerializer {
 public:
  static std::shared_ptr<HTTPResponseSerializer> serializer();
  virtual ~HTTPResponseSerializer() = default;

  // The body as data.
  virtual Result<Value> responseObjectForResponse(const HTTPURLResponse* response,
                                                  const Data& data) const;
  // The status check alone; a missing response passes (file URLs).
  OptionalError validateResponse(const HTTPURLResponse* response, const Data& data) const;

 protected:
  HTTPResponseSerializer() = default;
};

// The body parsed as JSON; an empty body is a null value. Bad JSON fails with the JSON error
// (code 3840). On an error status the JSON error body (if any) is kept under the error's user
// info key "JSONResponse".
class JSONResponseSerializer : public HTTPResponseSerializer {
 public:
  static std::shared_ptr<JSONResponseSerializer> serializer();
  // One whose reply's list at `listPath` goes to the reader item by item as it is parsed (on the
  // session's queue), standing empty in the reply: a long list is never held as one tree, and
  // one longer than the reader takes fails the reply.
  static std::shared_ptr<JSONResponseSerializer> serializer(std::string listPath,
                                                            JSON::ListReader reader);
  Result<Value> responseObjectForResponse(const HTTPURLResponse* response,
                                          const Data& data) const override;

 protected:
  JSONResponseSerializer() = default;

 private:
  std::string listPath_;
  JSON::ListReader reader_;
};

inline constexpr const char* kJSONResponseErrorKey = "JSONResponse";

}  // namespace platform::net
