#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace devserver {

struct ServerContext;

// Replies in the API's envelope and reading of request parameters, shared by the routes.
class RouteSupport {
 public:
  // {"success": true, "code": 200, "message": ..., "data": data}
  static void sendData(httplib::Response& res, platform::Value data,
                       const std::string& message = "OK");
  // {"success": false, "code": status, "message": message, "data": null} with that HTTP status.
  static void sendError(httplib::Response& res, int status, const std::string& message);
  // A failure inside the server: logged, answered 500 without internals.
  static void sendInternalError(httplib::Response& res, const platform::Error& error);
  static void sendJSON(httplib::Response& res, int status, const platform::Value& body);
  // A body already in JSON.
  static void sendJSONText(httplib::Response& res, int status, std::string body);
  // The JSON text sendData sends.
  static std::string dataJSON(platform::Value data, const std::string& message = "OK");
  static platform::Value envelope(bool success, int code, const std::string& message,
                                  platform::Value data);

  // False after answering 400 when the body claims to be JSON but is not a JSON object.
  static bool acceptBody(const httplib::Request& req, httplib::Response& res);
  // A query, form, multipart or JSON-body field (not a file part). Missing answers nullopt.
  static std::optional<std::string> param(const httplib::Request& req, const std::string& name);
  // An integer field in [min, max]; missing answers `fallback`. A value that is not such an
  // integer is answered 400 on `res` and gives nullopt.
  static std::optional<std::int64_t> integerParam(const httplib::Request& req,
                                                  httplib::Response& res, const std::string& name,
                                                  std::int64_t fallback, std::int64_t min,
                                                  std::int64_t max);
  static std::optional<std::int64_t> parseInteger(const std::string& text);
  static std::optional<double> parseNumber(const std::string& text);
  // The user of the request's bearer token; answers 401 on `res` and nullopt when the token is
  // missing, unknown or expired.
  static std::optional<std::int64_t> authenticate(ServerContext& ctx, const httplib::Request& req,
                                                  httplib::Response& res);
};

}  // namespace devserver
