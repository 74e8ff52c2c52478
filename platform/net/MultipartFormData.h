#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/InputStream.h"

namespace platform::net {

// A multipart/form-data body built part by part. File parts are read from disk while the body
// is sent, so memory stays small whatever the files weigh.
class MultipartFormData {
 public:
  // A fresh random boundary.
  MultipartFormData();
  explicit MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {}

  // A file part; the file must be a regular file (OpenedFile::open), else an error and nothing
  // added. It is opened now and its bytes are read from that descriptor when the body is sent.
  OptionalError appendPartWithFileURL(const std::string& path, const std::string& name,
                                      const std::string& fileName, const std::string& mimeType);
  void appendPartWithFileData(const Data& data, const std::string& name,
                              const std::string& fileName, const std::string& mimeType);
  void appendPartWithFormData(const Data& data, const std::string& name);
  void appendPartWithHeaders(const HTTPHeaders& headers, const Data& body);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string contentType() const;
  std::uint64_t contentLength() const;
  // A stream over the whole body; each call starts over.
  std::unique_ptr<InputStream> makeStream() const;

 private:
  struct Part {
    std::string head;  // boundary line and headers
    Data data;
    std::shared_ptr<const OpenedFile> file;
    std::uint64_t size = 0;
  };
  std::string boundary_;
  std::vector<Part> parts_;
};

}  // namespace platform::net
