// The toolbox's MIME parser: the first line of the input is the boundary, the rest the body.
// Parsing never reads outside the body; the body cut into several ranges parses to the same
// parts as in one piece; the parts of a parse, generated again with their boundary, parse back
// to the same bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "toolbox/TBXMIMEDocument.h"

namespace {

using Parts = std::optional<std::vector<std::shared_ptr<TBXMIMEDocumentPart>>>;

bool sameParts(const Parts& a, const Parts& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!(*(*a)[i] == *(*b)[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline == 0) return 0;
  std::string_view boundary = input.substr(0, newline);
  std::string_view body = input.substr(newline + 1);

  platform::DispatchData whole(body.data(), body.size());
  Parts parts = TBXMIMEDocument::MIMEPartsWithBoundary(boundary, whole);
  if (parts) {
    for (const auto& part : *parts) FUZZ_CHECK(part->length() <= body.size() + 2);
  }

  // The same bytes in ranges of 1, 3 and 7 bytes and the rest.
  platform::DispatchData cut;
  std::size_t offset = 0;
  for (std::size_t step : {1, 3, 7}) {
    if (offset >= body.size()) break;
    std::size_t take = std::min(step, body.size() - offset);
    cut = platform::DispatchData::concat(cut, platform::DispatchData(body.data() + offset, take));
    offset += take;
  }
  if (offset < body.size())
    cut = platform::DispatchData::concat(
        cut, platform::DispatchData(body.data() + offset, body.size() - offset));
  FUZZ_CHECK(sameParts(parts, TBXMIMEDocument::MIMEPartsWithBoundary(boundary, cut)));

  if (parts) {
    TBXMIMEDocument document;
    for (const auto& part : *parts)
      if (part->body()) document.addPartWithHeaders(TBXMIMEDocumentPart::Headers{}, part->body());
    std::optional<platform::DispatchData> generated;
    std::string chosen;
    document.generateDispatchData(&generated, nullptr, &chosen);
    // A boundary the document checked against every part cuts the same bodies out again.
    if (chosen.rfind("END_OF_PART", 0) == 0) {
      Parts again = TBXMIMEDocument::MIMEPartsWithBoundary(chosen, *generated);
      FUZZ_CHECK(again.has_value() == !document.parts().empty());
      if (again) {
        FUZZ_CHECK(again->size() == document.parts().size());
        for (std::size_t i = 0; i < again->size(); ++i)
          FUZZ_CHECK((*again)[i]->body() == document.parts()[i]->body());
      }
    }
  }
  return 0;
}
