/*
 * Tests the macros that turn arguments into text: encoding, hashing, joining and regex captures.
 * Most tests are tables run through one helper, which compares the result and the complete log of
 * each row, so a row without log lines also demands silence. The budget test instead runs each row
 * twice, under a wide and a narrow budget, to show that large results are refused with a stated
 * reason.
 */
#include <gtest/gtest.h>

#include "tagmanager/container/functions/TAGEncode.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/container/functions/TAGHashMacro.h"
#include "tagmanager/container/functions/TAGJoinerMacro.h"
#include "tagmanager/container/functions/TAGRegexGroup.h"
#include "tagmanager/core/TAGBudget.h"

namespace {

using namespace functest;

// The result's text, or "<default>" for the default value.
std::string textOf(const TAGPValuePtr& result) {
  // The default value is recognised by identity, so an empty text that a macro really produced
  // stays apart from it.
  return result == TAGTypes::defaultValue() ? "<default>" : result->string();
}

struct Case {
  TAGPValueMap parameters;
  std::string expected;
  // Empty unless given, which means the row must log nothing.
  std::vector<std::string> logLines = {};
};

void runCases(TAGFunctionCallImplementation& macro, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A new log for each row, so that lines of one row cannot satisfy or spoil the next.
    LoggerScope log;
    auto result = macro.evaluate(c.parameters);
    // Names the row by its expected text when a check fails; rows sharing that text, such as
    // "<default>", are told apart by their log lines.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(textOf(result), c.expected);
    EXPECT_EQ(log.lines(), c.logLines);
  }
}

// Text in and base16 out are the defaults. "-_8" in base64url is the bits 111110 111111 111100,
// which give FB FF and two spare zero bits. "***" gives an empty text, while an empty argument
// gives the default value. In the long input a cut at 64 bytes would split the two-byte "ü", so 63
// are quoted, and the size named is 63 + 2 + 10 = 75. Format names are case-sensitive, and "text"
// is accepted as input but not as output.
TEST(TAGEncodeTest, Conversions) {
  TAGEncode enc;
  EXPECT_TRUE(enc.isCacheable());
  runCases(
      enc,
      {
          {{{"arg0", str("ab")}}, "6162"},
          {{{"arg0", str("ü")}}, "C3BC"},
          {{{"arg0", str("")}}, "<default>"},
          {{{"arg0", str("ab")}, {"output_format", str("base64")}}, "YWI="},
          {{{"arg0", str("ab")}, {"output_format", str("base64")}, {"no_padding", boolean(true)}},
           "YWI"},
          {{{"arg0", str("ab")}, {"output_format", str("base64")}, {"no_padding", str("TRUE")}},
           "YWI"},
          {{{"arg0", str("6162")},
            {"input_format", str("base16")},
            {"output_format", str("base64")}},
           "YWI="},
          {{{"arg0", str("-_8")}, {"input_format", str("base64url")}}, "FBFF"},
          {{{"arg0", str("+/8=")},
            {"input_format", str("base64")},
            {"output_format", str("base64url")}},
           "-_8="},
          {{{"arg0", str("***")}, {"input_format", str("base64")}}, ""},
          {{{"arg0", str("616")}, {"input_format", str("base16")}},
           "<default>",
           {"E Encode: invalid input: 616"}},
          {{{"arg0", str("6x")}, {"input_format", str("base16")}},
           "<default>",
           {"E Encode: invalid input: 6x"}},
          // A long one is quoted shortened, never cutting a character.
          {{{"arg0", str(std::string(63, 'x') + "\u00fc" + std::string(10, 'x'))},
            {"input_format", str("base16")}},
           "<default>",
           {"E Encode: invalid input: " + std::string(63, 'x') + "... (75 bytes)"}},
          {{{"arg0", str("ab")}, {"input_format", str("Text")}},
           "<default>",
           {"E Encode: unknown input format: Text"}},
          {{{"arg0", str("ab")}, {"output_format", str("text")}},
           "<default>",
           {"E Encode: unknown output format: text"}},
      });
}

