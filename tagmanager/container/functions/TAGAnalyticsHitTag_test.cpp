/*
 * Drives the tag from its properties and data layer pushes through to the hits a recording sender
 * keeps, and checks the log beside them. fire() builds a new data layer and tag each time, but the
 * sender, the ANL service and the log belong to the fixture. Tests that fire repeatedly therefore
 * reset the sender and service between cases, so that hits are counted from zero, and clear the
 * log where they compare its lines.
 */
#include "tagmanager/container/functions/TAGAnalyticsHitTag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "analytics/ANLDefaultLogger.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLRecordingSender_test.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/core/TAGBudget.h"
#include "testing/TempHome.h"

namespace {

using namespace functest;
using Hit = platform::ValueMap;

// Goes through a map object to reach the serving-value form in which the tag expects its map
// properties.
TAGPValuePtr stringMap(std::vector<std::pair<std::string, std::string>> entries) {
  std::vector<std::pair<std::string, TAGObjectPtr>> objects;
  for (auto& [k, v] : entries) objects.emplace_back(k, obj(v));
  return value(map(std::move(objects)));
}

// The field as text; nothing when the hit lacks it.
std::optional<std::string> field(const Hit& hit, const std::string& key) {
  // Strings are read directly and other kinds through description(), so a price held as the number
  // 9.5 compares equal to "9.5".
  const auto* v = hit.find(key);
  if (!v) return std::nullopt;
  return v->string() ? *v->string() : v->description();
}

// The real tracker service in dry run, with a dispatcher that keeps every hit.
class TAGAnalyticsHitTagTest : public ::testing::Test {
 protected:
  TAGAnalyticsHitTagTest() { anl_->setDryRun(true); }
  // Puts back the dry-run flag and a default logger, since a firing leaves the tag's own logger
  // installed in the service.
  ~TAGAnalyticsHitTagTest() override {
    anl_->setDryRun(false);
    anl_->setLogger(std::make_shared<ANLDefaultLogger>());
  }

  // Fires a new tag over the data layer (a new one made of the pushed maps) and answers the hits.
  std::vector<Hit> fire(TAGPValueMap properties, std::vector<TAGMapPtr> pushes = {}) {
    auto dataLayer = TAGDataLayer::dataLayer();
    // The maps are pushed before the tag exists, so the tag finds them as stored state when it
    // fires.
    for (auto& push : pushes) dataLayer->push(push);
    TAGAnalyticsHitTag tag(dataLayer);
    // The answer is the default value whichever path the firing takes, even when it sends nothing.
    EXPECT_EQ(tag.evaluate(properties), TAGTypes::defaultValue());
    EXPECT_TRUE(anl_->trackers().empty()) << "the firing's tracker stays registered";
    // The sender is null when none has been made since the last reset, which counts as no hits.
    return sender_ ? sender_->hits() : std::vector<Hit>{};
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (auto& line : log_.lines()) {
      // Each line begins with its level's letter and a space. Keeping only errors lets tests
      // compare them without being upset by warnings.
      if (line.starts_with("E ")) out.push_back(line);
    }
    return out;
  }

