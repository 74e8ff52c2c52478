/*
 * Feeds small JSON documents to the ad models and the experiment class and checks the typed
 * results. Besides the values, the tests count the client events that parsing leaves in the
 * process-wide log, since a value of the wrong kind is meant to be reported there. Counting
 * empties the log, so each count covers only the work done since the previous one.
 */
#include "ads/core/VVAdDataModel.h"

#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Value;

// For literals in these tests, which must be well-formed.
Value json(const std::string& text) { return platform::JSON::parse(text).value(); }

// Counts and clears in one step. The empty string stands for an empty log and is not valid JSON,
// so it is handled before parsing.
std::size_t drainedClientEvents() {
  auto text = VVAdClientEventManager::dumpClientEventsToJson();
  return text.empty() ? 0 : platform::JSON::parse(text).value().size();
}

// The smallest valid native ad: only the four required values plus an icon width. Each test works
// on its own parsed copy.
const char* kNative =
    R"({"title":"T","call_to_action":"Go","icon":{"url":"https://a/i.png","width":10},)"
    R"("image":{"url":"https://a/c.png"}})";

TEST(VVAdDataModelTest, ValidityNeedsEveryRequiredValue) {
  EXPECT_TRUE(VVNativeAdDataModel::initWithMetadata(json(kNative))->isValid());
  // Removes one required key at a time, so a failure names the check that is missing.
  for (const char* key : {"title", "call_to_action", "icon", "image"}) {
    auto data = json(kNative);
    data.asMap()->erase(key);
    EXPECT_FALSE(VVNativeAdDataModel::initWithMetadata(data)->isValid()) << key;
  }
  auto emptyTitle = json(kNative);
  emptyTitle.set("title", "");
  EXPECT_FALSE(VVNativeAdDataModel::initWithMetadata(emptyTitle)->isValid());
  auto noURL = json(kNative);
  // An icon object without "url" still produces an image, so the model is built with an icon and
  // is rejected only by isValid().
  noURL.set("icon", Value::map({{"width", 5}}));
  auto model = VVNativeAdDataModel::initWithMetadata(noURL);
  ASSERT_TRUE(model->icon());
  EXPECT_FALSE(model->isValid());

  EXPECT_TRUE(VVHTMLAdDataModel::initWithMetadata(json(R"({"markup":"x"})"))->isValid());
  EXPECT_FALSE(VVHTMLAdDataModel::initWithMetadata(json(R"({"markup":""})"))->isValid());
  EXPECT_FALSE(VVHTMLAdDataModel::initWithMetadata(json("{}"))->isValid());
  // Null, a list and a string are not maps, so the factories return no model at all, unlike "{}",
  // which gives an invalid one.
  EXPECT_FALSE(VVNativeAdDataModel::initWithMetadata(Value()));
  EXPECT_FALSE(VVHTMLAdDataModel::initWithMetadata(Value::list({})));
  EXPECT_FALSE(VVAdDataModel::initWithMetadata(Value("x")));
}

TEST(VVAdDataModelTest, NativeValuesByTable) {
  // Clears events left by other tests, so that the zero count below is meaningful.
  drainedClientEvents();
  auto base = json(kNative);
  auto model = VVNativeAdDataModel::initWithMetadata(base);
  EXPECT_EQ(model->snapshotDelayPostInSecond(), 4);
  EXPECT_EQ(model->snapshotCompressionQuality(), 0.0f);
  EXPECT_TRUE(model->videoAutoplayEnabled());
  EXPECT_FALSE(model->fullyClickable());
  EXPECT_EQ(model->icon()->type(), 2);
  EXPECT_EQ(model->image()->type(), 1);
  EXPECT_EQ(model->icon()->width(), 10);
  // Absent keys are normal and must not be reported; only values of the wrong kind are.
  EXPECT_EQ(drainedClientEvents(), 0u);

  // One key set on top of kNative, a predicate the resulting model must satisfy, and the number of
  // client events expected from reading it.
  struct Case {
    const char* key;
    Value value;
    std::function<bool(const VVNativeAdDataModel&)> holds;
    std::size_t events;
  };
  // The rows cover limits and conversions. A text "1" for a flag and a number 7 for a title are
  // both converted and cost one event each, while an out-of-range quality, broken nested JSON or
  // an unparsable URL is dropped without an event.
  const Case cases[] = {
      {"snapshot_compress_quality", 100, [](auto& m) { return m.snapshotCompressionQuality() == 1.0f; }, 0},
      {"snapshot_compress_quality", 101, [](auto& m) { return m.snapshotCompressionQuality() == 0.0f; }, 0},
      {"snapshot_compress_quality", -1, [](auto& m) { return m.snapshotCompressionQuality() == 0.0f; }, 0},
      {"manual_imp", "1", [](auto& m) { return m.manualImpressionEnabled(); }, 1},
      {"invalidation_behavior", "installed", [](auto& m) { return m.invalidationBehavior() == 1; }, 0},
      {"invalidation_behavior", "INSTALLED ", [](auto& m) { return m.invalidationBehavior() == 0; }, 0},
      {"invalidation_behavior", "Not_Installed", [](auto& m) { return m.invalidationBehavior() == 2; }, 0},
      {"star_rating", Value::map({{"value", 4.5}, {"scale", 5}}),
       [](auto& m) { return m.starRating().value == 4.5f && m.starRating().scale == 5; }, 0},
      {"star_rating", Value::map({}),
       [](auto& m) { return m.starRating().value == 0.0f && m.starRating().scale == 0; }, 0},
      {"detection_strings", "[x", [](auto& m) { return !m.detectionStrings(); }, 0},
      {"detection_strings", R"(["a"])",
       [](auto& m) { return m.detectionStrings() == Value::list({"a"}); }, 0},
      {"trackers",
       json(R"([{"type":"impression","urls":["a"]},5,{"urls":["x"]},{"type":"impression","urls":["b"]},{"type":"click"}])"),
       [](auto& m) {
         // Of the five elements, 5 is no object and the third has no type, so both are skipped.
         // The second "impression" replaces ["a"] with ["b"], and "click" has no "urls", which
         // leaves one entry.
         return m.trackers() && m.trackers()->size() == 1 &&
                m.trackers()->at("impression") == Value::list({"b"});
       },
       0},
      {"title", 7, [](auto& m) { return m.title() == "7"; }, 1},
      {"video_autoplay_enabled", false, [](auto& m) { return !m.videoAutoplayEnabled(); }, 0},
      {"click_report_url", "not a url at all \x01", [](auto& m) { return !m.clickReportURL(); }, 0},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's value from leaking into the next.
    auto data = json(kNative);
    data.set(c.key, c.value);
    auto built = VVNativeAdDataModel::initWithMetadata(data);
    EXPECT_TRUE(c.holds(*built)) << c.key << " " << c.value.description();
    // The count also empties the log, so the next row starts from zero.
    EXPECT_EQ(drainedClientEvents(), c.events) << c.key;
  }
}

