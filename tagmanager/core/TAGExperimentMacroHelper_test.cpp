/*
 * Applies supplementals through a runtime, as a container would, and checks what reaches the data
 * layer, the store and the log. The fixture records each update the data layer announces and each
 * bound asked of the random source, and that source answers with the highest number a draw may
 * give, so results are exact. The cases cover which names apply, the order of the three steps,
 * when a number is retained or drawn, and where a lifetime is put.
 */
#include "tagmanager/core/TAGExperimentMacroHelper.h"

#include <gtest/gtest.h>

#include "tagmanager/core/TAGRuntime.h"
#include "tagmanager/core/TAGTestSupport.h"

namespace {

using tagtest::map;

class TAGExperimentMacroHelperTest : public ::testing::Test {
 protected:
  TAGExperimentMacroHelperTest() {
    dataLayer = TAGDataLayer::dataLayerWithPersistentStore(store);
    // Reports that nothing was saved, so loading is over before a test pushes. It has to follow
    // the line above, which makes the data layer on this store.
    store->callback->onKeyValuesLoaded({});
    // Keeps the updates in the order they are announced, so tests can compare whole sequences, the
    // null pushed by a clear included.
    dataLayer->registerListener(std::make_shared<tagtest::FunctionListener>(
        [this](const TAGMapPtr& update) { pushed.push_back(update->description()); }));
    runtime = TAGRuntime::runtimeWithResource(TAGExpandedResource::builder().build(), dataLayer,
                                              nullptr, nullptr, nullptr);
    TAGExperimentMacroHelper::setRandomSource([this](std::uint32_t bound) {
      bounds.push_back(bound);
      // A bound of 3 gives 2; the test for 0 keeps the subtraction from wrapping.
      return bound == 0 ? 0 : bound - 1;  // the highest value a draw can give
    });
  }
  // The source is process-wide and its lambda points at this fixture, so it must go before the
  // fixture does.
  ~TAGExperimentMacroHelperTest() override { TAGExperimentMacroHelper::setRandomSource(nullptr); }

  static TAGPAnlExperimentRandom* addRandom(TAGPSupplemental& s, const std::string& key,
                                            std::int64_t min, std::int64_t max) {
    auto* random = s.mutable_experiment_supplemental()->add_experiment_random();
    // An empty key leaves the field unset, which is how a test reaches the "No key" warning.
    if (!key.empty()) random->set_key(key);
    random->set_min_random(min);
    random->set_max_random(max);
    return random;
  }
  // Goes through the runtime rather than the helper, so the choice of supplementals by name is
  // tested as well.
  void apply(const std::vector<TAGPSupplemental>& supplementals) {
    google::protobuf::RepeatedPtrField<TAGPSupplemental> field;
    for (const auto& s : supplementals) *field.Add() = s;
    runtime->setSupplementals(field);
  }
  static TAGPSupplemental named(const std::string& name) {
    TAGPSupplemental s;
    s.set_name(name);
    // Called for its effect: it marks the message as present even though nothing is set in it.
    s.mutable_experiment_supplemental();
    return s;
  }

