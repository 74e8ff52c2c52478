/*
 * Checks the hit builder through the dictionaries it produces, and the exception parser through
 * the text it makes from stack lines. The builder tests chain calls on a factory's result and
 * compare either the whole map or single wire names. Usage letters and log output are state
 * outside the builder, so the tests that look at them first drain the letters or set up a capture.
 */
#include "analytics/ANLDictionaryBuilder.h"

#include <gtest/gtest.h>

#include "analytics/ANLExceptionParser.h"
#include "analytics/ANLUsageTracker.h"
#include "testing/LogCapture.h"

using platform::Value;
using platform::ValueMap;

namespace {

// Wraps the map in a Value so that a field can be read as hit["&pa"].
Value built(const ANLDictionaryBuilder& builder) { return Value(builder.build()); }

TEST(ANLDictionaryBuilderTest, FactoriesSetTheHitTypeAndEveryField) {
  // Comparing whole maps makes a surplus field fail the test as well as a missing or wrong one.
  EXPECT_EQ(ANLDictionaryBuilder::createScreenView().set("Home", "&cd").build(),
            (ValueMap{{"&t", "screenview"}, {"&cd", "Home"}}));
  EXPECT_EQ(ANLDictionaryBuilder::createAppView().build(), (ValueMap{{"&t", "screenview"}}));
  EXPECT_EQ(
      ANLDictionaryBuilder::createEventWithCategory("c", "a", std::nullopt, Value()).build(),
      (ValueMap{{"&t", "event"}, {"&ec", "c"}, {"&ea", "a"}, {"&el", Value()}, {"&ev", Value()}}));
  // A boolean counts as a number here and is sent as "1".
  EXPECT_EQ(ANLDictionaryBuilder::createExceptionWithDescription("d", Value(true)).build(),
            (ValueMap{{"&t", "exception"}, {"&exf", "1"}, {"&exd", "d"}}));
  // The sku is sent as "&ic" and the category as "&iv", a pair that is easy to swap.
  EXPECT_EQ(ANLDictionaryBuilder::createItemWithTransactionId("T", "n", "s", "c", Value(2.5),
                                                              Value(3), "EUR")
                .build(),
            (ValueMap{{"&t", "item"},
                      {"&ti", "T"},
                      {"&in", "n"},
                      {"&ic", "s"},
                      {"&iv", "c"},
                      {"&ip", "2.5"},
                      {"&iq", "3"},
                      {"&cu", "EUR"}}));
  EXPECT_EQ(ANLDictionaryBuilder::createSocialWithNetwork("n", "a", "t").build(),
            (ValueMap{{"&t", "social"}, {"&sn", "n"}, {"&sa", "a"}, {"&st", "t"}}));
  EXPECT_EQ(
      ANLDictionaryBuilder::createTimingWithCategory("c", Value(120), "n", "l").build(),
      (ValueMap{{"&t", "timing"}, {"&utc", "c"}, {"&utt", "120"}, {"&utv", "n"}, {"&utl", "l"}}));
  // The tax is text instead of a number, so its entry is expected to hold the marker while the
  // other amounts become strings.
  EXPECT_EQ(ANLDictionaryBuilder::createTransactionWithId("T", "a", Value(10), Value("x"), Value(1),
                                                          "EUR")
                .build(),
            (ValueMap{{"&t", "transaction"},
                      {"&ti", "T"},
                      {"&ta", "a"},
                      {"&tr", "10"},
                      {"&tt", Value()},
                      {"&ts", "1"},
                      {"&cu", "EUR"}}));
  // Called for its side effect: it takes away the letters recorded by the factories above, so that
  // the next call reports only what follows.
  ANLUsageTracker::getUsageSequence();
  ANLDictionaryBuilder::createEventWithCategory("c", "a", "l", Value(1));
  ANLDictionaryBuilder::anl_exceptionWithDescription("d", Value(false));
  // Accounts for the event factory alone, because anl_exceptionWithDescription() records nothing.
  EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ".y");
}

