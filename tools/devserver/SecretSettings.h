#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Error.h"
#include "tools/devserver/DevServerOptions.h"

namespace devserver {

// The server's secrets (the OAuth client secret, the signed API's salt, the GIF API key) come from
// the environment and from a file, never from the command line, which other users can read.
// The file holds NAME=VALUE lines with the names below; blank lines and lines starting with '#'
// are skipped. The environment variables are ZORVIK_DEVSERVER_ and the name in capitals.
class SecretSettings {
 public:
  static constexpr const char* kNames[] = {"client_secret", "v2_salt", "gif_api_key"};

  using Lookup = std::function<const char*(const char* variable)>;
  // Applies the variables `environment` knows, then the file when `file` is not empty (its values
  // win). An unreadable file, an unknown name or a line without '=' is an error naming the line.
  static platform::OptionalError apply(DevServerOptions& options, const Lookup& environment,
                                       const std::string& file);
};

}  // namespace devserver
