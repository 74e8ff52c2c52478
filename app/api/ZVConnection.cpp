/*
 * Puts server URLs and numbers into the form the server clients send, and recognises one kind of
 * failed TLS handshake. The functions share no state. originOf decides what counts as a usable
 * server URL, and catalogueBaseURL relies on that answer before it keeps a chosen one.
 */
#include "app/api/ZVConnection.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/api/ZVServiceSettings.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

std::string ZVConnection::catalogueBaseURL(const std::optional<std::string>& chosen) {
  // originOf is only a check here, so a path in the chosen URL is kept. Passing it also means the
  // string is not empty, which back() needs.
  if (chosen && originOf(*chosen)) return chosen->back() == '/' ? *chosen : *chosen + "/";
  return ZVServiceSettings::defaultServerURL();
}

std::optional<std::string> ZVConnection::originOf(const std::string& url) {
  auto parsed = platform::URL::fromString(url);
  if (!parsed) return std::nullopt;
  std::string scheme = platform::asciiLowercase(parsed->scheme().value_or(""));
  auto host = parsed->host();
  if ((scheme != "http" && scheme != "https") || !host || host->empty()) return std::nullopt;
  std::string origin = scheme + "://" + platform::asciiLowercase(*host);
  if (auto port = parsed->port()) origin += ":" + std::to_string(*port);
  return origin;
}

std::string ZVConnection::numberText(double number) {
  // The 1e15 bound keeps the cast within the range of long long.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
    return std::to_string(static_cast<long long>(number));
  char text[64];
  // Adds decimals until the text reads back as the same double: 0.125 fails as "0.1" and "0.12",
  // then returns as "0.125".
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*f", precision, number);
    if (std::strtod(text, nullptr) == number) return text;
  }
  std::snprintf(text, sizeof text, "%.17g", number);
  return text;
}

bool ZVConnection::answeredInPlainHTTP(const platform::Error& error) {
  if (error.domain != platform::kURLErrorDomain ||
      error.code != platform::kURLErrorSecureConnectionFailed)
    return false;
  // The TLS library's words for a reply that is no TLS record ("HTTP/1.1 400 ..." read as one).
  const std::string reason =
      platform::asciiLowercase(error.localizedFailureReason().value_or(""));
  // The reason was lowercased above, so a sign added here must be in lower case to match.
  for (const char* sign : {"wrong version number", "packet length too long", "http request"})
    if (reason.find(sign) != std::string::npos) return true;
  return false;
}
