// Containers shaped to make one primitive of the evaluation work without end: each is refused by
// the install's budget, or evaluates to a bounded result, long before the CPU backstop (set far
// out here, so that a cost the budget does not see would show as a test that never ends).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::ServingResourceBuilder;

// "k" answers "fallback" unless a rule whose one predicate calls `function` with the two texts
// holds.
TAGPResource predicateResource(const std::string& function, const std::string& arg0,
                               const std::string& arg1, int rules = 1, bool ignoreCase = false) {
  ServingResourceBuilder b;
  b.macro("k", "_c", {{"value", b.string("fallback")}});
  const int notDefault = b.string("true");
  const int text = b.string(arg0);
  const int pattern = b.string(arg1);
  for (int r = 0; r < rules; ++r) {
    ServingResourceBuilder::Properties properties = {{"arg0", text}, {"arg1", pattern}};
    if (ignoreCase) properties.emplace_back("ignore_case", notDefault);
    const int holds = b.predicate(function, properties);
    b.macro("k", "_c",
            {{"value", b.string("held " + std::to_string(r))}, {"not_default_macro", notDefault}});
    b.rule({holds}, {b.lastMacro()});
  }
  return b.build("predicate");
}

// "k" calling the macro function with the properties, which are texts.
TAGPResource macroResource(const std::string& function,
                           const std::vector<std::pair<std::string, std::string>>& texts) {
  ServingResourceBuilder b;
  ServingResourceBuilder::Properties properties;
  for (const auto& [key, text] : texts) properties.emplace_back(key, b.string(text));
  b.macro("k", function, properties);
  b.rulesAddingTheLastMacro(1);
  return b.build("macro");
}

// "k" holding a list nested `depth` levels deep.
TAGPResource nestedListResource(int depth) {
  ServingResourceBuilder b;
  int value = b.string("core");
  for (int i = 0; i < depth; ++i) value = b.composite(TAGPValue::List, {value});
  b.macro("k", "_c", {{"value", value}});
  b.rulesAddingTheLastMacro(1);
  return b.build("nested");
}

// "k" running `count` regex-group macros, each over the text with the pattern.
TAGPResource regexGroupsResource(const std::string& text, const std::string& pattern, int count) {
  ServingResourceBuilder b;
  std::vector<int> references;
  for (int i = 0; i < count; ++i) {
    const std::string name = "group" + std::to_string(i);
    b.macro(name, "_reg", {{"arg0", b.string(text)}, {"arg1", b.string(pattern)}});
    references.push_back(b.reference(name));
  }
  b.macro("k", "_c", {{"value", b.composite(TAGPValue::List, references)}});
  b.rulesAddingTheLastMacro(1);
  return b.build("groups");
}

// A text that an expression of nested repetition tries every split of before it fails.
const std::string kBacktracking = std::string(28, 'a') + "!";
const std::string kNestedRepetition = "^(a+)+$";

std::string dottedKey(int parts) {
  std::string key;
  for (int i = 1; i < parts; ++i) key += "a.";
  return key + "z";
}

class TAGHostileContainerTest : public tagtest::ContainerTest {};

