#pragma once

#include <optional>
#include <string>

#include "platform/net/ServerTrust.h"

namespace platform::net {

inline constexpr const char* kURLAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kURLAuthenticationMethodHTTPBasic =
    "NSURLAuthenticationMethodHTTPBasic";

// The answers to an authentication challenge (the platform's numbers).
enum class URLSessionAuthChallengeDisposition {
  UseCredential = 0,
  PerformDefaultHandling = 1,
  CancelAuthenticationChallenge = 2,
  RejectProtectionSpace = 3,
};

// A user name and password, or the acceptance of a server's trust.
struct URLCredential {
  std::string user;
  std::string password;
  bool acceptsServerTrust = false;

  static URLCredential forTrust() { return {"", "", true}; }
  friend bool operator==(const URLCredential&, const URLCredential&) = default;
};

// Where a challenge comes from: the server (or proxy), its protocol and the method it asks for;
// a server-trust challenge carries what the handshake saw.
struct URLProtectionSpace {
  std::string host;
  int port = 0;
  std::string protocol;
  std::optional<std::string> realm;
  std::string authenticationMethod;
  bool isProxy = false;
  std::optional<ServerTrust> serverTrust;
};

struct URLAuthenticationChallenge {
  URLProtectionSpace protectionSpace;
  std::optional<URLCredential> proposedCredential;
  int previousFailureCount = 0;
};

}  // namespace platform::net
