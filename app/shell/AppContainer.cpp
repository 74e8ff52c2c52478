/*
 * Judges a setting's text by the first character left after blanks, one sign and zeros: "007" is
 * true, and "-0" leaves nothing.
 */
#include "app/shell/AppContainer.h"

#include <cctype>

bool containerBooleanValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}