TEST_F(TAGHostileContainerTest, EveryPrimitiveIsRefusedOrBoundedByTheInstallBudget) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    TAGPResource resource;
    std::size_t budgetBytes;
    // The refusal logged, or nothing when the container installs and "k" answers `value`.
    std::optional<std::string> refusal;
    std::string value;
  };
  const std::string almostNeedle = std::string(64 * 1024 - 1, 'a') + "b";
  std::string escapedCommas;
  for (std::size_t i = 0; i < kMiB; ++i) escapedCommas += "\\,";
  const Case cases[] = {
      {"a search for a needle that almost matches at every position",
       predicateResource("_cn", std::string(kMiB, 'a'), almostNeedle), 16 * kMiB, std::nullopt,
       "fallback"},
      {"a search whose needle is found at the end",
       predicateResource("_cn", std::string(kMiB, 'a') + "b", almostNeedle), 16 * kMiB,
       std::nullopt, "held 0"},
      {"expressions that backtrack through every split",
       predicateResource("_re", kBacktracking, kNestedRepetition, 50), kMiB,
       "more than 1048576 bytes built", ""},
      {"regex groups that backtrack through every split",
       regexGroupsResource(kBacktracking, kNestedRepetition, 50), kMiB,
       "more than 1048576 bytes built", ""},
      {"a backslash-escaping joiner over a long text",
       macroResource(
           "_jn",
           {{"arg0", std::string(kMiB, ',')}, {"item_separator", ","}, {"escape", "backslash"}}),
       16 * kMiB, std::nullopt, escapedCommas},
      {"a backslash-escaping joiner over more text than the budget",
       macroResource(
           "_jn",
           {{"arg0", std::string(kMiB, ',')}, {"item_separator", ","}, {"escape", "backslash"}}),
       2 * kMiB, "more than 2097152 bytes built", ""},
      {"a template of references whose value is large", tagtest::largeTemplateResource(64, 64),
       kMiB, "more than 1048576 bytes built", ""},
      {"lists nested deeper than a value may", nestedListResource(100), 16 * kMiB,
       "Value nesting deeper than 64", ""},
      {"case-insensitive property sets, each compiled at its real cost",
       predicateResource(
           "_re", "x",
           [] {
             std::string pattern;
             for (int i = 0; i < 100; ++i) pattern += "[\\p{L}\\p{Lu}\\p{Ll}\\p{Nd}]?";
             return pattern;
           }(),
           200, true),
       kMiB, "more than 1048576 bytes built", ""},
      {"a pattern longer than any compiled",
       predicateResource("_re", "x", std::string(5000, 'x'), 1, true), 16 * kMiB, std::nullopt,
       "fallback"},
      {"a data-layer read of a key of 50,000 parts",
       macroResource("_v", {{"name", dottedKey(50'000)}, {"default_value", "absent"}}), 16 * kMiB,
       std::nullopt, "absent"},
  };
  auto container = TAGContainer::initWithId(kId, manager_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::BudgetScope budget({c.budgetBytes, 600});
    ASSERT_TRUE(container->setupEvaluatorsWithResource(constantResource({{"k", "other"}}, "1")));
    log_.clear();
    const bool installed = container->setupEvaluatorsWithResource(c.resource);
    EXPECT_EQ(installed, !c.refusal);
    if (c.refusal) {
      EXPECT_TRUE(log_.contains(*c.refusal)) << ::testing::PrintToString(log_.lines());
      EXPECT_EQ(container->stringForKey("k"), "other");
    } else {
      const std::string value = container->stringForKey("k");
      EXPECT_EQ(value.size(), c.value.size());
      EXPECT_TRUE(value == c.value) << ::testing::PrintToString(log_.lines());
    }
    EXPECT_FALSE(log_.contains("s of CPU spent"));
  }
}

TEST_F(TAGHostileContainerTest, ADottedKeyOfTooManyPartsIsRefusedWhereverItIsPushed) {
  // An experiment's random key of 50,000 parts, stored with a lifetime: neither this launch nor
  // the next that reads the copy back nests a map per part.
  TAGPSupplementedResource reply =
      tagtest::supplementedReply(constantResource({{"k", "network"}}, "2"), 1);
  auto* experiment = reply.mutable_supplemental(0)->mutable_experiment_supplemental();
  auto* random = experiment->mutable_experiment_random(0);
  random->set_key(dottedKey(50'000));
  random->set_lifetime_in_milliseconds(3'600'000);
  TAGPValue* cleared = experiment->add_value_to_clear();
  cleared->set_type(TAGPValue::String);
  cleared->set_string(dottedKey(100'000));
  server_.on("GET", "/r", tagtest::containerReply(reply));
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    auto callback = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    auto container = manager_->openContainerById(kId, callback);
    ASSERT_TRUE(runUntil(
        [&] {
          const auto results = callback->results();
          return std::find(results.begin(), results.end(),
                           launch == 0 ? "success 1" : "success 0") != results.end();
        },
        zvtest::kHangSeconds));
    EXPECT_EQ(container->stringForKey("k"), "network");
    EXPECT_TRUE(log_.contains("E Refused a data layer key of more than 128 parts"));
    EXPECT_FALSE(manager_->dataLayer()->get(dottedKey(50'000)));
    container->close();
    settle();
  }
}

// A tag that joins a text of `bytes` with the event's name at every event: work no cache can
// keep, paid at every run.
void addCostlyTag(ServingResourceBuilder& b, std::size_t bytes) {
  b.macro("event", "_e", {});
  const int joined =
      b.composite(TAGPValue::List, {b.string(std::string(bytes, 'x')), b.reference("event")});
  b.macro("costly", "_jn", {{"arg0", joined}, {"item_separator", b.string(",")}});
  b.tagOnEveryEvent("_func", {{"function_call_macro_name", b.string("none")},
                              {"payload", b.reference("costly")}});
}

// Supplementals that push `count` events.
TAGPSupplementedResource pushingEvents(const TAGPResource& resource, int count) {
  TAGPSupplementedResource reply = tagtest::supplementedReply(resource);
  TAGPSupplemental* supplemental = reply.add_supplemental();
  supplemental->set_name("anlExperiment:events");
  auto* experiment = supplemental->mutable_experiment_supplemental();
  for (int i = 0; i < count; ++i) {
    TAGPValue* map = experiment->add_value_to_push();
    map->set_type(TAGPValue::Map);
    map->add_map_key()->set_type(TAGPValue::String);
    map->mutable_map_key(0)->set_string("event");
    map->add_map_value()->set_type(TAGPValue::String);
    map->mutable_map_value(0)->set_string("pushed" + std::to_string(i));
  }
  return reply;
}

// Everything a container starts after its install (the events its supplementals push, what its
// lookups push, the tags those run) adds to one meter for the launch: once it is spent, the
// container's work stops, whatever started it, long before the CPU backstop (far out here).
TEST_F(TAGHostileContainerTest, WorkAContainerStartsAfterItsInstallStopsAtItsLaunchMeter) {
  constexpr std::size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    TAGPSupplementedResource reply;
    // Lookups of "k" after the install.
    int lookups;
  };
  ServingResourceBuilder pushed;
  addCostlyTag(pushed, 64 * 1024);
  pushed.macro("k", "_c", {{"value", pushed.string("v")}});
  ServingResourceBuilder looked;
  addCostlyTag(looked, 64 * 1024);
  looked.macro(
      "k", "_c",
      {{"value", looked.string("v")},
       {"push_after_evaluate", looked.map({{looked.string("event"), looked.string("looked")}})}});
  looked.rulesAddingTheLastMacro(1);
  const Case cases[] = {
      {"events its experiments push", pushingEvents(pushed.build("pushed"), 3000), 0},
      {"events its lookups push", tagtest::supplementedReply(looked.build("looked")), 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::BudgetScope budget({kMiB, 3600, 64});
    server_.on("GET", "/r", tagtest::containerReply(c.reply));
    auto callback = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    auto container = manager_->openContainerById(kId, callback);
    ASSERT_TRUE(runUntil([&] { return callback->results().size() >= 2; }, 600));
    EXPECT_EQ(callback->results().back(), "success 1");
    for (int lookup = 0; lookup < c.lookups; ++lookup) container->stringForKey("k");
    settle();
    auto meter = container->runtime()->meter();
    ASSERT_TRUE(meter);
    const std::size_t granted = TAGBudget::forInput(c.reply.ByteSizeLong()).bytes;
    EXPECT_EQ(meter->limits().bytes, granted);
    // Past the limit by one charge at most: a run of the costly tag.
    EXPECT_LE(meter->bytes(), granted + kMiB);
    EXPECT_EQ(meter->exhausted().value_or(""),
              "the container spent more than " + std::to_string(granted) + " bytes in this launch");
    // Its refusal is logged once, not at every event (beside the one notice that the launch's
    // tag runs stop).
    EXPECT_LE(log_.count("in this launch"), 3u) << ::testing::PrintToString(log_.lines());
    EXPECT_LE(log_.count("stop for the rest of this launch"), 1u);
    EXPECT_FALSE(log_.contains("s of CPU"));
    container->close();
    settle();
    manager_ = TAGManager::initWithSameInstance(false);
    std::filesystem::remove(savedPath());
  }
}

}  // namespace
