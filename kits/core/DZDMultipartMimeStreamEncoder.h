#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/net/OutputStream.h"
#include "platform/net/URLRequest.h"

// Writes a multipart/form-data body onto an output stream and counts what the stream took:
//
//   MIME-Version: 1.0\r\n
//   --B\r\nContent-Disposition: form-data; name="N"\r\nContent-Type: text/plain\r\n\r\nV\r\n
//   --B\r\nContent-Disposition: form-data; name="N"; filename="F"\r\n
//     Content-Type: T\r\nContent-Transfer-Encoding: binary\r\n\r\n<bytes>\r\n
//   --B--\r\n
//
// (a file part without a type has "Content-Type: application/octet-stream\r\n\r\n" and no
// transfer-encoding line). Names are written as given. A write the stream does not take whole is
// logged and ends that piece; `length` keeps counting only what was taken.
class DZDMultipartMimeStreamEncoder {
 public:
  // A new boundary: a UUID in its canonical form.
  static std::string generateBoundary();
  static std::string contentTypeHTTPHeaderValueWithBoundary(const std::string& boundary);
  // A new boundary when none is given.
  static std::shared_ptr<DZDMultipartMimeStreamEncoder> encoderWithStream(
      std::shared_ptr<platform::net::OutputStream> stream,
      std::optional<std::string> boundary = std::nullopt);
  DZDMultipartMimeStreamEncoder(std::shared_ptr<platform::net::OutputStream> stream,
                                std::optional<std::string> boundary);

  // Encodes the parts the block adds into memory and sets the request's "Content-Type",
  // "Content-Length" and body.
  static void populateRequest(platform::net::URLRequest& request,
                              const std::function<void(DZDMultipartMimeStreamEncoder&)>& block);

  void encode(const std::function<void()>& block);
  void beginEncoding();
  void endEncoding();
  // A text part; nothing for a null value or an empty name. Non-strings as their description.
  void addValue(const platform::Value& value, const std::string& fieldName);
  // A file part; nothing for an empty file name or field name.
  void addFileData(const platform::Data& data, const std::string& fileName,
                   const std::optional<std::string>& mimeType, const std::string& fieldName);
  // A file part with the bytes of the file at the path, when it is a regular file (no link) of
  // at most the limits' files.uploadFileBytes; else nothing, with a problem line.
  void addFile(const std::string& path, const std::string& fileName,
               const std::optional<std::string>& mimeType, const std::string& fieldName);

  std::string contentTypeHTTPHeaderValue() const;
  std::string contentLengthHTTPHeaderValue() const;
  bool writeBytes(const void* bytes, std::size_t length);
  void writeData(const platform::Data& data);
  platform::Data headerData() const;
  platform::Data footerData() const;

  std::uint32_t length() const { return length_; }
  const std::string& boundary() const { return boundary_; }
  const std::shared_ptr<platform::net::OutputStream>& outputStream() const { return stream_; }

 private:
  void writeText(const std::string& text) { writeData(platform::Data::fromString(text)); }

  std::uint32_t length_ = 0;
  std::string boundary_;
  std::shared_ptr<platform::net::OutputStream> stream_;
};
