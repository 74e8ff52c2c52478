#pragma once

#include <optional>
#include <string>

namespace platform {
struct Error;
}

// Base of the server clients: the base URL a client talks to, fixed when it is made.
class ZVConnection {
 public:
  explicit ZVConnection(std::optional<std::string> baseURL) : baseURL_(std::move(baseURL)) {}
  virtual ~ZVConnection() = default;

  const std::optional<std::string>& baseURL() const { return baseURL_; }

  // The catalogue server for a client given the chosen server (or none): the chosen one when it
  // is an http(s) URL with a host, else the configured default; always ends in "/".
  static std::string catalogueBaseURL(const std::optional<std::string>& chosen);
  // "scheme://host[:port]" of an http(s) URL, the host in lower case; nullopt for anything else.
  static std::optional<std::string> originOf(const std::string& url);
  // A number as the server reads it: whole numbers without a fraction or exponent ("200"),
  // others in their shortest exact form ("12.5").
  static std::string numberText(double number);
  // Whether a failed TLS handshake met a server that answered in plain HTTP (its reply is no TLS
  // record): the same request fails the same way again, and the server wants an http:// URL.
  static bool answeredInPlainHTTP(const platform::Error& error);

 protected:
  std::optional<std::string> baseURL_;
};
