/*
 * Downloads a URL to a file through a session manager made for that one download. The session caps
 * the size of the body, the caller's check sees the temporary file, and the target path is named
 * as its destination once that check has passed. A URL that gives no request is reported through
 * the main queue, with a null task returned.
 */
#include "app/api/ZVTransport.h"

#include "platform/net/URLErrors.h"
#include "platform/net/URLSessionManager.h"

std::shared_ptr<platform::net::URLSessionDownloadTask> ZVTransport::downloadWithURLString(
    const std::optional<std::string>& URLString, const std::optional<std::string>& outPath,
    DownloadCompletion completion, ExpectedFile expected) {
  if (!URLString || !outPath) return nullptr;
  return startDownload(*URLString, *outPath, std::move(expected), {}, nullptr,
                       std::move(completion));
}

std::shared_ptr<platform::net::URLSessionDownloadTask> ZVTransport::startDownload(
    const std::string& URLString, const std::string& outPath, ExpectedFile expected,
    const std::vector<std::pair<std::string, std::string>>& headers, ProgressHandler progress,
    DownloadCompletion completion) {
  auto request = platform::net::URLRequest::webRequestFromString(URLString);
  if (!request) {
    if (completion)
      platform::dispatchMain(
          [completion, error = request.error()] { completion(error, std::nullopt); });
    return nullptr;
  }
  for (const auto& [name, value] : headers) request->setValue(value, name);
  auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
  // An unset maximum is passed on as it is and means no limit.
  configuration.maximumResponseBodyLength = expected.maximumBytes;
  auto manager = std::make_shared<platform::net::URLSessionManager>(configuration);
  const platform::URL target = platform::URL::fileURLWithPath(outPath);
  auto task = manager->downloadTaskWithRequest(
      *request, std::move(progress),
      [target, check = std::move(expected.check)](const platform::URL& file,
                                                  const auto&) -> platform::Result<platform::URL> {
        // An error from the check becomes the result in place of a destination, so the target
        // keeps what it held. No check, or nullopt from it, accepts the file.
        if (auto refused = check ? check(file.path()) : std::nullopt) return *refused;
        return target;
      },
      [completion](platform::net::ResponsePtr, std::optional<platform::URL> file,
                   platform::OptionalError error) {
        if (completion) completion(error, file);
      });
  task->resume();
  return task;
}
