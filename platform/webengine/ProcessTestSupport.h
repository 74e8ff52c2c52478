#pragma once

// What the page engine's tests share: processes, and names as a name server answers them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/webengine/LocalNetworkProxy.h"

namespace platform::webengine {

// Whether the process is gone (or a zombie nobody has reaped yet).
inline bool processEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return field == "Z";
}

// An IPv4 or IPv6 address written as text, with its port.
inline sockaddr_storage addressOf(const std::string& text, std::uint16_t port = 0) {
  sockaddr_storage address{};
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
  } else if (::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
  }
  return address;
}

// A resolver answering these names with these addresses, and no other name.
inline HostResolver resolverOf(std::map<std::string, std::vector<std::string>> names) {
  return [names = std::move(names)](const std::string& host, std::uint16_t port) {
    std::vector<sockaddr_storage> out;
    if (auto found = names.find(host); found != names.end()) {
      for (const auto& text : found->second) out.push_back(addressOf(text, port));
    }
    return out;
  };
}

}  // namespace platform::webengine
