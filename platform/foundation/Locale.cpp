/*
 * Finds the user's locale and languages in the environment, and hands language, region and text
 * order to ICU. A Locale keeps only its identifier, from which each query builds the ICU object it
 * needs.
 */
#include "platform/foundation/Locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {
std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

Locale Locale::currentLocale() {
  std::string id = envOrEmpty("ZORVIK_LOCALE");
  // The first variable that is not empty wins; one set to an empty text counts as unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!id.empty()) break;
    id = envOrEmpty(name);
  }
  // Cut before the test below, so that "C.UTF-8" becomes "C" and ends as "en_US".
  id = id.substr(0, id.find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") id = "en_US";
  return Locale(id);
}

std::vector<std::string> Locale::preferredLanguages() {
  std::vector<std::string> out;
  std::string list = envOrEmpty("LANGUAGE");
  // For "de_DE:en" the items start at 0 and 3 + 3 = 6; the next start, 9, is past the size of 8
  // and ends the loop. Empty items are skipped.
  for (std::size_t start = 0; start < list.size();) {
    auto end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    item = item.substr(0, item.find_first_of(".@"));
    for (char& c : item)
      if (c == '_') c = '-';
    if (!item.empty() && item != "C" && item != "POSIX") out.push_back(item);
    start = end + 1;
  }
  if (out.empty()) out.push_back(currentLocale().languageCode());
  return out;
}

std::string Locale::languageCode() const { return icu::Locale(identifier_.c_str()).getLanguage(); }

std::string Locale::countryCode() const { return icu::Locale(identifier_.c_str()).getCountry(); }

int Locale::compare(std::string_view a, std::string_view b) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(identifier_.c_str()), status));
  // Without a collator the order is that of the bytes, so "Z" comes before "a".
  if (U_FAILURE(status) || !collator) return a < b ? -1 : (a == b ? 0 : 1);
  auto order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                     status);
  if (U_FAILURE(status)) return a < b ? -1 : (a == b ? 0 : 1);
  return order == UCOL_LESS ? -1 : (order == UCOL_EQUAL ? 0 : 1);
}

}  // namespace platform
