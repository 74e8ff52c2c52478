#pragma once

#include <string_view>

// Text checks of the sign-in, sign-up and password-reset forms.
class TextUtil {
 public:
  // Whether the whole text, ignoring case, is an e-mail address of the RFC 5322 form (the general
  // expression in wide use: dot-separated atoms or a quoted string, "@", then dot-separated labels
  // or a bracketed IPv4 or tagged literal). False for the empty text.
  static bool isEmailAdressValid(std::string_view email);
};
