/*
 * Signs users in and registers them over two POST routes. Both check the client's credentials
 * first, then read the fields they need, and turn them into a user id through ctx.accounts.
 * sendTokens maps a failed user lookup to an OAuth error or issues a token pair for the user; the
 * refresh grant gets its pair directly and skips that step. Helpers that return nullopt have
 * already written the reply, so their callers must just return.
 */
#include "tools/devserver/OAuthRoutes.h"

#include <httplib.h>

#include <cmath>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

namespace {

using platform::Value;

// The envelope's code is the HTTP status unless a nonzero code is passed: a taken e-mail address
// is sent with status 409 but carries kEmailInUse in the envelope.
void sendOAuthError(httplib::Response& res, int status, const std::string& error,
                    const std::string& description, int code = 0) {
  Value body = RouteSupport::envelope(false, code ? code : status, description, nullptr);
  body.set("error", error);
  body.set("error_description", description);
  RouteSupport::sendJSON(res, status, body);
}

bool clientAuthenticated(const ServerContext& ctx, const httplib::Request& req) {
  std::string id, secret;
  std::string header = req.get_header_value("Authorization");
  // A Basic header settles the matter: when it cannot be decoded or has no colon, the client is
  // refused without a look at the form fields.
  if (header.rfind("Basic ", 0) == 0) {
    auto decoded = platform::Base64::decode(header.substr(6));
    if (!decoded) return false;
    std::string pair = decoded->toString();
    // Splits at the first colon, so a secret may contain colons: "app:a:b" gives the id "app" and
    // the secret "a:b".
    auto colon = pair.find(':');
    if (colon == std::string::npos) return false;
    id = pair.substr(0, colon);
    secret = pair.substr(colon + 1);
  } else {
    id = RouteSupport::param(req, "client_id").value_or("");
    secret = RouteSupport::param(req, "client_secret").value_or("");
  }
  return Secrets::constantTimeEquals(id, ctx.options.clientId) &&
         Secrets::constantTimeEquals(secret, ctx.options.clientSecret);
}

// A required field of bounded length; answers 400 and nullopt when it is missing or too long.
std::optional<std::string> field(const httplib::Request& req, httplib::Response& res,
                                 const std::string& name) {
  auto value = RouteSupport::param(req, name);
  if (!value || value->empty()) {
    sendOAuthError(res, 400, "invalid_request", "The field \"" + name + "\" is required.");
    return std::nullopt;
  }
  // Counts bytes, not characters; a value of exactly the limit passes.
  if (value->size() > platform::Limits::current().devServer.tokenFieldBytes) {
    sendOAuthError(res, 400, "invalid_request", "The field \"" + name + "\" is too long.");
    return std::nullopt;
  }
  return value;
}

// A shape check only: one '@' with something on both sides, no blanks or line breaks, at most 254
// bytes. "a@b" passes (at is 1, and 2 < 3), while "@b" and "a@" fail. The domain needs no dot.
bool plausibleEmail(const std::string& email) {
  auto at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos && email.size() <= 254 &&
         email.find_first_of(" \t\r\n") == std::string::npos;
}

void sendTokenPair(httplib::Response& res, const TokenPair& tokens) {
  RouteSupport::sendJSON(res, 200,
                         Value::map({{"access_token", tokens.accessToken},
                                     {"token_type", "Bearer"},
                                     {"expires_in", std::llround(tokens.expiresIn)},
                                     {"refresh_token", tokens.refreshToken}}));
}

// Takes the whole Result, so that each grant can pass its account call straight in and the errors
// are mapped in one place. Wrong credentials become invalid_grant, a taken address becomes 409,
// and the rest are internal errors. No tokens are issued unless there is a user.
void sendTokens(ServerContext& ctx, httplib::Response& res, platform::Result<std::int64_t> user) {
  if (!user) {
    const auto& error = user.error();
    if (error.domain == kAccountErrorDomain && error.code == kInvalidCredentials)
      return sendOAuthError(res, 400, "invalid_grant", error.localizedDescription());
    if (error.domain == kAccountErrorDomain && error.code == kEmailInUse)
      return sendOAuthError(res, 409, "email_in_use", error.localizedDescription(), kEmailInUse);
    return RouteSupport::sendInternalError(res, error);
  }
  auto tokens = ctx.accounts->issueTokens(*user, ctx.options.tokenLifetime);
  if (!tokens) return RouteSupport::sendInternalError(res, tokens.error());
  sendTokenPair(res, *tokens);
}

// The e-mail and password of a password grant or a registration; nullopt after a 400.
std::optional<std::pair<std::string, std::string>> credentials(const httplib::Request& req,
                                                               httplib::Response& res) {
  auto email = field(req, res, "username");
  if (!email) return std::nullopt;
  auto password = field(req, res, "password");
  if (!password) return std::nullopt;
  // Checked after both fields are present, so a missing password is reported before a malformed
  // address.
  if (!plausibleEmail(*email)) {
    sendOAuthError(res, 400, "invalid_request", "The e-mail address is not valid.");
    return std::nullopt;
  }
  return std::make_pair(*email, *password);
}

// Each grant branch ends in a return, so a request gets exactly one reply and the lines at the end
// see only an empty or unknown grant type.
void token(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!clientAuthenticated(ctx, req))
    return sendOAuthError(res, 401, "invalid_client", "Unknown client or wrong client secret.");
  std::string grant = RouteSupport::param(req, "grant_type").value_or("");
  if (grant == "cydia_token") {
    auto device = field(req, res, "device_id");
    if (!device) return;
    return sendTokens(ctx, res, ctx.accounts->deviceUser(*device));
  }
  if (grant == "refresh_token") {
    auto refresh = field(req, res, "refresh_token");
    if (!refresh) return;
    auto tokens = ctx.accounts->refreshTokens(*refresh, ctx.options.tokenLifetime);
    if (!tokens) {
      // Every account error gives the same fixed message here, whatever the cause; errors of other
      // domains are the server's own failures.
      if (tokens.error().domain == kAccountErrorDomain)
        return sendOAuthError(res, 400, "invalid_grant", "The refresh token is not valid.");
      return RouteSupport::sendInternalError(res, tokens.error());
    }
    return sendTokenPair(res, *tokens);
  }
  if (grant == "social_token") {
    // The social network cannot be asked from here, so any token is taken at its word.
    auto socialToken = field(req, res, "social_token");
    if (!socialToken) return;
    auto type = field(req, res, "social_type");
    if (!type) return;
    auto id = field(req, res, "social_id");
    if (!id) return;
    // The address is optional, so it is read with param rather than field, and an implausible one
    // is dropped instead of failing the sign-in.
    std::string email = RouteSupport::param(req, "social_email").value_or("");
    if (!plausibleEmail(email)) email.clear();
    return sendTokens(ctx, res, ctx.accounts->socialUser(*type, *id, email));
  }
  if (grant == "password") {
    auto pair = credentials(req, res);
    if (!pair) return;
    return sendTokens(ctx, res, ctx.accounts->passwordUser(pair->first, pair->second));
  }
  // A missing grant_type and an empty one look the same here, since both became "" above.
  if (grant.empty()) return sendOAuthError(res, 400, "invalid_request", "grant_type is missing.");
  sendOAuthError(res, 400, "unsupported_grant_type", "The grant type is not supported.");
}

void registration(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!clientAuthenticated(ctx, req))
    return sendOAuthError(res, 401, "invalid_client", "Unknown client or wrong client secret.");
  auto pair = credentials(req, res);
  if (!pair) return;
  // Counts bytes, so a short password of multi-byte characters can pass. The rule applies to new
  // accounts only; the password grant does not repeat it.
  if (pair->second.size() < 6)
    return sendOAuthError(res, 400, "invalid_request", "The password needs at least 6 characters.");
  // A successful registration replies with tokens, so the client needs no separate sign-in
  // afterwards.
  sendTokens(ctx, res, ctx.accounts->registerUser(pair->first, pair->second));
}

}  // namespace

void OAuthRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Post("/oauth/token", [&ctx](const httplib::Request& req, httplib::Response& res) {
    // The handler runs only once acceptBody has returned true for the request.
    if (RouteSupport::acceptBody(req, res)) token(ctx, req, res);
  });
  server.Post("/oauth/registration", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (RouteSupport::acceptBody(req, res)) registration(ctx, req, res);
  });
}

}  // namespace devserver
