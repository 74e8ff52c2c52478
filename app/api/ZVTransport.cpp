#include "app/api/ZVTransport.h"

#include "platform/net/URLErrors.h"
#include "platform/net/URLSessionManager.h"

std::shared_ptr<platform::net::URLSessionDownloadTask> ZVTransport::downloadWithURLString(
    const std::optional<std::string>& URLString, const std::optional<std::string>& outPath,
    DownloadCompletion completion) {
  if (!URLString || !outPath) return nullptr;
  auto request = platform::net::URLRequest::fromString(*URLString);
  if (!request) {
    if (completion)
      platform::dispatchMain([completion, url = *URLString] {
        completion(platform::net::makeURLError(platform::kURLErrorBadURL, url), std::nullopt);
      });
    return nullptr;
  }
  auto manager = std::make_shared<platform::net::URLSessionManager>();
  const platform::URL target = platform::URL::fileURLWithPath(*outPath);
  auto task = manager->downloadTaskWithRequest(
      *request, nullptr, [target](const platform::URL&, const auto&) { return target; },
      [completion](platform::net::ResponsePtr, std::optional<platform::URL> file,
                   platform::OptionalError error) {
        if (completion) completion(error, file);
      });
  task->resume();
  return task;
}
