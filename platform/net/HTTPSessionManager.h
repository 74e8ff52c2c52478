#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/HTTPRequestSerializer.h"
#include "platform/net/URLSessionManager.h"

namespace platform::net {

// Sends requests built by its request serializer (form encoding unless set) and parses replies
// with its response serializer (JSON unless set). Paths resolve against the base URL; an
// absolute URL string is used as it stands. The convenience methods resume their tasks; success
// and failure run on the completion queue.
class HTTPSessionManager : public URLSessionManager {
 public:
  static std::shared_ptr<HTTPSessionManager> manager();
  explicit HTTPSessionManager(std::optional<URL> baseURL = std::nullopt,
                              URLSessionConfiguration configuration =
                                  URLSessionConfiguration::defaultSessionConfiguration());

  const std::optional<URL>& baseURL() const { return baseURL_; }
  std::shared_ptr<HTTPRequestSerializer> requestSerializer() const;
  void setRequestSerializer(std::shared_ptr<HTTPRequestSerializer> serializer);

  // The task is null when the request could not be built; failure then gets that error.
  // The reply is handed over: a handler taking it by value keeps it without a copy.
  using Success = std::function<void(URLSessionDataTask* task, Value responseObject)>;
  using Failure = std::function<void(URLSessionDataTask* task, const Error& error)>;

  // `serializer`, when given, reads the reply in place of the manager's.
  std::shared_ptr<URLSessionDataTask> GET(
      const std::string& URLString, const Value& parameters, ProgressHandler downloadProgress,
      Success success, Failure failure,
      std::shared_ptr<HTTPResponseSerializer> serializer = nullptr);
  std::shared_ptr<URLSessionDataTask> POST(const std::string& URLString, const Value& parameters,
                                           ProgressHandler uploadProgress, Success success,
                                           Failure failure);
  // A multipart POST: the parameters as parts, then what `body` appends (files stream from disk).
  std::shared_ptr<URLSessionDataTask> POST(
      const std::string& URLString, const Value& parameters,
      const std::function<OptionalError(MultipartFormData&)>& body, ProgressHandler uploadProgress,
      Success success, Failure failure);
  std::shared_ptr<URLSessionDataTask> DELETE(const std::string& URLString, const Value& parameters,
                                             Success success, Failure failure);
  std::shared_ptr<URLSessionDataTask> PUT(const std::string& URLString, const Value& parameters,
                                          Success success, Failure failure);

  // The URL string a path stands for (against the base URL).
  std::string resolve(const std::string& URLString) const;

 protected:
  std::shared_ptr<URLSessionDataTask> run(
      Result<URLRequest> request, ProgressHandler uploadProgress, ProgressHandler downloadProgress,
      Success success, Failure failure,
      std::shared_ptr<HTTPResponseSerializer> serializer = nullptr);

 private:
  std::optional<URL> baseURL_;
  // Guards requestSerializer_.
  mutable std::mutex mutex_;
  std::shared_ptr<HTTPRequestSerializer> requestSerializer_;
};

}  // namespace platform::net