  tagtest::LogRecorder log;
  std::shared_ptr<tagtest::RecordingStore> store = std::make_shared<tagtest::RecordingStore>();
  std::shared_ptr<TAGDataLayer> dataLayer;
  std::shared_ptr<TAGRuntime> runtime;
  std::vector<std::string> pushed;
  std::vector<std::uint32_t> bounds;
};

// The first three names fail for a missing colon, a capital letter and a different word. The last
// two pass, in the order given, even with nothing after the colon.
TEST_F(TAGExperimentMacroHelperTest, OnlyExperimentNamedSupplementalsApplyInOrder) {
  std::vector<TAGPSupplemental> all;
  for (const char* name :
       {"anlExperiment", "AnlExperiment:x", "other", "anlExperiment:a", "anlExperiment:"}) {
    auto s = named(name);
    *s.mutable_experiment_supplemental()->add_value_to_push() =
        *tagtest::valueOf(std::string(R"({"from": ")") + name + "\"}");
    all.push_back(s);
  }
  // Has the right name but no experiment message, so it must warn instead of being applied.
  TAGPSupplemental empty;
  empty.set_name("anlExperiment:empty");
  all.push_back(empty);
  apply(all);
  EXPECT_EQ(pushed,
            (std::vector<std::string>{map(R"({"from": "anlExperiment:a"})")->description(),
                                      map(R"({"from": "anlExperiment:"})")->description()}));
  // Compares the whole log, so the names passed over above must leave no line of their own.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"W supplemental missing experimentSupplemental"});
}

TEST_F(TAGExperimentMacroHelperTest, ClearsThenPushesThenSetsRandomValues) {
  auto s = named("anlExperiment:1");
  auto* experiment = s.mutable_experiment_supplemental();
  *experiment->add_value_to_clear() = *tagtest::intValue(5);
  *experiment->add_value_to_clear() = *tagtest::stringValue("user");
  *experiment->add_value_to_push() = *tagtest::valueOf(R"({"pushed": 1})");
  *experiment->add_value_to_push() = *tagtest::valueOf(R"(["not a map"])");
  // Equal ends make the bound 0, so the value is 1 whatever the source.
  addRandom(s, "r", 1, 1);
  apply({s});
  EXPECT_EQ(store->cleared, (std::vector<std::string>{"5", "user", "r"}));
  // Each clear is seen as a push of null for its key. The random key has its own clear, directly
  // before its value and after the pushed map; the list that is no map adds nothing but the
  // warning checked below.
  EXPECT_EQ(pushed,
            (std::vector<std::string>{
                map(R"({"5": null})")->description(), map(R"({"user": null})")->description(),
                map(R"({"pushed": 1})")->description(), map(R"({"r": null})")->description(),
                map(R"({"r": 1})")->description()}));
  EXPECT_EQ(log.count("is not a map value, ignored."), 1u);
}

TEST_F(TAGExperimentMacroHelperTest, RandomValues) {
  struct Case {
    std::string name;
    std::int64_t min, max;
    bool retain;
    std::string existing;  // JSON pushed at "k" first, or empty
    std::string expected;  // the value at "k" afterwards, or "-" for an entry skipped
    // The bounds the source must have been asked for; an empty list means that no draw took place.
    std::vector<std::uint32_t> bounds;
  };
  // With the fixture's source a range of 0 to 3 draws 2, so a result of 3 can only be the retained
  // value. The string "2" looks like the drawn result, but the recorded bound of 3 proves that a
  // draw was made.
  const std::vector<Case> cases = {
      {"equal bounds", 1, 1, false, "", "1", {0}},
      {"drawn below max", 0, 3, false, "", "2", {3}},
      {"retained max", 0, 3, true, "3", "3", {}},
      {"not retained out of range", 0, 3, true, "4", "2", {3}},
      {"not retained without asking", 0, 3, false, "1", "2", {3}},
      {"only numbers retained", 0, 3, true, R"("2")", "2", {3}},
      {"invalid range", 5, 4, true, "5", "-", {}},
      {"span beyond 32 bits", 0, 0x100000005, false, "", "4", {5}},
  };
  for (const auto& c : cases) {
    pushed.clear();
    bounds.clear();
    store->cleared.clear();
    log.clear();
    // Replaces what the previous case left at "k" with a string, which can never be retained as a
    // number.
    dataLayer->push(map(R"({"k": "before"})"));
    if (!c.existing.empty()) dataLayer->push(map(R"({"k": )" + c.existing + "}"));
    TAGPSupplemental s = named("anlExperiment:x");
    addRandom(s, "k", c.min, c.max)->set_retain_original_value(c.retain);
    // Forgets the updates of the setup, so that a skipped entry can be checked for pushing nothing
    // at all.
    pushed.clear();
    apply({s});
    EXPECT_EQ(bounds, c.bounds) << c.name;
    // An invalid range must be refused before the key is cleared, so the value that was there
    // survives.
    if (c.expected == "-") {
      EXPECT_TRUE(pushed.empty()) << c.name;
      EXPECT_TRUE(store->cleared.empty()) << c.name;
      EXPECT_TRUE(log.contains("W AnlExperimentRandom: random range invalid")) << c.name;
    } else {
      EXPECT_EQ(dataLayer->get("k")->description(), c.expected) << c.name;
      EXPECT_EQ(store->cleared, std::vector<std::string>{"k"}) << c.name;
    }
  }
}

// Each case draws 2 from the range 0 to 3, so only the key and the lifetime change the shape of
// the pushed map.
TEST_F(TAGExperimentMacroHelperTest, LifetimesGoUnderTm) {
  struct Case {
    std::string key;
    std::int64_t lifetime;
    std::string pushed;
    std::string warning;
  };
  // A plain key gets a new "tm" beside it, a key under "tm" shares that map, and the key "tm"
  // leaves no room for a lifetime. Lifetimes of 0 and -5 add nothing.
  const std::vector<Case> cases = {
      {"exp.variant", 86'400'000, R"({"exp": {"variant": 2}, "tm": {"lifetime": 86400000}})", ""},
      {"tm.variant", 1000, R"({"tm": {"variant": 2, "lifetime": 1000}})", ""},
      {"tm", 1000, R"({"tm": 2})", "W AnlExperimentRandom: tm not a map"},
      {"v", 0, R"({"v": 2})", ""},
      {"v", -5, R"({"v": 2})", ""},
  };
  for (const auto& c : cases) {
    pushed.clear();
    log.clear();
    store->saves.clear();
    TAGPSupplemental s = named("anlExperiment:x");
    addRandom(s, c.key, 0, 3)->set_lifetime_in_milliseconds(c.lifetime);
    apply({s});
    // The clear comes first and the value second; an assertion that stops the test is needed
    // because the next line reads index 1.
    ASSERT_EQ(pushed.size(), 2u) << c.key;
    EXPECT_EQ(pushed[1], map(c.pushed)->description()) << c.key;
    if (c.warning.empty()) {
      EXPECT_TRUE(log.lines().empty()) << c.key;
    } else {
      EXPECT_TRUE(log.contains(c.warning)) << c.key;
    }
    // A save is expected only where the pushed map carries a lifetime, so the key "tm" has none
    // despite its 1000.
    EXPECT_EQ(store->saves.size(), c.lifetime > 0 && c.key != "tm" ? 1u : 0u) << c.key;
  }
  // Here the entry has no key and must be skipped with a warning.
  TAGPSupplemental s = named("anlExperiment:x");
  addRandom(s, "", 0, 3);
  apply({s});
  EXPECT_TRUE(log.contains("W AnlExperimentRandom: No key"));
}

}  // namespace
