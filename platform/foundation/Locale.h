#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A locale by identifier ("en_US_POSIX", "de_DE"). Formatting classes take one; this header
// keeps the ICU types out of its users.
class Locale {
 public:
  explicit Locale(std::string identifier = "en_US_POSIX");
  // The user's locale: ZORVIK_LOCALE, else LC_ALL / LC_MESSAGES / LANG without the encoding
  // ("de_DE.UTF-8" -> "de_DE"); "en_US" when none is set or it is "C"/"POSIX".
  static Locale currentLocale();
  // The user's languages in order of preference ("de-DE", "en"): LANGUAGE (colon-separated),
  // else the current locale's language.
  static std::vector<std::string> preferredLanguages();

  const std::string& localeIdentifier() const { return identifier_; }
  std::string languageCode() const;
  // Empty when the identifier names no region.
  std::string countryCode() const;

  // Orders two texts as this locale's users expect (-1, 0 or 1): case and accents weigh less
  // than letters, so "locale" sorts between "IDFA_FLAG" and "MAKE".
  int compare(std::string_view a, std::string_view b) const;

  friend bool operator==(const Locale&, const Locale&) = default;

 private:
  std::string identifier_;
};

}  // namespace platform