TEST(VVAdDataModelTest, HTMLModelsShareTheirActivationCommand) {
  auto model = VVHTMLAdDataModel::initWithMetadata(json(
      R"({"markup":"m","activation_command":"A","secondary_markup":"B","metadata":{"ad_width":320}})"));
  EXPECT_EQ(model->activationCommand(), "A");
  EXPECT_EQ(model->secondaryMarkup(), "B");
  EXPECT_EQ(model->secondaryActivationCommand(), "A");
  EXPECT_EQ(model->adWidth(), Value(320));
  // The nested object has a width but no height, and the missing one stays unset instead of
  // becoming 0.
  EXPECT_FALSE(model->adHeight());
  model->setOrientation(3);
  EXPECT_EQ(model->orientation(), 3);
}

TEST(VVQuickExperimentTest, ExperimentsAndTheirParameters) {
  auto list = VVQuickExperiment::quickExperimentsFromDictionaries(
      json(R"([{"name":"a","group":"g","parameters":{"p":"5","n":5,"t":"abc","o":{"k":1},"z":null}},3,{"name":"a","group":"second"}])"));
  ASSERT_TRUE(list);
  // Three elements go in, but the bare 3 is not an object and is skipped.
  ASSERT_EQ(list->size(), 2u);
  auto experiment = VVQuickExperiment::findQuickExperimentWithName("a", *list);
  ASSERT_TRUE(experiment);
  // Two experiments are called "a"; the search returns the first, whose group is "g".
  EXPECT_EQ(experiment->group(), "g");
  // Text that holds a number is converted, so "5" and 5 give the same result.
  EXPECT_EQ(experiment->getNumberParameter("p", 9), Value(5));
  EXPECT_EQ(experiment->getNumberParameter("n", 9), Value(5));
  EXPECT_EQ(experiment->getNumberParameter("q", 9), Value(9));
  // A text that is not a number gives no value, whereas a missing key or an object gives the
  // default of 9.
  EXPECT_EQ(experiment->getNumberParameter("t", 9), std::nullopt);
  EXPECT_EQ(experiment->getNumberParameter("o", 9), Value(9));
  EXPECT_EQ(experiment->getStringParameter("p", "d"), "5");
  EXPECT_EQ(experiment->getStringParameter("n", "d"), "5");
  EXPECT_EQ(experiment->getStringParameter("o", "d"), "d");
  EXPECT_EQ(experiment->getParameter("o", Value()), Value::map({{"k", 1}}));
  // A key that is present with null counts as present, so null comes back and not the default.
  EXPECT_EQ(experiment->getParameter("z", 1), Value());
  // The static form accepts a null experiment and answers with the default.
  EXPECT_EQ(VVQuickExperiment::getParameter("p", nullptr, "d"), Value("d"));
  EXPECT_FALSE(VVQuickExperiment::findQuickExperimentWithName("b", *list));
  EXPECT_FALSE(VVQuickExperiment::quickExperimentsFromDictionaries(Value("x")));
  EXPECT_FALSE(VVQuickExperiment::initWithDictionary(Value()));

  auto model = VVAdDataModel::initWithMetadata(json(R"({"quick_experiments":[{"name":"x"}]})"));
  ASSERT_TRUE(model->experiments());
  EXPECT_EQ(model->experiments()->size(), 1u);
}

}  // namespace