TEST(ANLDictionaryBuilderTest, SetAllAndGetAcceptOnlyStringsAndTheMarker) {
  // Has to exist before the calls below, whose warnings it collects.
  zvtest::LogCapture log;
  auto builder = ANLDictionaryBuilder::createScreenView();
  // One value of each sort: a string and a marker, which are stored, and a number, which is
  // refused with a warning.
  builder.setAll({{"&cd", "Home"}, {"&cm1", Value()}, {"&ev", Value(3)}});
  builder.set("v", std::nullopt);
  // Neither the refused number nor the value without a key may leave an entry behind.
  EXPECT_EQ(builder.parameters(),
            (ValueMap{{"&t", "screenview"}, {"&cd", "Home"}, {"&cm1", Value()}}));
  EXPECT_TRUE(log.contains("WARNING: Unexpected value type: number"));
  EXPECT_TRUE(log.contains("WARNING: nil key not allowed in setString"));
  EXPECT_EQ(builder.get("&cd"), "Home");
  EXPECT_EQ(builder.get("&cm1"), std::nullopt);
  // The result is the same as for the marker above; only the warning, with "(null)" as the type,
  // reveals that the entry is missing.
  EXPECT_EQ(builder.get("&zz"), std::nullopt);
  EXPECT_TRUE(log.contains("WARNING: Unexpected type in Builder: (null)"));
}

TEST(ANLDictionaryBuilderTest, ProductsPromotionsAndTheProductActionGetTheirIndexedNames) {
  auto builder = ANLDictionaryBuilder::createEventWithCategory("c", "a", "l", Value(1));
  builder.addProduct(ANLEcommerceProduct().setName("A").setPrice(Value(9.5)));
  // The second product, so its fields start with "&pr2". Its custom dimension 3 becomes "&pr2cd3":
  // the first number is the product's position, the second the dimension's index.
  builder.addProduct(
      ANLEcommerceProduct().setName("B").setCustomDimension(3, "x").setCustomMetric(2, Value(4)));
  builder.addPromotion(ANLEcommercePromotion().setId("P").setCreative("banner"));
  builder.setProductAction(
      ANLEcommerceProductAction().setAction(kANLProductActionPurchase).setRevenue(Value(19)));
  // The promotion action is an ordinary field, set by value and key, and isn't tied to any one
  // promotion.
  builder.set(kANLPromotionActionClick, kANLPromotionAction);
  Value hit = built(builder);
  EXPECT_EQ(hit["&pr1nm"], Value("A"));
  EXPECT_EQ(hit["&pr1pr"], Value("9.5"));
  EXPECT_EQ(hit["&pr2nm"], Value("B"));
  EXPECT_EQ(hit["&pr2cd3"], Value("x"));
  EXPECT_EQ(hit["&pr2cm2"], Value("4"));
  EXPECT_EQ(hit["&promo1id"], Value("P"));
  EXPECT_EQ(hit["&promo1cr"], Value("banner"));
  EXPECT_EQ(hit["&pa"], Value("purchase"));
  // The action's revenue shares its wire name with the revenue of a transaction hit.
  EXPECT_EQ(hit["&tr"], Value("19"));
  EXPECT_EQ(hit["&promoa"], Value("click"));
}

TEST(ANLDictionaryBuilderTest, ImpressionListsKeepTheirFirstSourceAndTheirOrder) {
  // The lists are used alternately, to show that L1 continues as list 1 after L2 has been opened.
  auto builder = ANLDictionaryBuilder::createScreenView();
  builder.addProductImpression(ANLEcommerceProduct().setName("p1"), "L1", "s1");
  builder.addProductImpression(ANLEcommerceProduct().setName("p2"), "L2", "");
  // The source "s3" is expected to be ignored, since L1 already has "s1" from its first
  // impression.
  builder.addProductImpression(ANLEcommerceProduct().setName("p3").setId("3"), "L1", "s3");
  Value hit = built(builder);
  EXPECT_EQ(hit["&il1nm"], Value("L1"));
  EXPECT_EQ(hit["&il1ls"], Value("s1"));
  EXPECT_EQ(hit["&il2nm"], Value("L2"));
  // The entry must be absent, not just hold the marker, hence the lookup in the map itself.
  EXPECT_EQ(hit.asMap()->find("&il2ls"), nullptr);
  EXPECT_EQ(hit["&il1pi1nm"], Value("p1"));
  EXPECT_EQ(hit["&il1pi2nm"], Value("p3"));
  EXPECT_EQ(hit["&il1pi2id"], Value("3"));
  EXPECT_EQ(hit["&il2pi1nm"], Value("p2"));
}

