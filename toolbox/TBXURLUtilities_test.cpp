/*
 * Pins how URL arguments are escaped and unescaped, how query text turns into a dictionary and
 * back, and how a TBXURLBuilder splits a URL into base and parameters and joins them again. The
 * free functions are tested first, since the builder's expected URLs show the same escaping.
 */
#include "toolbox/TBXURLUtilities.h"

#include <gtest/gtest.h>

namespace {

TEST(TBXURLUtilitiesTest, ArgumentEscaping) {
  // The two UTF-8 bytes of the accented letter are escaped one by one, while "-_.~" pass through
  // unchanged.
  EXPECT_EQ(tbx_stringByEscapingForURLArgument("a b+c&d=e/f?-_.~\xc3\xa9"),
            "a%20b%2Bc%26d%3De%2Ff%3F-_.~%C3%A9");
  // A plus must become a space before percent decoding, or "a%2Bb" would end as "a b". Malformed
  // escapes and bytes that are not UTF-8 give nullopt.
  struct Case {
    const char* escaped;
    std::optional<std::string> text;
  } cases[] = {
      {"a+b", "a b"}, {"a%2Bb", "a+b"}, {"%C3%A9", "\xc3\xa9"}, {"%zz", std::nullopt},
      {"%FF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tbx_stringByUnescapingFromURLArgument(c.escaped), c.text);
}

TEST(TBXURLUtilitiesTest, QueryTextAndDictionaries) {
  // The first value of a repeated name wins, so "a" stays "1".
  auto args = tbx_dictionaryWithHttpArgumentsString("a=1&b=2&a=3");
  EXPECT_EQ(args, (platform::ValueMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(tbx_dictionaryWithHttpArgumentsString("flag&"), (platform::ValueMap{{"flag", ""}}));
  // Empty pieces are skipped, the first "=" splits, an undecodable value becomes empty text, and
  // an empty name is kept.
  EXPECT_EQ(tbx_dictionaryWithHttpArgumentsString("&&x=a=b&n%20m=%zz&=v"),
            (platform::ValueMap{{"x", "a=b"}, {"n m", ""}, {"", "v"}}));
  EXPECT_TRUE(tbx_dictionaryWithHttpArgumentsString("").empty());

  EXPECT_EQ(tbx_httpArgumentsString({{"z", "1 2"}, {"a&", 5}}), "z=1%202&a%26=5");
  EXPECT_EQ(tbx_httpArgumentsString({}), "");
}

TEST(TBXURLUtilitiesTest, Builder) {
  auto builder = TBXURLBuilder::builderWithString("https://h.example/p/q?x=1#frag");
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->baseURLString(), "https://h.example/p/q");
  EXPECT_EQ(builder->valueForParameter("x"), "1");
  // The fragment belongs to neither part, so it is gone after rebuilding.
  EXPECT_EQ(builder->URLString(), "https://h.example/p/q?x=1");

  builder->setIntegerValue(-5, "n");
  EXPECT_EQ(builder->valueForParameter("n"), "-5");
  EXPECT_EQ(builder->integerValueForParameter("n"), -5);
  EXPECT_EQ(builder->integerValueForParameter("none"), 0);
  builder->setValue("a b", "s");
  EXPECT_EQ(builder->URLString(), "https://h.example/p/q?x=1&n=-5&s=a%20b");
  builder->setParameters({});
  EXPECT_EQ(builder->URLString(), "https://h.example/p/q");

  auto plain = TBXURLBuilder::builderWithString("https://h.example/");
  EXPECT_TRUE(plain->parameters().empty());
  EXPECT_EQ(plain->URLString(), "https://h.example/");
}

TEST(TBXURLUtilitiesTest, BuilderBaseEndsBeforeTheQuestionMark) {
  struct Case {
    const char* url;
    // Even an empty query ends the base, and "#x=1" is not read as a parameter.
    const char* base;
    const char* rebuilt;
  };
  for (const Case& c :
       {Case{"http://h.test/p?#frag", "http://h.test/p", "http://h.test/p"},
        Case{"http://h.test/p?x=1#x=1", "http://h.test/p", "http://h.test/p?x=1"},
        Case{"http://h.test/p?", "http://h.test/p", "http://h.test/p"},
        Case{"http://h.test/p?a=1&b=2", "http://h.test/p", "http://h.test/p?a=1&b=2"}}) {
    SCOPED_TRACE(c.url);
    auto builder = TBXURLBuilder::builderWithString(c.url);
    ASSERT_NE(builder, nullptr);
    EXPECT_EQ(builder->baseURLString(), c.base);
    EXPECT_EQ(builder->URLString(), c.rebuilt);
  }
}

TEST(TBXURLUtilitiesTest, BuilderEqualityIgnoresParameterOrder) {
  auto a = TBXURLBuilder::builderWithString("https://h.example/p");
  auto b = TBXURLBuilder::builderWithString("https://h.example/p?y=2&x=1");
  a->setValue("1", "x");
  a->setValue("2", "y");
  EXPECT_TRUE(a->isEqual(b.get()));
  EXPECT_TRUE(b->isEqual(a.get()));
  // Equal builders need equal hashes, whatever order their parameters were added in.
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(nullptr));
  b->setValue("3", "y");
  EXPECT_FALSE(a->isEqual(b.get()));
  b->setValue("2", "y");
  b->removeParameter("x");
  EXPECT_FALSE(a->isEqual(b.get()));
  EXPECT_FALSE(a->isEqual(TBXURLBuilder::builderWithString("https://h.example/q?x=1&y=2").get()));
}

}  // namespace
