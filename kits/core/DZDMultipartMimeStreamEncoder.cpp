/*
 * Builds a multipart/form-data body piece by piece on an output stream. An encoding runs from
 * beginEncoding, which opens the stream and writes the header line, through the parts to
 * endEncoding, which writes the closing line and closes the stream. Parts are put together from
 * text and data pieces that go through writeData, which adds to length_ what the stream took. The
 * boundary is fixed at construction, so the parts, the closing line and the Content-Type value
 * agree.
 */
#include "kits/core/DZDMultipartMimeStreamEncoder.h"

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDHost.h"
#include "kits/core/DZDLog.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"

std::string DZDMultipartMimeStreamEncoder::generateBoundary() { return DZDGenerateUUIDString(); }

std::string DZDMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(
    const std::string& boundary) {
  return "multipart/form-data; boundary=" + boundary;
}

// A missing stream gives no encoder. The constructor itself does not check, and beginEncoding uses
// the stream straight away, so direct callers must pass a real one.
std::shared_ptr<DZDMultipartMimeStreamEncoder> DZDMultipartMimeStreamEncoder::encoderWithStream(
    std::shared_ptr<platform::net::OutputStream> stream, std::optional<std::string> boundary) {
  if (!stream) return nullptr;
  return std::make_shared<DZDMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

DZDMultipartMimeStreamEncoder::DZDMultipartMimeStreamEncoder(
    std::shared_ptr<platform::net::OutputStream> stream, std::optional<std::string> boundary)
    : boundary_(boundary ? std::move(*boundary) : generateBoundary()), stream_(std::move(stream)) {}

// The whole body is held in memory before the request gets it. The block must be callable here,
// since it is wrapped in another function and the check in encode sees just the wrapper.
void DZDMultipartMimeStreamEncoder::populateRequest(
    platform::net::URLRequest& request,
    const std::function<void(DZDMultipartMimeStreamEncoder&)>& block) {
  auto stream = std::make_shared<platform::net::MemoryOutputStream>();
  DZDMultipartMimeStreamEncoder encoder(stream, std::nullopt);
  encoder.encode([&] { block(encoder); });
  request.setValue(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
  // Read after encode has returned, because the length is complete only once the closing line is
  // written.
  request.setValue(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
  request.setHTTPBody(stream->data());
}

void DZDMultipartMimeStreamEncoder::encode(const std::function<void()>& block) {
  beginEncoding();
  if (block) block();
  endEncoding();
}

void DZDMultipartMimeStreamEncoder::beginEncoding() {
  // Starting from zero keeps the bytes of an earlier encoding out of this body's Content-Length.
  length_ = 0;
  stream_->open();
  writeData(headerData());
}

void DZDMultipartMimeStreamEncoder::endEncoding() {
  // The closing line has to go out while the stream is still open.
  writeData(footerData());
  stream_->close();
}

void DZDMultipartMimeStreamEncoder::addValue(const platform::Value& value,
                                             const std::string& fieldName) {
  // A skipped part writes nothing at all, not even its boundary line, so the body stays well
  // formed.
  if (value.isNull() || fieldName.empty()) return;
  writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
            "\"\r\n");
  // The blank line made by the second \r\n ends the part's headers; what follows is the value.
  writeText("Content-Type: text/plain\r\n\r\n");
  writeText((value.isString() ? *value.string() : value.description()) + "\r\n");
}

void DZDMultipartMimeStreamEncoder::addFileData(const platform::Data& data,
                                                const std::string& fileName,
                                                const std::optional<std::string>& mimeType,
                                                const std::string& fieldName) {
  // Empty data is not a reason to skip: the part is then written with its headers and no content.
  if (fileName.empty() || fieldName.empty()) return;
  writeText("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + fieldName +
            "\"; filename=\"" + fileName + "\"\r\n");
  if (mimeType) {
    writeText("Content-Type: " + *mimeType + "\r\n");
    writeText("Content-Transfer-Encoding: binary\r\n\r\n");
  } else {
    writeText("Content-Type: application/octet-stream\r\n\r\n");
  }
  writeData(data);
  // This line break belongs to the boundary that comes next and not to the file, so it is added
  // whatever the data ends with.
  writeText("\r\n");
}

void DZDMultipartMimeStreamEncoder::addFile(const std::string& path, const std::string& fileName,
                                            const std::optional<std::string>& mimeType,
                                            const std::string& fieldName) {
  // The file is read whole before a part is begun, so a file that cannot be read leaves no
  // half-written part in the body.
  auto data =
      platform::FileIO::readRegularFile(path, platform::Limits::current().files.uploadFileBytes);
  if (!data.ok()) {
    DZDLogProblem("[Dazudi] Not sending " + path + ": " + data.error().localizedDescription());
    return;
  }
  addFileData(*data, fileName, mimeType, fieldName);
}

std::string DZDMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
  return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}

std::string DZDMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const {
  return std::to_string(length_);
}

bool DZDMultipartMimeStreamEncoder::writeBytes(const void* bytes, std::size_t length) {
  long written = stream_->write(static_cast<const std::uint8_t*>(bytes), length);
  // The sign is tested before the cast, since a negative result would turn into a huge unsigned
  // number. After a partial write the length does not grow at all, not even by the bytes that were
  // taken.
  if (written < 0 || static_cast<std::size_t>(written) != length) {
    DZDLogProblem("[Dazudi] Failed to write bytes to stream");
    return false;
  }
  length_ += static_cast<std::uint32_t>(written);
  return true;
}

void DZDMultipartMimeStreamEncoder::writeData(const platform::Data& data) {
  // Data may come in several ranges, each written on its own. The pointer is the base that
  // range.location is added to. A short write stops the remaining ranges of this data, while
  // ranges already written stay counted and later calls still try to write.
  DZDEnumerateDataByteRanges(data, [&](const std::uint8_t* bytes, DZDByteRange range, bool* stop) {
    long written = stream_->write(bytes + range.location, range.length);
    if (written < 0 || static_cast<std::size_t>(written) != range.length) {
      DZDLogProblem("[Dazudi] Failed to write data to stream");
      *stop = true;
      return;
    }
    length_ += static_cast<std::uint32_t>(written);
  });
}

platform::Data DZDMultipartMimeStreamEncoder::headerData() const {
  return platform::Data::fromString("MIME-Version: 1.0\r\n");
}

platform::Data DZDMultipartMimeStreamEncoder::footerData() const {
  // The two dashes after the boundary mark the end of the body. With a 36-character boundary the
  // line takes 2 + 36 + 2 + 2 = 42 bytes.
  return platform::Data::fromString("--" + boundary_ + "--\r\n");
}
