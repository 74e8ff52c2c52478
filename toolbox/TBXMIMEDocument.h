#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchData.h"
#include "platform/foundation/Data.h"
#include "platform/net/InputStream.h"

// One part of a multipart MIME body: a header map and a body. Parsed parts may have neither;
// their bodies share the parsed data's bytes. The header block is made once, on first use.
class TBXMIMEDocumentPart {
 public:
  using Headers = std::map<std::string, std::string>;

  TBXMIMEDocumentPart(std::optional<Headers> headers, std::optional<platform::DispatchData> body);
  static std::shared_ptr<TBXMIMEDocumentPart> partWithHeaders(
      std::optional<Headers> headers, std::optional<platform::DispatchData> body);

  const std::optional<Headers>& headers() const { return headers_; }
  const std::optional<platform::DispatchData>& body() const { return body_; }
  const platform::Data& headerData() const;
  // Header block length + body length.
  std::uint64_t length() const;
  // Whether the whole byte string occurs in the header block or in the body.
  bool containsBytes(const std::uint8_t* bytes, std::size_t length) const;
  std::string description() const;

  friend bool operator==(const TBXMIMEDocumentPart& a, const TBXMIMEDocumentPart& b);

 private:
  std::optional<Headers> headers_;
  mutable std::optional<platform::Data> headerData_;
  std::optional<platform::DispatchData> body_;
};

// Builds a multipart MIME body from parts, with a boundary no part contains, as data blocks, a
// gather stream or dispatch data; and parses such a body back into parts. No locking: a document
// belongs to one thread at a time.
//
// Layout, per part: "\r\n--" boundary "\r\n", the header block ("Name: value\r\n" per header,
// names in case-insensitive order, then "\r\n"), the body; then "\r\n--" boundary "--\r\n".
class TBXMIMEDocument {
 public:
  static std::unique_ptr<TBXMIMEDocument> MIMEDocument();

  void addPartWithHeaders(std::optional<TBXMIMEDocumentPart::Headers> headers,
                          std::optional<platform::DispatchData> body);
  const std::vector<std::shared_ptr<TBXMIMEDocumentPart>>& parts() const { return parts_; }

  // The boundary, chosen on first use and kept until a part is added or the seed is set. One set
  // by the caller is used unchecked.
  const std::string& boundary();
  void setBoundary(std::string boundary) { boundary_ = std::move(boundary); }
  // 0 draws from the system's random source; another seed makes the boundaries repeatable.
  void seedRandomWith(std::uint32_t seed);
  std::uint32_t random();

  // Each out argument may be null. The blocks are appended to `blocks`.
  void generateDataArray(std::vector<platform::Data>* blocks, std::uint64_t* length,
                         std::string* boundary);
  // A gather stream over the blocks (TBXGatherInputStream must be loaded).
  void generateInputStream(std::shared_ptr<platform::net::InputStream>* stream,
                           std::uint64_t* length, std::string* boundary);
  // The blocks as one dispatch data value; nullopt for no blocks.
  void generateDispatchData(std::optional<platform::DispatchData>* data, std::uint64_t* length,
                            std::string* boundary);
  std::string description() const;

  // The header block of a header map.
  static platform::Data dataWithHeaders(const std::optional<TBXMIMEDocumentPart::Headers>& headers);
  // Reads "Name: value" lines; stops at the first line it cannot read or with an empty value.
  // nullopt for data that is not UTF-8.
  static std::optional<TBXMIMEDocumentPart::Headers> headersWithData(std::string_view data);
  // The parts between the boundaries of a multipart body; nullopt when there are fewer than two
  // boundaries or no stretch between them makes a part.
  static std::optional<std::vector<std::shared_ptr<TBXMIMEDocumentPart>>> MIMEPartsWithBoundary(
      std::string_view boundary, const platform::DispatchData& data);

  // The offsets (ascending, absolute) of a needle in data made of several ranges, found also
  // across range edges; the range where each match starts goes to `blockNumbers` when given.
  static void searchData(const platform::DispatchData& data, const std::uint8_t* needle,
                         std::size_t needleLength, std::vector<std::uint64_t>* offsets,
                         std::vector<std::int64_t>* blockNumbers = nullptr);

 private:
  std::vector<std::shared_ptr<TBXMIMEDocumentPart>> parts_;
  std::optional<std::string> boundary_;
  std::uint32_t randomSeed_ = 0;
};

// Finds the needle in the haystack: the matched length (the needle's length, or less for a
// start of the needle that runs over the haystack's end), with its position in `foundOffset`
// when given; 0 when there is none.
std::size_t TBXFindBytes(const std::uint8_t* needle, std::size_t needleLength,
                         const std::uint8_t* haystack, std::size_t haystackLength,
                         std::size_t* foundOffset);
