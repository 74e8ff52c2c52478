/*
 * Checks the signature functions with fixed keys and parameters: the exact text that is hashed,
 * what verify() accepts and refuses, and how a query string is split. The expected signing texts
 * are written out in full, so a change in order, filtering or concatenation shows up there before
 * any digest is compared.
 */
#include "tools/devserver/V2Signature.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

TEST(V2SignatureTest, SigningTextSortsKeysCaseInsensitivelyAndSkipsUnsignedKeys) {
  struct Case {
    const char* name;
    ParamList params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"sorted with raw values",
       {{"query", "a&b c"}, {"offset", "0"}, {"limit", "20"}},
       "KEYSALTsearchlimit20offset0querya&b c"},
      {"case-insensitive order", {{"b", "2"}, {"A", "1"}, {"c", "3"}}, "KEYSALTsearchA1b2c3"},
      {"unsigned keys add nothing",
       {{"format", "json"},
        {"apiKey", "KEY"},
        {"signature", "x"},
        {"module", "m"},
        {"controller", "c"},
        {"action", "search"},
        {"query", "q"}},
       "KEYSALTsearchqueryq"},
      {"missing value as the client prints it",
       {{"ring_id", "<null>"}},
       "KEYSALTsearchring_id<null>"},
  };
  // The case name is printed on failure, since the loop shares one expectation.
  for (const auto& c : cases)
    EXPECT_EQ(V2Signature::signingText("KEY", "SALT", "search", c.params), c.expected) << c.name;
}

TEST(V2SignatureTest, VerifyAcceptsEitherLetterCaseAndRejectsChanges) {
  ParamList params{{"limit", "20"}, {"query", "x"}};
  std::string signature = V2Signature::sign("KEY", "SALT", "search", params);
  // An MD5 digest has 16 bytes, hence 32 hex digits.
  ASSERT_EQ(signature.size(), 32u);
  std::string upper = signature;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(V2Signature::verify("KEY", "SALT", "search", params, signature));
  EXPECT_TRUE(V2Signature::verify("KEY", "SALT", "search", params, upper));
  // From here each check changes one input against the signature made above: the action, the salt,
  // a parameter value, then the signature itself.
  EXPECT_FALSE(V2Signature::verify("KEY", "SALT", "charts", params, signature));
  EXPECT_FALSE(V2Signature::verify("KEY", "OTHER", "search", params, signature));
  params[1].second = "y";
  EXPECT_FALSE(V2Signature::verify("KEY", "SALT", "search", params, signature));
  EXPECT_FALSE(V2Signature::verify("KEY", "SALT", "search", params, ""));
}

TEST(V2SignatureTest, ParseQueryDecodesEscapesButKeepsPlus) {
  // The input packs in the edge cases: a key without '=', a value containing '=', a non-hex
  // escape, an empty pair between "&&" and an escape cut short by the end.
  auto params = V2Signature::parseQuery("query=a%26b%20c+d&empty&x=1=2&bad=%zz&&t=%2");
  ParamList expected{
      {"query", "a&b c+d"}, {"empty", ""}, {"x", "1=2"}, {"bad", "%zz"}, {"t", "%2"}};
  EXPECT_EQ(params, expected);
}

}  // namespace
}  // namespace devserver