  // The order matters: members are built from the top and destroyed from the bottom, so the home
  // directory and the log exist before the recording scope and outlast it.
  zvtest::TempHome home_;
  LoggerScope log_;
  ANLRecordingScope scope_;
  // References to the scope's own pointers, so a reset in a test acts on the scope itself and a
  // new sender is seen here. They must follow scope_, which they bind to.
  std::shared_ptr<ANLRecordingSender>& sender_ = scope_.sender;
  std::shared_ptr<ANL>& anl_ = scope_.anl;
};

// Covers the choice of path and the treatment of "&aip" together, since both show in the hit that
// comes out.
TEST_F(TAGAnalyticsHitTagTest, TheFirstTruePropertyChoosesTheHit) {
  auto fields = [](const char* aip) {
    return stringMap({{"&t", "screenview"}, {"&cd", "Home"}, {"&aip", aip}});
  };
  // An empty optional means the field must be absent from the hit, which is not the same as
  // present and empty.
  struct Case {
    const char* name;
    TAGPValueMap properties;
    std::size_t hits;
    std::optional<std::string> hitType;
    std::optional<std::string> aip;
  } cases[] = {
      {"pass-through, anonymise off in capitals",
       {{"analytics_pass_through", boolean(true)}, {"analytics_fields", fields("FALSE")}},
       1,
       "screenview",
       std::nullopt},
      {"pass-through, anonymise on",
       {{"analytics_pass_through", boolean(true)}, {"analytics_fields", fields("1")}},
       1,
       "screenview",
       "1"},
      {"pass-through, empty anonymise",
       {{"analytics_pass_through", boolean(true)}, {"analytics_fields", fields("")}},
       1,
       "screenview",
       std::nullopt},
      {"e-commerce wins over the transaction",
       {{"enable_ecommerce", boolean(true)},
        {"track_transaction", boolean(true)},
        {"analytics_fields", stringMap({{"&t", "event"}})}},
       1,
       "event",
       std::nullopt},
      {"a string true is no boolean",
       {{"analytics_pass_through", str("true")}, {"analytics_fields", fields("1")}},
       0,
       std::nullopt,
       std::nullopt},
      {"no hit type", {{"analytics_fields", fields("1")}}, 0, std::nullopt, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.logger->clear();
    auto hits = fire(c.properties);
    ASSERT_EQ(hits.size(), c.hits);
    // With no hit, the only sign left by the firing is the warning, so that is what gets checked.
    if (c.hits == 0) {
      const auto lines = log_.lines();
      EXPECT_NE(std::ranges::find(lines, "W Ignoring unknown tag."), lines.end());
      continue;
    }
    EXPECT_EQ(field(hits[0], "&t"), c.hitType);
    EXPECT_EQ(field(hits[0], "&aip"), c.aip);
    // None of these cases names a tracking id, so the tracker's own name is sent as the id.
    EXPECT_EQ(field(hits[0], "&tid"), TAGAnalyticsHitTag::kTrackerName);
    // Both are dropped, so the next case starts with a new sender and its count does not include
    // this hit.
    sender_.reset();
    anl_->reset();
  }
}

TEST_F(TAGAnalyticsHitTagTest, TransactionsSendTheTransactionThenItsItemsOrNothing) {
  // A null name leaves the key out altogether, which is what the missing-name case needs; an empty
  // text would count as a name.
  auto item = [](const char* name, const char* sku) {
    std::vector<std::pair<std::string, TAGObjectPtr>> entries = {
        {"sku", obj(sku)}, {"price", TAGNumber::withDouble(9.5)}};
    if (name) entries.emplace_back("name", obj(name));
    return map(std::move(entries));
  };
  auto transaction = [](std::vector<TAGObjectPtr> products) {
    return map({{"transactionId", obj("T1")},
                {"transactionTotal", TAGNumber::withInt64(20)},
                {"transactionProducts", list(std::move(products))}});
  };
  const TAGPValueMap properties = {{"track_transaction", boolean(true)},
                                   {"account", str("UA-1")},
                                   {"analytics_fields", stringMap({{"&cd1", "x"}})}};

  auto hits = fire(properties, {transaction({item("Pen", "P1"), item("Ink", "I1")})});
  // One transaction hit and two item hits, in the order of the product list.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(field(hits[0], "&t"), "transaction");
  EXPECT_EQ(field(hits[0], "&tid"), "UA-1");
  EXPECT_EQ(field(hits[0], "&ti"), "T1");
  EXPECT_EQ(field(hits[0], "&tr"), "20");
  // The push has no "transactionTax", so its default mapping must add no field at all.
  EXPECT_EQ(field(hits[0], "&tt"), std::nullopt);
  EXPECT_EQ(field(hits[0], "&cd1"), "x");
  for (int i : {1, 2}) {
    EXPECT_EQ(field(hits[i], "&t"), "item");
    EXPECT_EQ(field(hits[i], "&ti"), "T1");
    EXPECT_EQ(field(hits[i], "&cd1"), "x");
    // The price was pushed as a number and reaches the hit through the default item map.
    EXPECT_EQ(field(hits[i], "&ip"), "9.5");
  }
  EXPECT_EQ(field(hits[1], "&in"), "Pen");
  EXPECT_EQ(field(hits[2], "&ic"), "I1");
  EXPECT_TRUE(errors().empty());

  // Each push has a single defect. In the missing-name case the bad item stands between two good
  // ones, so an empty result shows that the good first item and the transaction were held back
  // too.
  struct Failure {
    const char* name;
    TAGMapPtr push;
    const char* error;
  } failures[] = {
      {"no transaction id", map({{"transactionTotal", obj("3")}}),
       "E Cannot find transactionId in data layer."},
      {"an item without a name", transaction({item("A", "1"), item(nullptr, "2"), item("C", "3")}),
       "E Unable to send transaction item hit due to missing 'name' field."},
      {"products that are no list",
       map({{"transactionId", obj("T")}, {"transactionProducts", obj("x")}}),
       "E Unable to send transaction: Expected dictionary entry to be of type NSArray"},
      {"a product that is no map", transaction({item("A", "1"), obj("x")}),
       "E Unable to send transaction: Each element of the array should be of type NSDictionary"},
  };
  for (auto& f : failures) {
    SCOPED_TRACE(f.name);
    sender_.reset();
    anl_->reset();
    log_.logger->clear();
    EXPECT_TRUE(fire(properties, {f.push}).empty());
    // Comparing the whole list also proves that a failure is logged once and nothing else is
    // reported as an error.
    EXPECT_EQ(errors(), std::vector<std::string>{f.error});
  }
}

// Large shared fields on many items make the copies the main cost, so the test shows that a hit is
// charged for its copy and that charging stops the loop.
TEST_F(TAGAnalyticsHitTagTest, TransactionHitsArePaidOneAtATimeFromTheBudget) {
  constexpr int kItems = 1000;
  std::vector<TAGObjectPtr> products;
  for (int i = 0; i < kItems; ++i) products.push_back(map({{"name", obj("n")}}));
  const TAGMapPtr push =
      map({{"transactionId", obj("T1")}, {"transactionProducts", list(std::move(products))}});
  // Every hit carries the tag's fields, 10 KB of them.
  const TAGPValueMap properties = {
      {"track_transaction", boolean(true)},
      {"analytics_fields", stringMap({{"&cd1", std::string(10'000, 'x')}})}};
  // A hit costs a little over 10,256 bytes, so 1,001 hits need about 10.3 million. 64 << 20 is
  // 67,108,864 and covers them; 1 << 20 is 1,048,576 and runs out after about a hundred.
  struct Case {
    const char* name;
    std::size_t budgetBytes;
    bool sendsAll;
  } cases[] = {{"within the budget", 64 << 20, true}, {"over the budget", 1 << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_.reset();
    anl_->reset();
    log_.logger->clear();
    TAGBudget budget({c.budgetBytes, 3600});
    std::vector<Hit> hits;
    {
      // Makes this budget the current one for the firing only; the block ends before the spending
      // is read.
      TAGBudget::Scope scope(budget);
      hits = fire(properties, {push});
    }
    EXPECT_LE(budget.spent(), c.budgetBytes + 1);
    if (c.sendsAll) {
      EXPECT_EQ(hits.size(), kItems + 1u);
      EXPECT_TRUE(errors().empty());
    } else {
      // It stops where the budget ran out: what was paid for went out.
      EXPECT_GT(hits.size(), 10u);
      EXPECT_LT(hits.size(), 200u);
      EXPECT_EQ(errors(), std::vector<std::string>{"E Unable to send transaction: its hits are "
                                                   "over the budget of its evaluation"});
    }
  }
}

// Each custom map has one entry, so any other mapped field in the hits would have to come from the
// defaults. The product still needs its "name" to pass the check, though "title" is what gets
// sent.
TEST_F(TAGAnalyticsHitTagTest, TagMapsReplaceTheDefaultFieldMaps) {
  auto hits = fire(
      {{"track_transaction", boolean(true)},
       {"transaction_datalayer_map", stringMap({{"orderTotal", "&tr"}})},
       {"transaction_item_datalayer_map", stringMap({{"title", "&in"}})}},
      {map({{"transactionId", obj("T9")},
            {"transactionTotal", obj("1")},
            {"orderTotal", obj("7")},
            {"transactionProducts", list({map({{"name", obj("n")}, {"title", obj("Book")}})})}})});
  ASSERT_EQ(hits.size(), 2u);
  // "transactionTotal" is also pushed, with 1, so a 7 proves that the custom mapping replaced the
  // default one.
  EXPECT_EQ(field(hits[0], "&tr"), "7");
  EXPECT_EQ(field(hits[0], "&ti"), std::nullopt);  // the transaction id is mapped like any field
  EXPECT_EQ(field(hits[1], "&in"), "Book");
  // Item hits take the id straight from the data layer, so they keep it although the custom map
  // does not name it.
  EXPECT_EQ(field(hits[1], "&ti"), "T9");
}

// Each case runs through both sources of e-commerce data, and both must give the same fields in
// exactly one hit.
TEST_F(TAGAnalyticsHitTagTest, EcommerceDataBecomesOneHit) {
  auto products = [](const char* id) {
    return map({{"products", list({map({{"id", obj(id)}})})}});
  };
  auto promotions = [](std::vector<TAGObjectPtr> items) {
    return map({{"promotions", list(std::move(items))}});
  };
  auto promo = [](const char* id) { return map({{"id", obj(id)}, {"name", obj("Sale")}}); };
  // Numbers in the field keys count from 1: "&promo2id" is the second promotion's id, "&pr1cd3"
  // the first product's custom dimension 3, and "&il1pi1id" the id of the first product in the
  // first impression list.
  struct Case {
    const char* name;
    TAGMapPtr ecommerce;
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
  } cases[] = {
      {"a clicked promotion hides the purchase",
       map({{"promoClick", promotions({promo("P1"), promo("P2")})}, {"purchase", products("X")}}),
       {{"&promoa", "click"},
        {"&promo1id", "P1"},
        {"&promo2id", "P2"},
        {"&pa", std::nullopt},
        {"&pr1id", std::nullopt}}},
      {"an empty promotion view leaves the action",
       map({{"promoView", promotions({})}, {"add", products("A")}}),
       {{"&promoa", std::nullopt}, {"&pa", "add"}, {"&pr1id", "A"}}},
      {"a viewed promotion and an action",
       map({{"promoView", promotions({promo("V")})}, {"detail", products("D")}}),
       {{"&promoa", "view"}, {"&promo1id", "V"}, {"&pa", "detail"}, {"&pr1id", "D"}}},
      {"the first action in order wins",
       map({{"purchase", products("P")}, {"checkout", products("C")}}),
       {{"&pa", "checkout"}, {"&pr1id", "C"}}},
      {"action fields, currency and custom product fields",
       map({{"currencyCode", obj("EUR")},
            {"purchase",
             map({{"actionField",
                   map({{"id", obj("T7")}, {"revenue", obj("12.5")}, {"step", obj("x")}})},
                  {"products", list({map({{"id", obj("S")},
                                          {"price", TAGNumber::withInt64(3)},
                                          {"dimension3", obj("blue")},
                                          {"metric12", obj("4")},
                                          {"xdimension7y", TAGNumber::withInt64(5)}})})}})}}),
       {{"&cu", "EUR"},
        {"&pa", "purchase"},
        {"&ti", "T7"},
        {"&tr", "12.5"},
        {"&pr1id", "S"},
        {"&pr1pr", "3"},
        {"&pr1cd3", "blue"},
        {"&pr1cm12", "4"},
        {"&pr1cd7", "5"}}},
      {"impressions by list",
       map({{"impressions", list({map({{"id", obj("I")}, {"list", obj("Top")}})})}}),
       {{"&il1nm", "Top"}, {"&il1pi1id", "I"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same data is wrapped under "ecommerce" both times, once as a push and once as a macro's
    // value, so only the way in differs.
    for (bool fromDataLayer : {true, false}) {
      sender_.reset();
      anl_->reset();
      auto hits = fromDataLayer
                      ? fire({{"enable_ecommerce", boolean(true)},
                              {"ecommerce_use_data_layer", boolean(true)}},
                             {map({{"ecommerce", c.ecommerce}})})
                      : fire({{"enable_ecommerce", boolean(true)},
                              {"ecommerce_macro_data", value(map({{"ecommerce", c.ecommerce}}))}});
      ASSERT_EQ(hits.size(), 1u);
      // Only the listed keys are compared; other fields the tracker adds do not matter here.
      for (auto& [key, expected] : c.fields) {
        EXPECT_EQ(field(hits[0], key), expected) << key << (fromDataLayer ? " (data layer)" : "");
      }
    }
  }
}

// Two firings: one where tag and data disagree on the currency, and one where the data cannot be
// used.
TEST_F(TAGAnalyticsHitTagTest, EcommerceKeepsTheTagCurrencyAndSendsWithoutData) {
  auto hits = fire(
      {{"enable_ecommerce", boolean(true)},
       {"analytics_fields", stringMap({{"&cu", "USD"}, {"&t", "event"}})},
       {"ecommerce_macro_data", value(map({{"ecommerce", map({{"currencyCode", obj("EUR")}})}}))}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(field(hits[0], "&cu"), "USD");
  sender_.reset();
  anl_->reset();
  // The text "none" is no map, so there is no e-commerce data; the hit must go out all the same,
  // with the plain fields.
  hits = fire({{"enable_ecommerce", boolean(true)}, {"ecommerce_macro_data", str("none")}});
  EXPECT_EQ(hits.size(), 1u);
}

TEST_F(TAGAnalyticsHitTagTest, MalformedEcommerceListsSendNothingAndAreLogged) {
  // One key for each place a list is read: impressions, promotions and an action's products.
  for (const char* key : {"impressions", "promoClick", "add"}) {
    SCOPED_TRACE(key);
    sender_.reset();
    anl_->reset();
    log_.logger->clear();
    // The map is malformed in both lists, so it serves "promoClick", which reads the promotions,
    // and "add", which reads the products.
    TAGObjectPtr bad = std::string(key) == "impressions"
                           ? obj("x")
                           : map({{"promotions", list({obj("x")})}, {"products", obj("x")}});
    auto hits =
        fire({{"enable_ecommerce", boolean(true)}, {"ecommerce_use_data_layer", boolean(true)}},
             {map({{"ecommerce", map({{key, bad}})}})});
    EXPECT_TRUE(hits.empty());
    ASSERT_EQ(errors().size(), 1u);
    // Only the prefix is compared, because the reason differs: a text in place of a list fails one
    // check, a text inside a list the other.
    EXPECT_TRUE(errors()[0].starts_with("E Unable to send enhanced ecommerce hit: "))
        << errors()[0];
  }
}

TEST_F(TAGAnalyticsHitTagTest, TheTagInstallsOneLoggerThatFollowsTheTagManagerLog) {
  TAGAnalyticsHitTag tag(TAGDataLayer::dataLayer());
  EXPECT_EQ(tag.logger(), nullptr);
  // No flag is set, so no hit is sent; the logger is installed all the same, because that happens
  // before a path is chosen.
  tag.evaluate({});
  auto logger = tag.logger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(anl_->logger(), logger);
  tag.evaluate({});
  // The same pointer after a second firing shows that the logger is created once and kept.
  EXPECT_EQ(tag.logger(), logger);

  // Drops the unknown-tag warnings of the two firings, so the comparison below sees only the lines
  // written here.
  log_.logger->clear();
  // Goes through the analytics library's own entry point, which proves the installed logger is the
  // one it uses.
  ANLLog::logger()->error("tracker trouble");
  logger->info("info line");
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"E tracker trouble", "I info line"}));

  log_.logger->setLogLevel(kTAGLoggerLogLevelDebug);
  EXPECT_EQ(logger->logLevel(), kANLLogLevelVerbose);
  log_.logger->clear();
  logger->setLogLevel(kANLLogLevelNone);
  // The level asked for was none, yet it still reads as verbose: the call left only a warning
  // behind.
  EXPECT_EQ(logger->logLevel(), kANLLogLevelVerbose);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{std::string("W ") + ANLLoggerImpl::kSetLogLevelWarning});

  // The scales run in opposite directions: tag level 4 gives 1, while 0 and 1 share 4. The last
  // three inputs match no handled case and give 0.
  const std::pair<int, std::uint32_t> levels[] = {{0, 4}, {1, 4}, {2, 3}, {3, 2},
                                                  {4, 1}, {5, 0}, {6, 0}, {-1, 0}};
  for (auto [tagLevel, anlLevel] : levels) {
    EXPECT_EQ(ANLLoggerImpl::anlLogLevelFromTagLogLevel(tagLevel), anlLevel) << tagLevel;
  }
}

}  // namespace
