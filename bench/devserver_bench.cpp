// Development server: the cost of a charts reply over loopback and of a signature check.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/JSON.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/V2Signature.h"

namespace {

namespace fs = std::filesystem;

void BM_DevServerChartsReply(benchmark::State& state) {
  char pattern[] = "/tmp/devserver-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
  {
    devserver::DevServerOptions options;
    options.dataDirectory = pattern;
    devserver::DevServer server(options);
    auto port = server.start(0);
    if (!port) return state.SkipWithError("server did not start");
    httplib::Client client("127.0.0.1", *port);
    auto grant = client.Post("/oauth/token", httplib::Params{
                                                 {"grant_type", "cydia_token"},
                                                 {"device_id", "BENCH"},
                                                 {"client_id", options.clientId},
                                                 {"client_secret", options.clientSecret},
                                             });
    auto token = platform::JSON::parse(grant ? grant->body : "");
    if (!token) return state.SkipWithError("no token");
    httplib::Headers headers{{"Authorization", "Bearer " + (*token)["access_token"].stringOr("")}};
    for (auto _ : state) {
      auto reply = client.Get("/api/v3/ringtones/top?offset=0&limit=50", headers);
      if (!reply || reply->status != 200) return state.SkipWithError("request failed");
      benchmark::DoNotOptimize(reply->body.size());
    }
  }
  fs::remove_all(pattern);
}
BENCHMARK(BM_DevServerChartsReply)->Unit(benchmark::kMicrosecond);

void BM_V2SignatureVerify(benchmark::State& state) {
  devserver::ParamList params{
      {"query", "silver harbor"}, {"offset", "0"}, {"limit", "50"}, {"format", "json"}};
  std::string signature = devserver::V2Signature::sign("key", "salt", "search", params);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        devserver::V2Signature::verify("key", "salt", "search", params, signature));
}
BENCHMARK(BM_V2SignatureVerify);

}  // namespace
