// zorvik-devserver: the development catalogue server on 127.0.0.1.
//
//   zorvik-devserver --data DIR [--port N] [--token-lifetime SECONDS] [--client-id ID]
//                    [--v2-api-key KEY] [--store-version VERSION] [--secrets FILE]
//
// The client secret, the signature salt and the GIF API key come from ZORVIK_DEVSERVER_*
// variables or the --secrets file (see SecretSettings), never from the arguments.
// Prints "listening on http://127.0.0.1:PORT" as its first line and serves until SIGINT or
// SIGTERM.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "platform/foundation/StandardStreams.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/SecretSettings.h"

namespace {

// The usage on stdout when it was asked for, else after the problem on stderr; the exit status.
int usage(const std::string& problem) {
  std::ostream& out = problem.empty() ? std::cout : std::cerr;
  if (!problem.empty()) out << "zorvik-devserver: " << problem << "\n";
  out << "usage: zorvik-devserver --data DIR [--port N] [--token-lifetime SECONDS]\n"
         "         [--client-id ID] [--v2-api-key KEY] [--store-version VERSION]\n"
         "         [--secrets FILE]\n"
         "The secrets come from ZORVIK_DEVSERVER_CLIENT_SECRET, ZORVIK_DEVSERVER_V2_SALT and\n"
         "ZORVIK_DEVSERVER_GIF_API_KEY, or from FILE as client_secret=, v2_salt= and\n"
         "gif_api_key= lines.\n";
  return problem.empty() ? 0 : 2;
}

// The options that take a value, and those refused because the command line is not private.
const std::set<std::string> kOptions = {"--port",         "--data",       "--token-lifetime",
                                        "--client-id",    "--v2-api-key", "--secrets",
                                        "--store-version"};
const std::set<std::string> kSecretOptions = {"--client-secret", "--v2-salt", "--gif-api-key"};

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
    if (flag == "--help" || flag == "-h") return usage("");
    if (kSecretOptions.count(flag))
      return usage(flag + " is not taken from the command line, which other users can read");
    if (!kOptions.count(flag)) return usage("unknown option " + flag);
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
    } else if (flag == "--store-version") {
      options.storeVersion = value;
    }
  }
  if (options.dataDirectory.empty()) return usage("--data is required");
  if (auto error = devserver::SecretSettings::apply(options, std::getenv, secrets)) {
    std::cerr << "zorvik-devserver: " << error->localizedDescription() << "\n";
    return 2;
  }

  // Room for a descriptor on every connection the server may hold at once (its workers, the
  // requests and connections waiting), as far as the hard limit allows: the server sizes its
  // waiting places to what is left, and a server out of descriptors cannot even refuse a client.
  constexpr rlim_t kDescriptors = 65536;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kDescriptors) {
    files.rlim_cur = std::min(files.rlim_max, kDescriptors);
    ::setrlimit(RLIMIT_NOFILE, &files);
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
