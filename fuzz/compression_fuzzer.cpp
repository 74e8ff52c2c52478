// zlib streams: inflating arbitrary bytes (gzip, zlib or raw, in one call or in pieces) never
// fails hard and keeps to the output limit; the two ways agree; deflate then inflate is the
// identity.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  constexpr std::size_t kLimit = 1 << 20;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (CompressionFormat format : {CompressionFormat::GzipOrZlib, CompressionFormat::Raw}) {
    auto whole = Compression::inflate(bytes, kLimit, format);
    if (whole.ok()) FUZZ_CHECK(whole.value().size() <= kLimit);
    if (format != CompressionFormat::GzipOrZlib) continue;
    // The same bytes in pieces of 7: a complete stream gives the same output.
    Inflater inflater(kLimit, format);
    Data pieces;
    bool failed = false;
    for (std::size_t at = 0; at < bytes.size() && !failed; at += 7) {
      auto out = inflater.process(bytes.substr(at, 7));
      if (out.ok())
        pieces.append(out.value());
      else
        failed = true;
    }
    if (whole.ok() && !failed && !inflater.finish()) FUZZ_CHECK(pieces == whole.value());
  }

  for (CompressionFormat format :
       {CompressionFormat::Gzip, CompressionFormat::Zlib, CompressionFormat::Raw}) {
    auto packed = Compression::deflate(bytes, format);
    FUZZ_CHECK(packed.ok());
    auto unpacked = Compression::inflate(packed.value().view(), bytes.size(), format);
    FUZZ_CHECK(unpacked.ok() && unpacked.value().view() == bytes);
  }
  return 0;
}