TEST(ANLDictionaryBuilderTest, CampaignFieldsComeFromTheUrlsQuery) {
  struct Case {
    std::string url;
    ValueMap expected;  // the fields that are not the marker
  };
  // The rows cover a full URL, a bare query with "+" and "%2F" to decode, the remaining names
  // behind another scheme, a value that fails to decode next to an empty one, and empty input. The
  // undecodable source gives the marker, but the empty medium stays an empty string.
  const std::vector<Case> cases = {
      {"https://example.com/x?utm_source=news&utm_medium=mail", {{"&cs", "news"}, {"&cm", "mail"}}},
      {"utm_campaign=spring+sale&gclid=abc%2Fdef", {{"&cn", "spring sale"}, {"&gclid", "abc/def"}}},
      {"zorvik://open?utm_id=7&anid=admob&aclid=9&dclid=d&gmob_t=t&utm_term=k&utm_content=c",
       {{"&ci", "7"},
        {"&anid", "admob"},
        {"&aclid", "9"},
        {"&dclid", "d"},
        {"&gmob_t", "t"},
        {"&ck", "k"},
        {"&cc", "c"}}},
      {"https://example.com/?utm_source=%ZZ&utm_medium=", {{"&cm", ""}}},
      {"", {}},
  };
  const char* fields[] = {"&gclid", "&dclid", "&gmob_t", "&cs",    "&cm",  "&cn",
                          "&ck",    "&cc",    "&ci",     "&aclid", "&anid"};
  for (const auto& c : cases) {
    auto builder = ANLDictionaryBuilder::createScreenView();
    builder.setCampaignParametersFromUrl(c.url);
    Value hit = built(builder);
    // Eleven campaign fields plus the hit type make 12, whatever the URL holds. This shows that
    // absent fields are stored as the marker, not left out.
    EXPECT_EQ(hit.size(), 12u) << c.url;
    for (const char* field : fields) {
      const Value* expected = c.expected.find(field);
      EXPECT_EQ(hit[field], expected ? *expected : Value()) << c.url << " " << field;
    }
  }
}

TEST(ANLExceptionParserTest, StackLinesGiveTheirSymbol) {
  struct Case {
    std::string line;
    std::optional<std::string> symbol;
  };
  // The symbol is what follows the address, without the trailing offset. A line without an offset
  // still gives its symbol; one that ends at the address gives none, and neither does the
  // NSException raise frame.
  const std::vector<Case> cases = {
      {"3   Zorvik   0x000f1234 -[Foo bar:] + 52", "-[Foo bar:]"},
      {"4   Zorvik   0x000f1234 main + 12", "main"},
      {"1   CoreFoundation 0x1 +[NSException raise:format:] + 8", std::nullopt},
      {"5   zorvik   0x0000000000401000 ANL::init() + 4", "ANL::init()"},
      {"6   zorvik   0x1 lonely", "lonely"},
      {"7   zorvik   0x1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ANLExceptionParser::symbolFromStackFrame(c.line), c.symbol) << c.line;
  }
}

TEST(ANLExceptionParserTest, DescriptionIsTheNameAndTheTraceFromTheThirdFrameCut) {
  std::vector<std::string> frames = {"0   z 0x1 first + 1", "1   z 0x1 second + 1",
                                     "2   z 0x1 +[NSException raise:] + 1",
                                     "3   z 0x1 -[Foo bar:] + 1", "4   z 0x1 main + 1"};
  // The first two frames are passed over and the raise frame has no symbol to offer, which leaves
  // two lines. A limit of 0 means the text isn't cut.
  EXPECT_EQ(ANLExceptionParser::exceptionDescription("Boom", frames, 0),
            "Boom\nTrace:\n-[Foo bar:]\nmain");
  // With only two frames nothing is left to list, so the "Trace:" heading is dropped too.
  EXPECT_EQ(ANLExceptionParser::exceptionDescription("Boom", {frames[0], frames[1]}, 0), "Boom");
  // "Boom", "Trace:" and their two line breaks are exactly 12 characters, so the limit leaves no
  // room for a symbol.
  EXPECT_EQ(ANLExceptionParser::exceptionDescription("Boom", frames, 12), "Boom\nTrace:\n");

  // Each name takes 27 characters with its line break. After the 12 of the heading, five of them
  // reach 147, so a limit of 150 falls inside the sixth name.
  std::vector<std::string> many(40, "9   z 0x1 someRatherLongFunctionName + 1");
  std::string cut = ANLExceptionParser::exceptionDescription("Boom", many, 150);
  EXPECT_EQ(cut.size(), 150u);
  // rfind() with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(cut.rfind("Boom\nTrace:\nsomeRatherLongFunctionName\n", 0), 0u);
  // A real exception carries its own stack.
  platform::Exception real("IllegalStateException", "reason");
  std::string description = ANLExceptionParser::exceptionDescription(real, 150);
  // The stack of a real exception varies with the build, so only the start of the text and its
  // greatest length are checked.
  EXPECT_EQ(description.rfind("IllegalStateException", 0), 0u);
  EXPECT_LE(description.size(), 150u);
}

}  // namespace