// Without an algorithm the digest is MD5. "616263" read as base16 is the bytes of "abc" and must
// give the same digest as the text. An empty text is hashed like any other, while the default
// value passes through silently. Algorithm names are case-sensitive: "sha-1" is refused. The
// quoted input is cut after 64 characters, here with no wider character at the cut.
TEST(TAGHashMacroTest, DigestsAndFailures) {
  TAGHashMacro hsh;
  EXPECT_EQ(hsh.hashAlgorithms().size(), 5u);
  runCases(
      hsh,
      {
          {{{"arg0", str("abc")}}, "900150983CD24FB0D6963F7D28E17F72"},
          {{{"arg0", str("abc")}, {"algorithm", str("SHA-1")}},
           "A9993E364706816ABA3E25717850C26C9CD0D89D"},
          {{{"arg0", str("abc")}, {"algorithm", str("SHA-256")}},
           "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
          {{{"arg0", str("abc")}, {"algorithm", str("SHA-384")}},
           "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA"
           "134"
           "C825A7"},
          {{{"arg0", str("abc")}, {"algorithm", str("SHA-512")}},
           "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C2"
           "3A3"
           "FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
          {{{"arg0", str("")}}, "D41D8CD98F00B204E9800998ECF8427E"},
          {{{"arg0", str("616263")}, {"input_format", str("base16")}},
           "900150983CD24FB0D6963F7D28E17F72"},
          {{{"arg0", str("ü")}, {"algorithm", str("SHA-1")}},
           "94A759FD37735430753C7B6B80684306D80EA16E"},
          {{{"arg0", TAGTypes::defaultValue()}}, "<default>"},
          {{{"arg0", str("abc")}, {"algorithm", str("sha-1")}},
           "<default>",
           {"E Hash error. Algorithm: sha-1"}},
          {{{"arg0", str("abc")}, {"input_format", str("base64")}},
           "<default>",
           {"E Hash: unknown input format: base64"}},
          // Base16 that does not decode is a logged failure, never an exception out of the macro.
          {{{"arg0", str("zz")}, {"input_format", str("base16")}},
           "<default>",
           {"E Hash: invalid input: zz (Purported base16 string has illegal char)"}},
          // A long one is quoted shortened, never whole.
          {{{"arg0", str(std::string(100'000, 'z'))}, {"input_format", str("base16")}},
           "<default>",
           {"E Hash: invalid input: " + std::string(64, 'z') +
            "... (100000 bytes) (Purported base16 string has illegal char)"}},
      });
}

TEST(TAGJoinerMacroTest, JoinsAndEscapes) {
  TAGJoinerMacro jn;
  // The second item holds the usual separator, so rows with and without escaping give different
  // texts.
  auto abc = value(list({obj("a"), obj("b,c"), TAGNumber::withInt64(3)}));
  // One key holds "=" and one value holds a backslash, the two further characters that backslash
  // escaping has to treat.
  auto pairs = value(map({{"k=1", obj("v,1")}, {"x", obj("y\\z")}}));
  // Without separators, list items are run together and map entries use "=". Backslash escaping
  // covers the separators in use and the backslash itself, so "k=1" becomes "k\=1" and "y\z" gets
  // a second backslash. Url escaping applies to the items, not to the separators between them. The
  // "·" row has a separator of two UTF-8 bytes, which must be escaped as one character. Values
  // that are neither list nor map come out as their plain text.
  runCases(jn,
           {
               {{{"arg0", abc}, {"item_separator", str(",")}}, "a,b,c,3"},
               {{{"arg0", abc}}, "ab,c3"},
               {{{"arg0", value(map({{"k", obj("v")}}))}}, "k=v"},
               {{{"arg0", pairs}, {"item_separator", str(";")}, {"key_value_separator", str(":")}},
                "k=1:v,1;x:y\\z"},
               {{{"arg0", abc}, {"item_separator", str(",")}, {"escape", str("backslash")}},
                "a,b\\,c,3"},
               {{{"arg0", pairs}, {"item_separator", str(",")}, {"escape", str("backslash")}},
                "k\\=1=v\\,1,x=y\\\\z"},
               {{{"arg0", abc}, {"item_separator", str(",")}, {"escape", str("url")}}, "a,b%2Cc,3"},
               {{{"arg0", value(list({obj("äöü"), obj("a·b")}))},
                 {"item_separator", str("·")},
                 {"escape", str("backslash")}},
                "äöü·a\\·b"},
               {{{"arg0", str("plain")}, {"item_separator", str(",")}}, "plain"},
               {{{"arg0", num(12)}}, "12"},
               {{{"arg0", abc}, {"escape", str("html")}},
                "<default>",
                {"E Joiner: unsupported escape type"}},
           });
}

TEST(TAGTransformingMacrosTest, WhatAMacroWouldBuildPastItsBudgetIsRefusedBeforeItIsBuilt) {
  // Each row builds some 100 KiB, mostly from a few bytes of arguments: within a budget of 1 MiB
  // it is built; within one of 64 KiB it is refused, with a line saying why.
  TAGJoinerMacro jn;
  TAGEncode enc;
  TAGHashMacro hash;
  const std::string kib(1024, 'x');
  // The 100 items are one shared object, so the input is small; the 99 separators of 1 KiB make
  // the result large.
  auto items = value(list(std::vector<TAGObjectPtr>(100, obj("i"))));
  std::vector<std::pair<std::string, TAGObjectPtr>> entries;
  for (int i = 0; i < 100; ++i) entries.emplace_back("k" + std::to_string(i), obj("v"));
  // Here the size is in the items: 100 times 1 KiB is 102,400 bytes, over the narrow budget of
  // 65,536.
  auto texts = value(list(std::vector<TAGObjectPtr>(100, obj(kib))));
  // Holds the macro by its base type, so that one table can drive three kinds of function.
  struct Row {
    const char* name;
    TAGFunctionCallImplementation& function;
    TAGPValueMap parameters;
    // The first line expected in the log of the refused run.
    const char* refusal;
  };
  const Row rows[] = {
      {"a separator between many items",
       jn,
       {{"arg0", items}, {"item_separator", str(kib)}},
       "E Joiner: the joined text is over the budget of its evaluation"},
      {"a key-value separator over a map",
       jn,
       {{"arg0", value(map(entries))}, {"key_value_separator", str(kib)}},
       "E Joiner: the joined text is over the budget of its evaluation"},
      {"many texts escaped",
       jn,
       {{"arg0", texts}, {"escape", str("url")}},
       "E Joiner: the joined text is over the budget of its evaluation"},
      {"a large text encoded",
       enc,
       {{"arg0", str(std::string(50 * 1024, 'x'))}},
       "E Encode: the input is over the budget of its evaluation"},
      {"a large list hashed",
       hash,
       {{"arg0", texts}},
       "E Converting a value over the budget of its evaluation"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    {
      // This budget and its scope end with the block, so nothing spent here counts against the
      // narrow run below.
      TAGBudget budget({1 << 20, 60});
      TAGBudget::Scope scope(budget);
      // Shows that the row is valid in itself; otherwise the refusal below could have some other
      // cause.
      EXPECT_NE(textOf(row.function.evaluate(row.parameters)), "<default>");
      EXPECT_FALSE(budget.exhausted());
    }
    // Opened after the successful run, so the lines checked below come from the refused one alone.
    LoggerScope log;
    TAGBudget budget({64 * 1024, 60});
    TAGBudget::Scope scope(budget);
    EXPECT_EQ(textOf(row.function.evaluate(row.parameters)), "<default>");
    // The refusal must leave the budget marked as exhausted, besides giving the default value.
    EXPECT_TRUE(budget.exhausted());
    EXPECT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front(), row.refusal);
  }
}

// The text matches twice and the captures come from the first match, "12-ab". Group 3 is one past
// the last capture and, like group -1, is refused silently. "two" logs two lines, the first from
// the number conversion and the second from the macro. "ü(.)" on "Grüße" must capture the whole
// "ß" and not a single byte of it.
TEST(TAGRegexGroupTest, GroupsAndFailures) {
  TAGRegexGroup reg;
  auto text = str("order 12-ab, order 34-cd");
  auto pattern = str("(\\d+)-(\\w+)");
  runCases(reg,
           {
               {{{"arg0", text}, {"arg1", pattern}}, "12"},
               {{{"arg0", text}, {"arg1", pattern}, {"group", num(2)}}, "ab"},
               {{{"arg0", text}, {"arg1", pattern}, {"group", str("0")}}, "12-ab"},
               {{{"arg0", text}, {"arg1", pattern}, {"group", num(3)}}, "<default>"},
               {{{"arg0", text}, {"arg1", pattern}, {"group", num(-1)}}, "<default>"},
               {{{"arg0", text}, {"arg1", pattern}, {"group", str("two")}},
                "<default>",
                {"E Failed to convert two to a number.", "E Invalid group number: two"}},
               {{{"arg0", str("ABC")}, {"arg1", str("b(c)")}}, "<default>"},
               {{{"arg0", str("ABC")}, {"arg1", str("b(c)")}, {"ignore_case", boolean(true)}}, "C"},
               {{{"arg0", str("Grüße")}, {"arg1", str("ü(.)")}}, "ß"},
               {{{"arg0", text}, {"arg1", str("(")}}, "<default>", {"E Invalid regex pattern: ("}},
               {{{"arg0", TAGTypes::defaultValue()}, {"arg1", pattern}}, "<default>"},
               // A group that took no part in the match.
               {{{"arg0", str("ac")}, {"arg1", str("a(b)?c")}},
                "<default>",
                {"E Regex group 1 took no part in the match: a(b)?c"}},
           });
}

// The nested repeats can split the 40 letters in exponentially many ways, and with no "y" in the
// text none succeeds, so the search has to be stopped by its limit.
TEST(TAGRegexGroupTest, RunawayPatternGivesTheDefaultValue) {
  TAGRegexGroup reg;
  LoggerScope log;
  auto result = reg.evaluate({{"arg0", str(std::string(40, 'x'))}, {"arg1", str("((x+x+)+)y")}});
  EXPECT_EQ(result, TAGTypes::defaultValue());
  // Asserted, not just expected, because the next line reads the first entry.
  ASSERT_EQ(log.lines().size(), 1u);
  // The wording separates a search that was given up from a pattern that does not compile.
  EXPECT_TRUE(log.lines()[0].starts_with("E Regex match failed: ((x+x+)+)y")) << log.lines()[0];
}

}  // namespace
