#pragma once

#include <string_view>

// The host names a fetch may reach without encryption when local requests are allowed, and whose
// cookies stay apart from every other host's.
inline bool TBXIsLocalHostName(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host == "127.0.0.1";
}
