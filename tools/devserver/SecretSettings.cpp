/*
 * Fills the secret fields of the options from an environment lookup and then from a file, so a
 * later source overwrites an earlier one. Both passes find their target through field. The file is
 * applied line by line up to the first bad one, so the options may be partly filled when an error
 * comes back.
 */
#include "tools/devserver/SecretSettings.h"

#include <fstream>

#include "platform/foundation/Text.h"

namespace devserver {

namespace {

constexpr const char* kErrorDomain = "DevServerSecrets";

// The pointer leads into `options` and is null for an unknown name. The environment pass
// dereferences it unchecked, so each entry of kNames needs a branch here.
std::string* field(DevServerOptions& options, std::string_view name) {
  if (name == "client_secret") return &options.clientSecret;
  if (name == "v2_salt") return &options.v2Salt;
  if (name == "gif_api_key") return &options.gifApiKey;
  return nullptr;
}

}  // namespace

platform::OptionalError SecretSettings::apply(DevServerOptions& options, const Lookup& environment,
                                              const std::string& file) {
  for (const char* name : kNames) {
    std::string variable = "ZORVIK_DEVSERVER_" + platform::asciiUppercase(name);
    // A variable that is set but empty leaves the option as it was, whereas "v2_salt=" in the file
    // empties it.
    if (const char* value = environment(variable.c_str()); value && *value)
      *field(options, name) = value;
  }
  if (file.empty()) return std::nullopt;
  std::ifstream in(file);
  if (!in) return platform::Error::withDescription(kErrorDomain, 1, "Cannot read " + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = std::string(platform::trimmedWhitespace(line));
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits the line: "v2_salt = a=b" gives the value "a=b".
    auto equals = line.find('=');
    std::string* target =
        equals == std::string::npos
            ? nullptr
            : field(options, platform::trimmedWhitespace(std::string_view(line).substr(0, equals)));
    // The message gives the line's number but not its content, which may hold a secret.
    if (!target)
      return platform::Error::withDescription(kErrorDomain, 2,
                                              file + ":" + std::to_string(number) +
                                                  ": expected NAME=VALUE with NAME one of "
                                                  "client_secret, v2_salt, gif_api_key");
    *target = platform::trimmedWhitespace(std::string_view(line).substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace devserver
