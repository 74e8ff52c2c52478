/*
 * Encodes and decodes base64 by picking one of two alphabets, setting its padding, and passing the
 * work to that encoding object. The four public methods differ only in the alphabet and direction
 * they choose.
 */
#include "tagmanager/container/functions/TAGBase64Encoder.h"

#include "tagmanager/container/functions/TAGRadixStringEncoding.h"

namespace {

std::shared_ptr<TAGRadixStringEncoding> encoding(bool webSafe, bool noPadding) {
  auto encoding = webSafe ? TAGRadixStringEncoding::rfc4648Base64WebsafeStringEncoding()
                          : TAGRadixStringEncoding::rfc4648Base64StringEncoding();
  // The flag is inverted here: callers say `noPadding`, the encoding asks whether to pad. It is
  // set on every call, before the encoding is used.
  encoding->setDoPad(!noPadding);
  return encoding;
}

}  // namespace

std::string TAGBase64Encoder::encode(std::string_view bytes, bool noPadding) {
  return encoding(false, noPadding)->encode(bytes);
}

std::string TAGBase64Encoder::encodeWebSafe(std::string_view bytes, bool noPadding) {
  return encoding(true, noPadding)->encode(bytes);
}

std::optional<platform::Data> TAGBase64Encoder::decode(std::string_view text, bool noPadding) {
  return encoding(false, noPadding)->decode(text);
}

std::optional<platform::Data> TAGBase64Encoder::decodeWebSafe(std::string_view text,
                                                              bool noPadding) {
  return encoding(true, noPadding)->decode(text);
}
