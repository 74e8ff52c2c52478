/*
 * Reduces text to a plain form for searching by decomposing it, dropping accents and folding case,
 * then compares prefixes in that form. "Été" becomes "ete".
 */
#include "platform/foundation/SearchFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace platform {

std::string searchFolded(std::string_view text) {
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decompose = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = decompose->normalize(source, status);
  // Without the normalizer the text goes on undecomposed, so accents built into a letter stay.
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    // Reads a surrogate pair as one character; the step below is then 2 units instead of 1.
    UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  kept.foldCase();
  std::string out;
  kept.toUTF8String(out);
  return out;
}

bool hasSearchPrefix(std::string_view text, std::string_view prefix) {
  return searchFolded(text).starts_with(searchFolded(prefix));
}

}  // namespace platform
