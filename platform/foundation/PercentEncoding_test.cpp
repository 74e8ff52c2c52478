/*
 * Pins down the exact output of percent-encoding for the named character sets, the form variant in
 * both directions, and what decoding accepts or refuses. Tables drive the set and decoding tests,
 * with the name or text printed on failure to identify the case.
 */
#include "platform/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PercentEncodingTest, EachSetEscapesWhatItMust) {
  // One sample mixes reserved characters, a space, a quote, a percent sign and a two-byte UTF-8
  // character, so the sets differ visibly: "?" stays in a query but becomes "%3F" in a path.
  const std::string sample = "a b/c?d&e=f+g#h:i@j;k'l[m]n%o\"p~q*r\xC3\xA9";
  struct Case {
    const char* name;
    // Holding a reference is enough, as the sets are statics that outlive the table.
    const URLCharacterSet& set;
    const char* expected;
  } cases[] = {
      {"query", URLCharacterSet::URLQueryAllowed(),
       "a%20b/c?d&e=f+g%23h:i@j;k'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
      {"path", URLCharacterSet::URLPathAllowed(),
       "a%20b/c%3Fd&e=f+g%23h:i@j%3Bk'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
      {"host", URLCharacterSet::URLHostAllowed(),
       "a%20b%2Fc%3Fd&e=f+g%23h:i%40j;k'l[m]n%25o%22p~q*r%C3%A9"},
      {"fragment", URLCharacterSet::URLFragmentAllowed(),
       "a%20b/c?d&e=f+g%23h:i@j;k'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
      {"user", URLCharacterSet::URLUserAllowed(),
       "a%20b%2Fc%3Fd&e=f+g%23h%3Ai%40j;k'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
      {"password", URLCharacterSet::URLPasswordAllowed(),
       "a%20b%2Fc%3Fd&e=f+g%23h%3Ai%40j;k'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
      {"unreserved", URLCharacterSet::unreserved(),
       "a%20b%2Fc%3Fd%26e%3Df%2Bg%23h%3Ai%40j%3Bk%27l%5Bm%5Dn%25o%22p~q%2Ar%C3%A9"},
      {"legacy", URLCharacterSet::legacyURLAllowed(),
       "a%20b/c?d&e=f+g#h:i@j;k'l[m]n%25o%22p~q*r%C3%A9"},
      {"uri", URLCharacterSet::uriAllowed(),
       "a%20b/c?d&e=f+g%23h:i@j;k'l%5Bm%5Dn%25o%22p~q*r%C3%A9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentEncoding::encode(sample, c.set), c.expected) << c.name;
}

TEST(PercentEncodingTest, FormEncodingWritesSpaceAsPlusAndEscapesEveryReservedCharacter) {
  EXPECT_EQ(PercentEncoding::encodeForm("a b+c&d=e!*'();:@$,/?%#[]~-._"),
            "a+b%2Bc%26d%3De%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%25%23%5B%5D~-._");
  // The bare plus comes back as a space and the escaped one as a plus, which fails if the
  // replacement runs after decoding.
  EXPECT_EQ(PercentEncoding::decodeForm("a+b%2Bc"), "a b+c");
}

TEST(PercentEncodingTest, DecodingRefusesMalformedEscapesAndBrokenUTF8) {
  struct Case {
    const char* text;
    // The optional keeps an empty result apart from a refusal: "" decodes to an empty string,
    // while "%" gives none. The last three cases have well-formed escapes and are refused only
    // because the bytes they produce aren't valid UTF-8.
    std::optional<std::string> expected;
  } cases[] = {
      {"a%20b", "a b"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"plus+stays", "plus+stays"},
      {"%2525", "%25"},
      {"", ""},
      {"%", std::nullopt},
      {"ab%2", std::nullopt},
      {"%zz", std::nullopt},
      {"%C3", std::nullopt},        // truncated sequence
      {"%C0%AF", std::nullopt},     // overlong "/"
      {"%ED%A0%80", std::nullopt},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncoding::decode(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace platform
