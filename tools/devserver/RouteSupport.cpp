/*
 * Shapes replies into the API's JSON envelope and reads fields and bearer tokens out of requests.
 * Successes go through dataJSON and errors through envelope and sendJSON; both end in
 * sendJSONText, which sets the status and the body. Nothing is kept between calls, so a JSON body
 * is parsed again for each field that is looked up in it. acceptBody, integerParam and
 * authenticate write the refusal themselves, so a handler that gets false or nullopt from them has
 * to return without writing another reply.
 */
#include "tools/devserver/RouteSupport.h"

#include <httplib.h>

#include <charconv>
#include <cmath>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

using platform::Value;

Value RouteSupport::envelope(bool success, int code, const std::string& message, Value data) {
  return Value::map(
      {{"success", success}, {"code", code}, {"message", message}, {"data", std::move(data)}});
}

void RouteSupport::sendJSON(httplib::Response& res, int status, const Value& body) {
  sendJSONText(res, status, platform::JSON::serialize(body));
}

void RouteSupport::sendJSONText(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json; charset=utf-8");
}

std::string RouteSupport::dataJSON(Value data, const std::string& message) {
  return platform::JSON::serialize(envelope(true, 200, message, std::move(data)));
}

void RouteSupport::sendData(httplib::Response& res, Value data, const std::string& message) {
  sendJSONText(res, 200, dataJSON(std::move(data), message));
}

void RouteSupport::sendError(httplib::Response& res, int status, const std::string& message) {
  sendJSON(res, status, envelope(false, status, message, nullptr));
}

void RouteSupport::sendInternalError(httplib::Response& res, const platform::Error& error) {
  platform::Log::error("devserver: " + error.toString());
  sendError(res, 500, "The server failed to handle the request.");
}

namespace {
// The type is searched for as a substring because the header may carry parameters, as in
// "application/json; charset=utf-8". An empty body does not count as JSON whatever its type says.
bool isJSONBody(const httplib::Request& req) {
  return !req.body.empty() &&
         req.get_header_value("Content-Type").find("application/json") != std::string::npos;
}
}  // namespace

// True means only that the handler may go on: an empty body, a form or an upload passes unread.
bool RouteSupport::acceptBody(const httplib::Request& req, httplib::Response& res) {
  if (!isJSONBody(req)) return true;
  auto parsed = platform::JSON::parse(req.body);
  // An array such as [1,2] parses but is refused too, since fields are looked up by name.
  if (parsed && parsed->isMap()) return true;
  sendError(res, 400, "The request body is not a valid JSON object.");
  return false;
}

// The first source that has the name wins: query and form parameters, then multipart fields, then
// the JSON body. With "?page=2" and the body {"page": 3} the answer is "2".
std::optional<std::string> RouteSupport::param(const httplib::Request& req,
                                               const std::string& name) {
  if (req.has_param(name)) return req.get_param_value(name);
  auto it = req.files.find(name);
  // A part with a file name is an upload, so its content is not taken for a field's text.
  if (it != req.files.end() && it->second.filename.empty()) return it->second.content;
  if (isJSONBody(req)) {
    auto body = platform::JSON::parse(req.body);
    if (body) {
      const Value& value = (*body)[name];
      // A number becomes text so that it passes the same parsing as a query value. A boolean,
      // null, list or object counts as missing.
      if (value.isString() || value.isNumber()) return value.description();
    }
  }
  return std::nullopt;
}

// The whole text must be the number: "-12" is read, while "12a", " 12", "+12" and the empty text
// give nullopt. A value beyond 64 bits makes from_chars report an error, so it is refused rather
// than wrapped.
std::optional<std::int64_t> RouteSupport::parseInteger(const std::string& text) {
  std::int64_t value = 0;
  auto begin = text.data(), end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> RouteSupport::parseNumber(const std::string& text) {
  double value = 0;
  auto begin = text.data(), end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars also reads "inf" and "nan", which would slip through later range comparisons or
  // spoil arithmetic; isfinite keeps them out. "1e3" gives 1000.
  if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> RouteSupport::integerParam(const httplib::Request& req,
                                                       httplib::Response& res,
                                                       const std::string& name,
                                                       std::int64_t fallback, std::int64_t min,
                                                       std::int64_t max) {
  auto text = param(req, name);
  // The fallback is returned without a range check, so a caller may pick one outside [min, max] to
  // recognise a missing field. A field that is present but empty, as in "?page=", does not get it:
  // it fails to parse and is answered 400.
  if (!text) return fallback;
  auto value = parseInteger(*text);
  if (!value || *value < min || *value > max) {
    sendError(res, 400,
              "The parameter \"" + name + "\" must be an integer from " + std::to_string(min) +
                  " to " + std::to_string(max) + ".");
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> RouteSupport::authenticate(ServerContext& ctx,
                                                       const httplib::Request& req,
                                                       httplib::Response& res) {
  // HTTP requires a 401 to name the accepted scheme in WWW-Authenticate, so the refusals share
  // this helper.
  auto refuse = [&](const std::string& message) -> std::optional<std::int64_t> {
    res.set_header("WWW-Authenticate", "Bearer realm=\"zorvik\"");
    sendError(res, 401, message);
    return std::nullopt;
  };
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The scheme's trailing space is part of the comparison, so "Bearerabc" does not match while
  // "BEARER abc" does. A header of seven characters or fewer has no room for a token.
  if (header.size() <= kScheme.size() ||
      !platform::equalsIgnoringASCIICase(std::string_view(header).substr(0, kScheme.size()),
                                         kScheme))
    return refuse("An access token is required.");
  std::string token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  // A failed lookup says nothing about the token, so it is answered 500; a 401 would tell the
  // client that its token is bad.
  auto check = ctx.accounts->checkAccessToken(token);
  if (!check) {
    sendInternalError(res, check.error());
    return std::nullopt;
  }
  switch (check->state) {
    case TokenCheck::State::Valid:
      return check->userId;
    case TokenCheck::State::Expired:
      return refuse("The access token has expired.");
    // Leaving the switch leads to the refusal below, so a state without a case of its own is
    // refused, not let in.
    case TokenCheck::State::Unknown:
      break;
  }
  return refuse("The access token is not valid.");
}

}  // namespace devserver
