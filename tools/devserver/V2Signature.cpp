/*
 * Computes and checks the digest over a request's parameters, and turns a query string into the
 * parameter list it is computed from. verify() recomputes the digest through sign(), which hashes
 * what signingText() builds, and signingText() asks isSigned() which keys belong in it. No state
 * is kept here between calls.
 */
#include "tools/devserver/V2Signature.h"

#include <algorithm>

#include "platform/foundation/Text.h"
#include "tools/devserver/Secrets.h"

namespace devserver {

namespace {

// The -1 for any other character is what lets percentDecode() leave a malformed escape as it
// stands.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%2" at the end, i + 2 equals the size, so the '%'
    // is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

// The match is exact in letter case, so a key such as "APIKEY" counts as signed.
bool V2Signature::isSigned(const std::string& key) {
  return key != "format" && key != "signature" && key != "controller" && key != "module" &&
         key != "apiKey" && key != "action";
}

std::string V2Signature::signingText(const std::string& apiKey, const std::string& salt,
                                     const std::string& action, const ParamList& params) {
  ParamList sorted;
  for (auto& p : params)
    if (isSigned(p.first)) sorted.push_back(p);
  // A stable sort keeps repeated keys, and keys differing only in letter case, in the order they
  // were given, so the text stays predictable.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return platform::asciiLowercase(a.first) < platform::asciiLowercase(b.first);
  });
  std::string text = apiKey + salt + action;
  for (auto& [key, value] : sorted) text += key + value;
  return text;
}

std::string V2Signature::sign(const std::string& apiKey, const std::string& salt,
                              const std::string& action, const ParamList& params) {
  return Secrets::md5Hex(signingText(apiKey, salt, action, params));
}

bool V2Signature::verify(const std::string& apiKey, const std::string& salt,
                         const std::string& action, const ParamList& params,
                         const std::string& signature) {
  return Secrets::constantTimeEquals(sign(apiKey, salt, action, params),
                                     platform::asciiLowercase(signature));
}

ParamList V2Signature::parseQuery(const std::string& query) {
  ParamList out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    // The pair is cut out before decoding, so an escaped "%26" or "%3D" ends up inside a key or
    // value and never splits one.
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos)
        out.emplace_back(percentDecode(pair), "");
      else
        out.emplace_back(percentDecode(pair.substr(0, eq)), percentDecode(pair.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace devserver
