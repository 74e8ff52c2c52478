/*
 * Tests the tags that act on the outside, pixel hits and data layer writes, together with the
 * property-list files that remember which pixels were sent. Hits go to a recording sender instead
 * of the network, and files go to a temporary home. The processed ids live in a cache shared by
 * the process, so the pixel fixture clears it around each test and imitates a restart by waiting
 * for the background writes and clearing it again. Log lines are compared in full in several
 * tests, which makes an unexpected line a failure too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/home/FileIO.h"
#include "tagmanager/container/functions/TAGArbitraryPixel.h"
#include "tagmanager/container/functions/TAGDataLayerWrite.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "tagmanager/core/TAGBudget.h"
#include "testing/TempHome.h"

namespace {

using namespace functest;

// Keeps each URL in the order sent and lets a test choose the longest hit the sender claims to
// accept.
class RecordingHitSender : public TAGHitSender {
 public:
  void sendHitToUrl(const std::string& url) override { urls.push_back(url); }
  std::size_t maximumUrlBytes() const override { return maximum; }
  std::shared_ptr<TAGLogger> logger() const override { return nullptr; }
  void setLogger(std::weak_ptr<TAGLogger>) override {}
  std::vector<std::string> urls;
  // No limit unless a test sets one, so length refusals appear just where they are asked for.
  std::size_t maximum = std::numeric_limits<std::size_t>::max();
};

// Members are built before the constructor body and destroyed after the destructor body, so the
// temporary home is in place during both cache clearings and while the last writes land.
class TAGPixelTest : public ::testing::Test {
 protected:
  TAGPixelTest() { TAGArbitraryPixel::clearCache(); }
  ~TAGPixelTest() override {
    // Without the wait, a background write could still be running when the temporary home is torn
    // down.
    TAGPropertyListUtil::waitForPendingWrites();
    TAGArbitraryPixel::clearCache();
  }
  // Evaluates a new pixel tag (a new engine's) and answers the URLs it sent.
  std::vector<std::string> fire(TAGPValueMap parameters,
                                std::size_t maximum = std::numeric_limits<std::size_t>::max()) {
    auto sender = std::make_shared<RecordingHitSender>();
    sender->maximum = maximum;
    TAGArbitraryPixel pixel(sender);
    // The tag answers the default value whether or not it sent anything, so the recorded URLs are
    // what tells the outcomes apart.
    EXPECT_EQ(pixel.evaluate(parameters), TAGTypes::defaultValue());
    return sender->urls;
  }
  // A restart: the writes land, the memory is gone.
  void restart() {
    // The wait comes first so that the ids are on disk before the memory of them is dropped.
    TAGPropertyListUtil::waitForPendingWrites();
    TAGArbitraryPixel::clearCache();
  }
  zvtest::TempHome home;
  LoggerScope log;
};

// The first pair is joined with "&" when the URL already has a query and with "?" when it has
// none; an empty list still adds the bare "?". Keys and values are percent-encoded as UTF-8, so
// "ü" becomes %C3%BC, and an empty list as a value is sent as its text "[]". One bad entry stops
// the whole hit.
TEST_F(TAGPixelTest, AdditionalParametersMakeTheQuery) {
  auto one = value(list({map({{"b", TAGNumber::withInt64(2)}})}));
  struct Case {
    const char* url;
    TAGPValuePtr additional;
    std::vector<std::string> sent;
    const char* warning;
  } cases[] = {
      {"https://p.example/i?a=1", one, {"https://p.example/i?a=1&b=2"}, nullptr},
      {"https://p.example/i", one, {"https://p.example/i?b=2"}, nullptr},
      {"https://p.example/i", nullptr, {"https://p.example/i"}, nullptr},
      {"https://p.example/i", value(list({})), {"https://p.example/i?"}, nullptr},
      {"https://p.example/i",
       value(list({map({{"k y", obj("a&b=ü")}, {"n", TAGList::make({})}}), map({{"z", obj("")}})})),
       {"https://p.example/i?k%20y=a%26b%3D%C3%BC&n=%5B%5D&z="},
       nullptr},
      {"https://p.example/i",
       value(map({{"b", obj("2")}})),
       {},
       "W ArbitraryPixel: additional params not a list: not sending partial hit: "
       "https://p.example/i"},
      {"https://p.example/i",
       value(list({map({{"b", obj("2")}}), obj("x")})),
       {},
       "W ArbitraryPixel: additional params contains non-map: not sending partial hit: "
       "https://p.example/i"},
  };
  for (const auto& c : cases) {
    log.logger->clear();
    TAGPValueMap parameters{{"url", str(c.url)}};
    // A null entry leaves the parameter out altogether, which differs from giving an empty list.
    if (c.additional) parameters["additional_params"] = c.additional;
    EXPECT_EQ(fire(parameters), c.sent) << c.url;
    EXPECT_EQ(log.lines(),
              c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

// One text named at 400 places, each percent-encoded to three times its size: the hit is paid at
// the length it is sent and kept before any of it is encoded, and one byte less sends nothing.
TEST_F(TAGPixelTest, AHitIsPaidAtTheLengthItIsSentBeforeItIsEncoded) {
  const TAGObjectPtr text = obj(std::string(4096, ' '));
  std::vector<TAGObjectPtr> maps;
  for (int i = 0; i < 400; ++i) maps.push_back(map({{"p" + std::to_string(i), text}}));
  const TAGPValueMap parameters{{"url", str("https://p.example/i")},
                                {"additional_params", value(TAGList::make(maps))}};
  // What converting the parameters costs, besides the hit.
  TAGBudget conversion({std::size_t{1} << 30, 600, 0});
  {
    TAGBudget::Scope scope(conversion);
    // The results are dropped; just the charge counts, as the baseline taken off the full
    // evaluation's charge below.
    for (const auto& [key, parameter] : parameters) TAGTypes::valueToObject(parameter.get());
  }
  TAGBudget whole({std::size_t{1} << 30, 600, 0});
  std::vector<std::string> sent;
  {
    TAGBudget::Scope scope(whole);
    sent = fire(parameters);
  }
  ASSERT_EQ(sent.size(), 1u);
  // Each space becomes the three bytes %20, so the values alone take 400 * 3 * 4096 = 4,915,200
  // bytes; the names, separators and base URL make it longer.
  EXPECT_GT(sent[0].size(), 400u * 3 * 4096);
  EXPECT_EQ(whole.spent() - conversion.spent(), sent[0].size());

  // A hit longer than its store keeps is refused before it is built, within any budget: nothing
  // of it is charged.
  {
    TAGBudget refused({std::size_t{1} << 30, 600, 0});
    TAGBudget::Scope scope(refused);
    EXPECT_TRUE(fire(parameters, sent[0].size() - 1).empty());
    EXPECT_EQ(refused.spent(), conversion.spent());
  }
  // The limit is inclusive: a hit of exactly the maximum length is sent.
  EXPECT_EQ(fire(parameters, sent[0].size()).size(), 1u);

  // One byte short of what the successful run spent, so the charge for the hit itself is what
  // fails.
  TAGBudget short_({whole.spent() - 1, 600, 0});
  TAGBudget::Scope scope(short_);
  EXPECT_TRUE(fire(parameters).empty());
  // The log was not cleared in between, so this also shows that the successful hits left no
  // notable line.
  EXPECT_EQ(log.notableLines(),
            (std::vector<std::string>{
                "E ArbitraryPixel: a hit of " + std::to_string(sent[0].size()) +
                    " bytes is longer than the " + std::to_string(sent[0].size() - 1) +
                    " its store keeps: not sent",
                "E ArbitraryPixel: the hit is over the budget of its evaluation"}));
}

TEST_F(TAGPixelTest, UnrepeatablePixelsAreSentOnceAcrossRestarts) {
  TAGPValueMap pixel{{"url", str("https://p.example/once")}, {"unrepeatable", str("id-1")}};
  EXPECT_EQ(fire(pixel).size(), 1u);
  // Refused from memory, by a new tag object; after the restart below the same answer has to come
  // from the file.
  EXPECT_TRUE(fire(pixel).empty());
  restart();
  EXPECT_TRUE(fire(pixel).empty());

  // A bad pixel records nothing.
  TAGPValueMap bad{{"url", str("https://p.example/bad")},
                   {"unrepeatable", str("id-bad")},
                   {"additional_params", str("x")}};
  EXPECT_TRUE(fire(bad).empty());
  // Had the id been recorded, a later valid pixel with the same id would be suppressed without
  // ever having been sent.
  EXPECT_FALSE(TAGArbitraryPixel::idProcessed("id-bad"));

  // Ids recorded in another run survive a rewrite of the file by this one.
  restart();
  // The id is given as a number here and recorded under its text, "2". Recording it rewrites the
  // file, which must carry over "id-1" from before the restart.
  EXPECT_EQ(fire({{"url", str("https://p.example/two")}, {"unrepeatable", num(2)}}).size(), 1u);
  restart();
  EXPECT_TRUE(fire(pixel).empty());
  EXPECT_TRUE(TAGArbitraryPixel::idProcessed("2"));
  auto file = TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kUnrepeatableFileName);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, platform::Value::map({{"id-1", "true"}, {"2", "true"}}));
}

TEST_F(TAGPixelTest, ManyUnrepeatablePixelsReadTheIdsFileOnceAndKeepEveryId) {
  constexpr int kPixels = 3000;
  auto pixel = [](const std::string& id) {
    return TAGPValueMap{{"url", str("https://p.example/" + id)}, {"unrepeatable", str(id)}};
  };
  // Makes the cache load and records the first id before the file is changed from outside.
  EXPECT_EQ(fire(pixel("0")).size(), 1u);
  // The file is read once a run: what another writer puts there later is not read again.
  TAGPropertyListUtil::waitForPendingWrites();
  // Written after the wait, as a background write still pending could replace the planted file and
  // leave the next check proving nothing.
  ASSERT_TRUE(TAGPropertyListUtil::writePropertyList(TAGArbitraryPixel::kUnrepeatableFileName,
                                                     platform::Value::map({{"planted", "true"}})));
  EXPECT_FALSE(TAGArbitraryPixel::idProcessed("planted"));
  // Ids 1 to 2999 join "0", which makes the 3000 expected below.
  for (int i = 1; i < kPixels; ++i) EXPECT_EQ(fire(pixel(std::to_string(i))).size(), 1u);
  EXPECT_TRUE(fire(pixel("7")).empty());
  restart();
  auto file = TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kUnrepeatableFileName);
  ASSERT_TRUE(file && file->asMap());
  // The planted id would make it 3001, so the count also shows that the file was rewritten from
  // memory.
  EXPECT_EQ(file->asMap()->size(), static_cast<std::size_t>(kPixels));
  EXPECT_EQ(file->asMap()->keys().front(), "0");
  // The first and last keys show that ids keep the order in which they were recorded.
  EXPECT_EQ(file->asMap()->keys().back(), std::to_string(kPixels - 1));
}

TEST_F(TAGPixelTest, PropertyListFiles) {
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList("absent"));
  EXPECT_TRUE(log.lines().at(0).starts_with("D No plist file: ")) << log.lines().at(0);

  auto value = platform::Value::map({{"a", "1"}, {"b", platform::Value::list({1, 2.5})}});
  EXPECT_TRUE(TAGPropertyListUtil::writePropertyList("stored", value));
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("stored"), value);
  auto path = TAGPropertyListUtil::plistFilePath("stored");
  auto bytes = platform::FileIO::read(path.value());
  // "bplist00" opens a binary property list, so the format on disk is checked as well as the round
  // trip.
  EXPECT_TRUE(bytes->view().starts_with("bplist00"));

  // An empty value cannot be stored; the attempt fails without touching the file already there.
  EXPECT_FALSE(TAGPropertyListUtil::writePropertyList("stored", platform::Value()));
  EXPECT_EQ(TAGPropertyListUtil::readPropertyList("stored"), value);  // the old file stays
  // A name that would lead out of the folder is refused.
  EXPECT_FALSE(TAGPropertyListUtil::writePropertyList("../escape", value));

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read.
  std::ofstream(TAGPropertyListUtil::plistFilePath("broken").value()) << "not a plist";
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList("broken"));
  EXPECT_TRUE(log.lines().back().starts_with("I Error reading plist: ")) << log.lines().back();

  EXPECT_TRUE(TAGPropertyListUtil::removePropertyList("stored"));
  log.logger->clear();
  // Nothing is left to remove: the answer is false, and the cleared log stays empty.
  EXPECT_FALSE(TAGPropertyListUtil::removePropertyList("stored"));
  EXPECT_TRUE(log.lines().empty());
}

// Entries that are not maps are skipped without stopping the rest, so the list of three gives two
// pushes and the prefix a third.
TEST(TAGDataLayerWriteTest, PushesMapsOfTheListThenClears) {
  auto dataLayer = TAGDataLayer::dataLayer();
  auto recorder = PushRecorder::listenTo(*dataLayer);
  TAGDataLayerWrite dlw(dataLayer);
  EXPECT_FALSE(dlw.isCacheable());
  auto first = map({{"a", obj("1")}});
  auto second = map({{"b", TAGNumber::withInt64(2)}});
  dlw.evaluate({{"value", value(list({first, obj("skip"), second}))},
                {"clear_data_layer_prefix", str("user.")}});
  // The two maps in order, then the clearing of the prefix (pushed as a null marker).
  ASSERT_EQ(recorder->pushes.size(), 3u);
  EXPECT_TRUE(recorder->pushes[0]->isEqual(*first));
  EXPECT_TRUE(recorder->pushes[1]->isEqual(*second));
  EXPECT_TRUE(recorder->pushes[2]->isEqual(*TAGDataLayer::expandKey("user.", TAGNull::null())));
  EXPECT_TRUE(dataLayer->get("b")->isEqual(*TAGNumber::withInt64(2)));

  // A map in place of a list pushes nothing, and no prefix is given, so the count stays at 3.
  dlw.evaluate({{"value", value(first)}});
  EXPECT_EQ(recorder->pushes.size(), 3u);
}

}  // namespace
