// zorvik-devserver: the development catalogue server on 127.0.0.1.
//
//   zorvik-devserver --data DIR [--port N] [--token-lifetime SECONDS] [--client-id ID]
//                    [--v2-api-key KEY] [--store-version VERSION] [--secrets FILE]
//
// The client secret, the signature salt and the GIF API key come from ZORVIK_DEVSERVER_*
// variables or the --secrets file (see SecretSettings), never from the arguments.
// Prints "listening on http://127.0.0.1:PORT" as its first line and serves until SIGINT or
// SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/foundation/StandardStreams.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/SecretSettings.h"

namespace {

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "zorvik-devserver: " << problem << "\n";
  std::cerr
      << "usage: zorvik-devserver --data DIR [--port N] [--token-lifetime SECONDS]\n"
         "         [--client-id ID] [--v2-api-key KEY] [--store-version VERSION]\n"
         "         [--secrets FILE]\n"
         "The secrets come from ZORVIK_DEVSERVER_CLIENT_SECRET, ZORVIK_DEVSERVER_V2_SALT and\n"
         "ZORVIK_DEVSERVER_GIF_API_KEY, or from FILE as client_secret=, v2_salt= and\n"
         "gif_api_key= lines.\n";
  return 2;
}

bool parseNumber(const std::string& text, double min, double max, double& out) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // No file of the data folder may take the number of a closed stream.
  platform::StandardStreams::openClosedOnNull();
  devserver::DevServerOptions options;
  double port = 0;
  std::string secrets;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") return usage(""), 0;
    if (i + 1 >= argc) return usage("missing value after " + flag);
    std::string value = argv[++i];
    if (flag == "--port") {
      if (!parseNumber(value, 0, 65535, port)) return usage("bad port " + value);
    } else if (flag == "--data") {
      options.dataDirectory = value;
    } else if (flag == "--token-lifetime") {
      if (!parseNumber(value, 1, 10 * 365 * 86400.0, options.tokenLifetime))
        return usage("bad token lifetime " + value);
    } else if (flag == "--client-id") {
      options.clientId = value;
    } else if (flag == "--v2-api-key") {
      options.v2ApiKey = value;
    } else if (flag == "--secrets") {
      secrets = value;
    } else if (flag == "--client-secret" || flag == "--v2-salt" || flag == "--gif-api-key") {
      return usage(flag + " is not taken from the command line, which other users can read");
    } else if (flag == "--store-version") {
      options.storeVersion = value;
    } else {
      return usage("unknown option " + flag);
    }
  }
  if (options.dataDirectory.empty()) return usage("--data is required");
  if (auto error = devserver::SecretSettings::apply(options, std::getenv, secrets)) {
    std::cerr << "zorvik-devserver: " << error->localizedDescription() << "\n";
    return 2;
  }

  // Block the stop signals before the server's threads start, then wait for one here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  devserver::DevServer server(options);
  auto started = server.start(static_cast<int>(port));
  if (!started) {
    std::cerr << "zorvik-devserver: " << started.error().localizedDescription() << "\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << *started << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
