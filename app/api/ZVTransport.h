#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/ZVConnection.h"
#include "app/api/ZVError.h"
#include "platform/foundation/URL.h"

namespace platform::net {
class URLSessionDownloadTask;
}

class ZVAuthService;

// Base of the clients that fetch from a server: the auth service they may use and a plain file
// download. Subclasses name their error domain.
class ZVTransport : public ZVConnection, public ZVErrorProtocol {
 public:
  using ZVConnection::ZVConnection;

  const std::shared_ptr<ZVAuthService>& authService() const { return authService_; }
  void setAuthService(std::shared_ptr<ZVAuthService> service) { authService_ = std::move(service); }

  using DownloadCompletion =
      std::function<void(const platform::OptionalError&, const std::optional<platform::URL>&)>;
  // GETs the URL into the file at outPath (which must lie inside the app home); the completion
  // runs on the main queue with the error, or the file's URL. A missing URL or path starts
  // nothing, answers null and never calls the completion. A reply outside 200-299 leaves the
  // path alone and fails (404 with kURLErrorFileDoesNotExist).
  std::shared_ptr<platform::net::URLSessionDownloadTask> downloadWithURLString(
      const std::optional<std::string>& URLString, const std::optional<std::string>& outPath,
      DownloadCompletion completion);

 private:
  std::shared_ptr<ZVAuthService> authService_;
};
