#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/ZVConnection.h"
#include "app/api/ZVError.h"
#include "platform/foundation/URL.h"

namespace platform::net {
class URLSessionDownloadTask;
class URLSessionTask;
}  // namespace platform::net

class ZVAuthService;

// Base of the clients that fetch from a server: the auth service they may use and a plain file
// download. Subclasses name their error domain.
class ZVTransport : public ZVConnection, public ZVErrorProtocol {
 public:
  using ZVConnection::ZVConnection;

  const std::shared_ptr<ZVAuthService>& authService() const { return authService_; }
  void setAuthService(std::shared_ptr<ZVAuthService> service) { authService_ = std::move(service); }

  // What a downloaded file has to be before it takes its place.
  struct ExpectedFile {
    // The most bytes it may hold, counted after decompression; no limit when unset.
    std::optional<std::uint64_t> maximumBytes;
    // Why the finished file is not what was asked for (an error page, an empty body); run on
    // the temporary file before it is moved into place.
    std::function<platform::OptionalError(const std::string& path)> check;
  };

  using DownloadCompletion =
      std::function<void(const platform::OptionalError&, const std::optional<platform::URL>&)>;
  // GETs the URL into the file at outPath (which must lie inside the app home); the completion
  // runs on the main queue with the error, or the file's URL. A missing URL or path starts
  // nothing, answers null and never calls the completion. Only http and https URLs are fetched
  // (plain http only where the session allows it); other text fails with kURLErrorBadURL or
  // kURLErrorUnsupportedURL, answers null and calls the completion once. A reply outside 200-299,
  // over the expected size or refused by its check leaves the path alone and fails (404 with
  // kURLErrorFileDoesNotExist).
  std::shared_ptr<platform::net::URLSessionDownloadTask> downloadWithURLString(
      const std::optional<std::string>& URLString, const std::optional<std::string>& outPath,
      DownloadCompletion completion, ExpectedFile expected = {});

  using ProgressHandler = std::function<void(const platform::net::URLSessionTask&)>;
  // The download behind downloadWithURLString, with a progress handler (run on the main queue)
  // and extra request header fields; for the clients that do not derive from this class.
  static std::shared_ptr<platform::net::URLSessionDownloadTask> startDownload(
      const std::string& URLString, const std::string& outPath, ExpectedFile expected,
      const std::vector<std::pair<std::string, std::string>>& headers, ProgressHandler progress,
      DownloadCompletion completion);

 private:
  std::shared_ptr<ZVAuthService> authService_;
};
