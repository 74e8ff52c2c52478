#include "bench/BenchSupport.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/foundation/JSON.h"

namespace bench {

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

BenchServer::BenchServer(const std::string& prefix, const std::string& device) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    error_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  options_.dataDirectory = (folder_ / "server").string();
  server_ = std::make_unique<devserver::DevServer>(options_);
  auto started = server_->start(0);
  if (!started) {
    error_ = "the server did not start: " + started.error().toString();
    return;
  }
  port_ = *started;
  httplib::Client client("127.0.0.1", port_);
  auto grant = client.Post("/oauth/token", httplib::Params{
                                               {"grant_type", "cydia_token"},
                                               {"device_id", device},
                                               {"client_id", options_.clientId},
                                               {"client_secret", options_.clientSecret},
                                           });
  auto token = platform::JSON::parse(grant ? grant->body : "");
  if (token) accessToken_ = (*token)["access_token"].stringOr("");
  if (accessToken_.empty()) error_ = "the device could not sign in";
}

BenchServer::~BenchServer() {
  server_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path BenchServer::databasePath() const {
  return std::filesystem::path(options_.dataDirectory) / "devserver.sqlite";
}

std::string BenchServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace bench
