/*
 * Builds multipart/form-data bodies and streams them without joining them in memory. Each append
 * call stores a part: finished header lines plus either bytes or an already opened file.
 * makeStream() turns the parts into a flat list of pieces with boundaries between them and adds up
 * the length, and the stream reads that list in order. Building a stream leaves the parts
 * unchanged, so the same body can be produced again from its start.
 */
#include "platform/net/MultipartFormData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"
#include "platform/home/HomeFolder.h"

namespace platform::net {

namespace {

// Names go inside a quoted header parameter: quotes are escaped and line breaks dropped, so a
// name can neither end the parameter nor start a new header.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : HTTPHeaders::sanitized(text)) {
    if (c == '"') {
      out += "%22";
    } else {
      out += c;
    }
  }
  return out;
}

// Joins the pieces into one stream. index_ is the current piece; within it, offset_ tracks byte
// pieces and file_ tracks file pieces.
class MultipartStream : public InputStream {
 public:
  struct Piece {
    Data bytes;
    std::shared_ptr<const OpenedFile> file;  // read from its start
  };
  MultipartStream(std::vector<Piece> pieces, std::uint64_t length)
      : pieces_(std::move(pieces)), length_(length) {}

  // Fills the buffer across piece borders, so a short count means the pieces have run out. A
  // failing file gives -1 even if earlier pieces already filled part of the buffer in this call.
  long read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t total = 0;
    while (total < size && index_ < pieces_.size()) {
      Piece& piece = pieces_[index_];
      long n;
      if (piece.file) {
        // Made when the piece is reached, so reading starts at offset 0 on the descriptor already
        // open.
        if (!file_) file_ = std::make_unique<FileInputStream>(piece.file);
        n = file_->read(buffer + total, size - total);
        if (n < 0) {
          error_ = file_->error();
          return -1;
        }
      } else {
        n = static_cast<long>(std::min(size - total, piece.bytes.size() - offset_));
        std::memcpy(buffer + total, piece.bytes.bytes() + offset_, static_cast<std::size_t>(n));
        offset_ += static_cast<std::size_t>(n);
      }
      total += static_cast<std::size_t>(n);
      // A file piece ends only when its stream answers 0, which lets FileInputStream compare the
      // length with the announced one. If the buffer fills exactly at the file's last byte, the
      // next call gets that 0 and moves on to the following piece.
      bool pieceDone = piece.file ? n == 0 : offset_ == piece.bytes.size();
      if (pieceDone) {
        ++index_;
        offset_ = 0;
        file_.reset();
      }
    }
    return static_cast<long>(total);
  }
  std::optional<std::uint64_t> length() const override { return length_; }
  std::optional<Error> error() const override { return error_; }

 private:
  std::vector<Piece> pieces_;
  std::uint64_t length_;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
  std::unique_ptr<FileInputStream> file_;
  std::optional<Error> error_;
};

}  // namespace

// Joins the first 8 digits of one UUID and the last 12 of another, both free of hyphens.
MultipartFormData::MultipartFormData()
    : boundary_("Boundary+" + UUID().UUIDString().substr(0, 8) + UUID().UUIDString().substr(24)) {}

std::string MultipartFormData::contentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

OptionalError MultipartFormData::appendPartWithFileURL(const std::string& path,
                                                       const std::string& name,
                                                       const std::string& fileName,
                                                       const std::string& mimeType) {
  // Opened now, and sent from this descriptor: what is in the file's place later is not read.
  auto file = OpenedFile::open(path);
  if (!file) {
    // The POSIX code survives only in the description; each failure to open is reported as 260.
    const int code = static_cast<int>(file.error().code);
    Value info;
    // No path: the caller found no file of the app's under the part's name (a name it refused).
    info.set(kLocalizedDescriptionKey,
             "The file \"" + (path.empty() ? fileName : lastPathComponentOf(path)) +
                 "\" couldn\u2019t be opened: " +
                 (path.empty() ? std::string("the app keeps no file under that name")
                               : HomeFolder::describeRefusal(code)));
    info.set("NSFilePath", path);
    return Error(kCocoaErrorDomain, 260, std::move(info));  // no such file
  }
  Part part;
  part.head = "Content-Disposition: form-data; name=\"" + quoted(name) + "\"; filename=\"" +
              quoted(fileName) + "\"\r\nContent-Type: " + HTTPHeaders::sanitized(mimeType) + "\r\n";
  // The size must be read before the next line moves the file out of the result.
  part.size = (*file)->size();
  part.file = std::move(file).value();
  parts_.push_back(std::move(part));
  return std::nullopt;
}

void MultipartFormData::appendPartWithFileData(const Data& data, const std::string& name,
                                               const std::string& fileName,
                                               const std::string& mimeType) {
  HTTPHeaders headers;
  headers.set("Content-Disposition",
              "form-data; name=\"" + quoted(name) + "\"; filename=\"" + quoted(fileName) + "\"");
  headers.set("Content-Type", mimeType);
  appendPartWithHeaders(headers, data);
}

void MultipartFormData::appendPartWithFormData(const Data& data, const std::string& name) {
  HTTPHeaders headers;
  headers.set("Content-Disposition", "form-data; name=\"" + quoted(name) + "\"");
  appendPartWithHeaders(headers, data);
}

void MultipartFormData::appendPartWithHeaders(const HTTPHeaders& headers, const Data& body) {
  Part part;
  // The other data appenders end up here, so values they pass on as given, such as mimeType, are
  // sanitized in this loop.
  for (const auto& [key, value] : headers)
    part.head += HTTPHeaders::sanitized(key) + ": " + HTTPHeaders::sanitized(value) + "\r\n";
  part.data = body;
  part.size = body.size();
  parts_.push_back(std::move(part));
}

std::unique_ptr<InputStream> MultipartFormData::makeStream() const {
  std::vector<MultipartStream::Piece> pieces;
  std::uint64_t length = 0;
  auto text = [&](const std::string& s) {
    pieces.push_back({Data::fromString(s), nullptr});
    length += s.size();
  };
  for (const auto& part : parts_) {
    // The head already ends with a line break, so the one added here forms the blank line between
    // headers and content.
    text("--" + boundary_ + "\r\n" + part.head + "\r\n");
    if (part.file) {
      pieces.push_back({Data(), part.file});
      length += part.size;
    } else if (!part.data.empty()) {
      pieces.push_back({part.data, nullptr});
      length += part.size;
    }
    // Ends the content before the next boundary, and is written for an empty part too.
    text("\r\n");
  }
  text("--" + boundary_ + "--\r\n");
  return std::make_unique<MultipartStream>(std::move(pieces), length);
}

// Takes the sum from a new stream, so the announced length follows the same layout as the bytes
// sent. No file content is read for it.
std::uint64_t MultipartFormData::contentLength() const { return *makeStream()->length(); }

}  // namespace platform::net
