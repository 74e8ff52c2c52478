/*
 * Drives a runtime through small hand-made resources and checks what it answers, which tags it
 * fires, what it logs and how often its functions run. Helpers build property values and calls,
 * and the fixture supplies counting functions for macros, predicates and tags, which the runtime
 * receives through a provider when it is made. Values and rules therefore go into a resource
 * first, a lookup or tag run follows, and the counters, the log and the data layer are read last.
 * The functions outlive a single runtime within a test, so their counters add up unless a test
 * resets them or compares against an earlier reading.
 */
#include "tagmanager/core/TAGRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::intValue;
using tagtest::stringValue;
using tagtest::valueOf;
using Call = TAGExpandedFunctionCallPtr;
using Properties = std::vector<std::pair<std::string, TAGPValuePtr>>;

// A built-in made of a function of its parameters.
class TestFunction : public TAGFunctionCallImplementation {
 public:
  using Body = std::function<TAGPValuePtr(const TAGPValueMap&)>;
  // The body may be null for a function that a test expects to be registered or rejected but not
  // run; evaluate would call it unchecked.
  TestFunction(std::string id, bool cacheable, Body body, std::set<std::string> required = {})
      : TAGFunctionCallImplementation(std::move(id), std::move(required)),
        cacheable_(cacheable),
        body_(std::move(body)) {}
  bool isCacheable() const override { return cacheable_; }
  // A cacheable function counts as repeatable whatever the flag says, so setting repeatable
  // matters only for functions made with cacheable false.
  bool isRepeatableWithinPass() const override { return cacheable_ || repeatable; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override {
    // The counter goes up before the body runs, so a run counts even if the body throws. It is
    // atomic because one test runs functions from two threads.
    ++calls;
    return body_(parameters);
  }
  std::atomic<int> calls{0};
  bool repeatable = false;

 private:
  bool cacheable_;
  Body body_;
};

// Comparisons go through the textual form, so a list can be checked as one string, for example "[a
// b, b]".
std::string text(const TAGPValuePtr& v) { return TAGTypes::valueToString(v.get())->string(); }
std::string text(const TAGPValueAndStaticPtr& r) { return text(r->value); }

// The escapings are applied to the value the reference expands to: "a b" referenced with EscapeUri
// reads "a%20b".
TAGPValuePtr ref(const std::string& name, std::vector<int> escapings = {}) {
  return TAGTypes::macroReferenceToValue(name, escapings);
}

TAGPValuePtr listOf(std::vector<TAGPValuePtr> items) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::List);
  for (const auto& item : items) {
    *value->add_list_item() = *item;
    // The list has to carry the flag itself as soon as one item does, because values without
    // references are treated as constants. A list of plain items stays unflagged.
    if (item->contains_references()) value->set_contains_references(true);
  }
  return value;
}

// The function id is stored as an ordinary property under "function", which is why that key shows
// up among the keys a call is logged to have had.
Call call(const std::string& function, Properties properties, TAGPValuePtr push = nullptr) {
  auto builder = TAGExpandedFunctionCall::builder();
  builder.addPropertyWithValue(TAGTypes::functionIdToValue(function), "function");
  for (auto& [key, value] : properties) builder.addPropertyWithValue(value, key);
  if (push) builder.setPushAfterEvaluate(push);
  return builder.build();
}

// A macro call named `name` of the constant function.
Call constant(const std::string& name, TAGPValuePtr value, Properties extra = {}) {
  // Extra properties come first and the name and value are appended. A "not_default_macro" entry
  // passed here keeps the call from serving as the macro's default when it is listed in the
  // resource.
  extra.emplace_back("instance_name", stringValue(name));
  extra.emplace_back("value", std::move(value));
  return call("_c", std::move(extra));
}

// A predicate that holds when arg0 and arg1 read as the same text.
Call equals(TAGPValuePtr a, TAGPValuePtr b) { return call("_eq", {{"arg0", a}, {"arg1", b}}); }

// Holds the functions, the data layer and the log one test works with. The runtime is declared
// last and so is released first, before the members its functions reach through the captured
// fixture pointer.
class TAGRuntimeTest : public ::testing::Test {
 protected:
  TAGRuntimeTest() {
    constantMacro = std::make_shared<TestFunction>(
        "_c", true, [](const TAGPValueMap& p) { return p.at("value"); },
        std::set<std::string>{"value"});
    // A macro that is not cacheable: its value is dynamicValue, or its "value" property.
    dynamicMacro = std::make_shared<TestFunction>("_dyn", false, [this](const TAGPValueMap& p) {
      // Without a "value" property the fixture's dynamicValue is read at each run, so a test can
      // change what the macro gives without making a new runtime.
      auto it = p.find("value");
      return it != p.end() ? it->second : stringValue(dynamicValue);
    });
    equalsPredicate = std::make_shared<TestFunction>("_eq", true, [](const TAGPValueMap& p) {
      // Both arguments are compared as text, so values of different types are equal when they read
      // alike.
      bool same = text(p.at("arg0")) == text(p.at("arg1"));
      return TAGTypes::objectToValue(TAGBoolean::booleanWithBool(same));
    });
    tag = std::make_shared<TestFunction>("_tag", false, [this](const TAGPValueMap& p) {
      // Records one entry per run, as name, optional argument and event: "t1=x@open" is tag t1
      // with arg "x" during event "open". The name is required here, since at() throws when it is
      // absent.
      std::string seen = text(p.at("instance_name"));
      if (auto arg = p.find("arg"); arg != p.end()) seen += "=" + text(arg->second);
      if (runtime) seen += "@" + runtime->currentEventName().value_or("nil");
      firedTags.push_back(seen);
      return TAGTypes::defaultValue();
    });
  }

  // The lists are built afresh at each creation, so replacing tag or filling extraTags and
  // extraMacros takes effect only in a runtime made afterwards.
  TAGRuntimeFunctions functions() const {
    TAGRuntimeFunctions f{{tag}, {equalsPredicate}, {constantMacro, dynamicMacro}};
    f.tags.insert(f.tags.end(), extraTags.begin(), extraTags.end());
    f.macros.insert(f.macros.end(), extraMacros.begin(), extraMacros.end());
    return f;
  }

  // Replaces the fixture's runtime, and with it both caches, but keeps the data layer, the log and
  // the function counters. The provider also checks that it is handed the resource's version and
  // the same data layer.
  void makeRuntime(std::vector<TAGExpandedRulePtr> rules, std::vector<Call> macros) {
    auto builder = TAGExpandedResource::builder();
    for (auto& rule : rules) builder.addRule(rule);
    for (auto& macro : macros) builder.addMacro(macro);
    builder.setVersion("7");
    runtime = TAGRuntime::runtimeWithResource(builder.build(), dataLayer, nullptr, nullptr,
                                              [this](const TAGRuntimeFunctionContext& context) {
                                                EXPECT_EQ(context.version, "7");
                                                EXPECT_EQ(context.dataLayer, dataLayer);
                                                return functions();
                                              });
    // A failed ASSERT leaves only this helper; the test that called it carries on.
    ASSERT_TRUE(runtime);
  }

  Call tagCall(const std::string& name, Properties extra = {}) {
    extra.emplace_back("instance_name", stringValue(name));
    return call("_tag", std::move(extra));
  }
  Call dynamicMacroCall(const std::string& name, Properties extra = {}) {
    extra.emplace_back("instance_name", stringValue(name));
    return call("_dyn", std::move(extra));
  }

  // Budgets' time stands still unless a test moves it.
  zvtest::FakeClockScope clock;
  tagtest::LogRecorder log;
  std::shared_ptr<TAGDataLayer> dataLayer = TAGDataLayer::dataLayer();
  std::shared_ptr<TestFunction> constantMacro, dynamicMacro, equalsPredicate, tag;
  std::vector<std::shared_ptr<TAGFunctionCallImplementation>> extraTags, extraMacros;
  // Read by "_dyn" at the moment it runs. Rules comparing that macro with "x" pass until a test
  // changes this.
  std::string dynamicValue = "x";
  std::vector<std::string> firedTags;
  std::shared_ptr<TAGRuntime> runtime;
};

// Ids must be non-empty and unique within one registry, and both rules are enforced while the
// runtime is being made. A null resource, by contrast, gives a null runtime and an error line
// instead of an exception.
TEST_F(TAGRuntimeTest, CreationNeedsAResourceAndUniqueFunctionIds) {
  EXPECT_EQ(TAGRuntime::runtimeWithResource(nullptr, dataLayer, nullptr, nullptr), nullptr);
  EXPECT_TRUE(log.contains("E resource cannot be nil"));

  auto resource = TAGExpandedResource::builder().build();
  auto expectThrow = [&](TAGRuntimeFunctions f, const std::string& reason) {
    try {
      TAGRuntime::runtimeWithResource(resource, dataLayer, nullptr, nullptr,
                                      [&](const TAGRuntimeFunctionContext&) { return f; });
      // Reached only when the creation returns normally, so a missing exception fails the test
      // instead of passing silently.
      ADD_FAILURE() << "no exception for " << reason;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "IllegalArgumentException");
      EXPECT_EQ(e.reason(), reason);
    }
  };
  auto unnamed = std::make_shared<TestFunction>("", true, nullptr);
  expectThrow({{}, {}, {unnamed}}, "instanceFunctionId should be set");
  expectThrow({{}, {}, {constantMacro, constantMacro}}, "Duplicate function type name: _c");
  // One id may stand in two registries.
  auto sameIdTag = std::make_shared<TestFunction>("_c", false, nullptr);
  EXPECT_TRUE(TAGRuntime::runtimeWithResource(
      resource, dataLayer, nullptr, nullptr, [&](const TAGRuntimeFunctionContext&) {
        return TAGRuntimeFunctions{{sameIdTag}, {}, {constantMacro}};
      }));

  // The installed provider serves runtimes made without one; the event macro can hold its runtime.
  std::weak_ptr<TAGRuntime> seen;
  TAGFunctionRegistry::install([&](const TAGRuntimeFunctionContext& context) {
    // The context already refers to the runtime while the provider runs, before
    // runtimeWithResource has returned it. A weak pointer is kept so that the check adds no owner.
    seen = context.runtime;
    return TAGRuntimeFunctions{};
  });
  auto installed = TAGRuntime::runtimeWithResource(resource, dataLayer, nullptr, nullptr);
  // The installed provider captures locals of this test by reference, so it has to be removed
  // before they go out of scope and before another test makes a runtime with the default provider.
  TAGFunctionRegistry::install(nullptr);
  EXPECT_EQ(seen.lock(), installed);
}

// Predicates are evaluated negatives first, then positives, and evaluation stops at the one that
// decides the rule. A rule stopped by a static predicate is static even if a dynamic one ran
// before it; a rule that passes is static only if all its predicates were.
TEST_F(TAGRuntimeTest, RuleOutcomesAndTheirStaticFlags) {
  // The macro "m" is "added" when the rule passes and "default" otherwise; its static flag is the
  // rule's (both calls are static constants).
  auto yes = [] { return equals(stringValue("a"), stringValue("a")); };
  auto no = [] { return equals(stringValue("a"), stringValue("b")); };
  auto dynYes = [] { return equals(ref("dyn"), stringValue("x")); };
  auto dynNo = [] { return equals(ref("dyn"), stringValue("y")); };
  struct Case {
    std::string name;
    std::vector<Call> negative, positive;
    std::string value;
    bool isStatic;
    int dynamicRuns;
  };
  // In "true negative stops" the first negative holds, so the rule fails as static with no dynamic
  // run. In "false positive after dynamic" dynYes runs once and holds, then the constant no()
  // decides, so the outcome is static although the counter reads 1. In "dynamic false positive"
  // the deciding predicate itself is dynamic, so the flag is false.
  const std::vector<Case> cases = {
      {"no predicates", {}, {}, "added", true, 0},
      {"static positive", {}, {yes()}, "added", true, 0},
      {"dynamic positive", {}, {dynYes()}, "added", false, 1},
      {"static false negative", {no()}, {}, "added", true, 0},
      {"dynamic false negative", {dynNo()}, {yes()}, "added", false, 1},
      {"true negative stops", {yes(), dynNo()}, {dynYes()}, "default", true, 0},
      {"false positive after dynamic", {}, {dynYes(), no()}, "default", true, 1},
      {"dynamic false positive", {}, {dynNo()}, "default", false, 1},
  };
  for (const auto& c : cases) {
    auto rule = TAGExpandedRule::builder();
    for (const auto& p : c.negative) rule.addNegativePredicate(p);
    for (const auto& p : c.positive) rule.addPositivePredicate(p);
    rule.addAddMacro(constant("m", stringValue("added"), {{"not_default_macro", valueOf("true")}}));
    // Each case gets its own runtime, so no result cached for the previous case can answer this
    // one.
    makeRuntime({rule.build()}, {constant("m", stringValue("default")), dynamicMacroCall("dyn")});
    // The same function object serves every case, so its count has to start again from zero.
    dynamicMacro->calls = 0;
    auto result = runtime->evaluateMacroReference("m");
    EXPECT_EQ(text(result), c.value) << c.name;
    EXPECT_EQ(result->isStatic, c.isStatic) << c.name;
    EXPECT_EQ(dynamicMacro->calls, c.dynamicRuns) << c.name;
  }
}

// Additions and removals are gathered over all passing rules before anything runs. That makes a
// removal win over an addition from another rule, even a later one, and makes a tag added twice
// run once.
TEST_F(TAGRuntimeTest, TagsRunWhenAddedAndNotRemovedByPassingRules) {
  auto t1 = tagCall("t1", {{"arg", ref("dyn")}});
  auto t2 = tagCall("t2");
  auto t3 = tagCall("t3");
  auto missingMacro = tagCall("t4", {{"arg", ref("nothing")}});
  auto passing = TAGExpandedRule::builder()
                     .addAddTag(t1)
                     .addAddTag(t2)
                     .addAddTag(missingMacro)
                     .addRemoveTag(t2)
                     .build();
  // Its predicate compares "a" with "b", so neither its addition of t3 nor its removal of t1
  // counts.
  auto failing = TAGExpandedRule::builder()
                     .addPositivePredicate(equals(stringValue("a"), stringValue("b")))
                     .addAddTag(t3)
                     .addRemoveTag(t1)
                     .build();
  auto alsoAdding = TAGExpandedRule::builder().addAddTag(t2).build();
  makeRuntime({passing, failing, passing, alsoAdding}, {dynamicMacroCall("dyn")});

  EXPECT_EQ(runtime->currentEventName(), std::nullopt);
  runtime->evaluateTags("open");
  // Of the four tags only t1 is left: t2 is removed by the first rule although the last one adds
  // it too, t3 belongs to a failing rule, and t4 fails because its argument names an unknown
  // macro. The failure of t4 does not disturb the others.
  EXPECT_EQ(firedTags, std::vector<std::string>{"t1=x@open"});
  EXPECT_EQ(runtime->currentEventName(), std::nullopt);
  EXPECT_TRUE(log.contains("E Invalid macro: nothing"));

  // A tag whose call lacks a required key is not run.
  auto picky = std::make_shared<TestFunction>("_tag", false, nullptr, std::set<std::string>{"url"});
  // Takes the place of the recording tag under the same id. It has no body, so running it would be
  // an error; the key check has to reject the call first.
  tag = picky;
  makeRuntime({passing}, {dynamicMacroCall("dyn")});
  runtime->evaluateTags("open");
  EXPECT_EQ(picky->calls, 0);
  EXPECT_TRUE(
      log.contains("E Incorrect keys for function _tag required {(url)} had (arg, function, "
                   "instance_name)"));
}

// The calls to choose from are those added by passing rules minus those removed. If none is left,
// the default call is used, and a name with neither a rule nor a default is unknown.
TEST_F(TAGRuntimeTest, MacroChoice) {
  auto passes = [] { return TAGExpandedRule::builder(); };
  auto fails = [] {
    auto rule = TAGExpandedRule::builder();
    // Fails while dynamicValue differs from "on" and passes once it is "on", so one runtime can
    // show both outcomes.
    rule.addPositivePredicate(equals(ref("dyn"), stringValue("on")));
    return rule;
  };
  auto notDefault = Properties{{"not_default_macro", valueOf("true")}};

  // Two active calls: a warning, and the first is used.
  makeRuntime({passes()
                   .addAddMacro(constant("m", stringValue("first"), notDefault))
                   .addAddMacro(constant("m", stringValue("second"), notDefault))
                   .build()},
              {});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")), "first");
  EXPECT_TRUE(log.contains("W Multiple macros active for macroName m"));

  // Removing the added call leaves the default; the last qualifying default wins.
  auto added = constant("m", stringValue("added"), notDefault);
  makeRuntime({passes().addAddMacro(added).build(), passes().addRemoveMacro(added).build()},
              {constant("m", stringValue("d1")), constant("m", stringValue("d2")),
               constant("m", stringValue("never"), notDefault)});
  // "never" is listed last but is marked as no default, so the choice is between d1 and d2.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")), "d2");

  // Only non-default calls and no rule: the name is unknown.
  log.clear();
  makeRuntime({}, {constant("m", stringValue("x"), notDefault)});
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("m")));
  EXPECT_TRUE(log.contains("E Invalid macro: m"));

  // A failing rule and no default: the default result, no line, and nothing cached.
  log.clear();
  dynamicValue = "off";
  // Here a rule mentions "m", so the name is known and the lookup stays silent, unlike the lookup
  // before it, which logged an invalid macro.
  makeRuntime({fails().addAddMacro(constant("m", stringValue("on"), notDefault)).build()},
              {dynamicMacroCall("dyn")});
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("m")));
  EXPECT_TRUE(log.lines().empty());
  dynamicValue = "on";
  // The rule failed on a dynamic value, so that failure was not static and the same runtime
  // evaluates the rule again.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")), "on");
}

// Counts function runs to tell a cached answer from a computed one. The references are to "c", a
// static constant reading "a b".
TEST_F(TAGRuntimeTest, StaticResultsAreCachedAndWrittenBackIntoTheirCalls) {
  auto usesConstant =
      dynamicMacroCall("usesConstant", {{"value", ref("c", {TAGPValue::EscapeUri})}});
  auto listOfConstants = constant("list", listOf({ref("c"), stringValue("b")}));
  auto cached = constant("cached", ref("c"));
  makeRuntime({}, {constant("c", stringValue("a b")), usesConstant, listOfConstants, cached});

  // A static macro is computed once.
  EXPECT_EQ(text(runtime->evaluateMacroReference("cached")), "a b");
  // Taken after the first lookup, so that an unchanged count proves the next two lookups ran no
  // constant function at all.
  int runs = constantMacro->calls;
  EXPECT_EQ(text(runtime->evaluateMacroReference("cached")), "a b");
  EXPECT_TRUE(runtime->evaluateMacroReference("cached")->isStatic);
  EXPECT_EQ(constantMacro->calls, runs);

  // A dynamic call runs every time, but its static reference is written back, escaped.
  EXPECT_EQ(text(runtime->evaluateMacroReference("usesConstant")), "a%20b");
  EXPECT_FALSE(runtime->evaluateMacroReference("usesConstant")->isStatic);
  // The two runs are the lookups just above, one for the text and one for the flag.
  EXPECT_EQ(dynamicMacro->calls, 2);
  // The test still holds the call it put into the resource, and expansion rewrites that very
  // object. The reference in it has therefore become a plain string, with the escaping already
  // applied.
  auto written = usesConstant->propertyForKey("value");
  EXPECT_EQ(written->type(), TAGPValue::String);
  EXPECT_EQ(written->string(), "a%20b");

  // A list of static items still expands to a dynamic value, so its call is never cached.
  runs = constantMacro->calls;
  EXPECT_FALSE(runtime->evaluateMacroReference("list")->isStatic);
  runtime->evaluateMacroReference("list");
  // "c" is cached by now and adds no runs, so the increase of 2 is one run of the outer "list"
  // call for each of the two lookups.
  EXPECT_EQ(constantMacro->calls, runs + 2);
  EXPECT_EQ(text(runtime->evaluateMacroReference("list")), "[a b, b]");
}

// A failure that depends only on constants is static like any other result, so it is kept and a
// second lookup neither computes nor logs anything.
TEST_F(TAGRuntimeTest, FailedCallsAndCyclesAreCachedAsTheDefaultResult) {
  auto missingValue = call("_c", {{"instance_name", stringValue("broken")}});
  makeRuntime({}, {missingValue, constant("self", ref("self")), constant("a", ref("b")),
                   constant("b", ref("a")), constant("usesBroken", listOf({ref("broken")})),
                   constant("genuine", stringValue(""))});

  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("broken")));
  EXPECT_EQ(log.count("Incorrect keys for function _c"), 1u);
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("broken")));
  // Still one line: the second lookup was answered from the cache without checking the keys again.
  EXPECT_EQ(log.count("Incorrect keys for function _c"), 1u);
  // One failing reference fails the value that holds it.
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("usesBroken")));
  // An empty string is a result, not a failure.
  auto genuine = runtime->evaluateMacroReference("genuine");
  // Failure is recognised by pointer, so a value that merely reads as empty is not mistaken for
  // it.
  EXPECT_FALSE(TAGPValueAndStatic::isDefaultResult(genuine));
  EXPECT_EQ(text(genuine), "");

  log.clear();
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("self")));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"E Macro cycle detected.  Current macro "
                                                  "reference: self.  Previous macro reference: "
                                                  "{(self)}."});
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("self")));
  // The count stays at one because the cycle's failure was cached by the first lookup.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("a")));
  EXPECT_TRUE(log.contains("Current macro reference: b.  Previous macro reference: {(a, b)}."));

  // Trying every macro of a fresh runtime refuses it at the first cycle.
  makeRuntime({}, {constant("a", ref("b")), constant("b", ref("a"))});
  // Macros are tried in the order of their names, so "a" comes first and meets the same cycle as a
  // lookup of "a". The answer is the bare line, without a log level in front.
  EXPECT_EQ(runtime->evaluateEveryMacro(),
            "Macro cycle detected.  Current macro reference: b.  Previous macro reference: "
            "{(a, b)}.");
}

// What a macro pushes belongs to its cached entry, so a lookup answered from the cache still
// pushes. A map is pushed as one update and a list of maps as one update per map, in order.
TEST_F(TAGRuntimeTest, PushAfterEvaluateReachesTheDataLayerOnEveryLookup) {
  std::vector<std::string> pushed;
  auto listener = std::make_shared<tagtest::FunctionListener>(
      [&](const TAGMapPtr& update) { pushed.push_back(update->description()); });
  dataLayer->registerListener(listener);

  auto builder = [](const std::string& name, TAGPValuePtr push) {
    auto b = TAGExpandedFunctionCall::builder();
    b.addPropertyWithValue(TAGTypes::functionIdToValue("_c"), "function");
    b.addPropertyWithValue(stringValue(name), "instance_name");
    b.addPropertyWithValue(stringValue("v"), "value");
    b.setPushAfterEvaluate(push);
    return b.build();
  };
  auto mapValue = std::make_shared<TAGPValue>();
  mapValue->set_type(TAGPValue::Map);
  // The map is put together by hand here, so the flag has to be set by hand too; the reference to
  // "c" inside it is to be expanded before the push.
  mapValue->set_contains_references(true);
  *mapValue->add_map_key() = *stringValue("seen");
  *mapValue->add_map_value() = *ref("c");
  makeRuntime({}, {builder("one", mapValue), builder("two", valueOf(R"([{"a": 1}, {"b": 2}])")),
                   builder("text", stringValue("s")), builder("mixed", valueOf(R"([{"a": 1}, 3])")),
                   constant("c", stringValue("cv"))});

  runtime->evaluateMacroReference("one");
  runtime->evaluateMacroReference("one");  // cached, pushes again
  // Two equal updates, one from the computed lookup and one from the cached one, both with the
  // reference already replaced by "cv".
  EXPECT_EQ(pushed,
            (std::vector<std::string>(2, tagtest::map(R"({"seen": "cv"})")->description())));
  EXPECT_EQ(TAGTypes::objectToString(dataLayer->get("seen"))->string(), "cv");

  pushed.clear();
  runtime->evaluateMacroReference("two");
  EXPECT_EQ(pushed, (std::vector<std::string>{tagtest::map(R"({"a": 1})")->description(),
                                              tagtest::map(R"({"b": 2})")->description()}));
  pushed.clear();
  log.clear();
  runtime->evaluateMacroReference("text");
  // A value that is neither a map nor a list is passed over in silence. The warning is for items
  // inside a list that are not maps.
  EXPECT_TRUE(pushed.empty());
  EXPECT_TRUE(log.lines().empty());
  runtime->evaluateMacroReference("mixed");
  // The map in the list is still pushed; only the 3 beside it is skipped, with a warning.
  EXPECT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(log.contains("W pushAfterEvaluate: value not a Map or List"));
}

// The pushes of a lookup that answered run where the container's pushes go, later; a container
// closed (its meter cancelled) before they run still makes them, lasting values included, so that
// a command's last lookup loses nothing. A meter spent over its limits stops them.
TEST_F(TAGRuntimeTest, ALookupsPushesAreMadeWhenItsContainerClosesBeforeTheyRun) {
  // Queues tasks without running them, which lets the test change the meter between the lookup and
  // its push.
  struct Deferred : platform::Executor {
    void execute(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    std::vector<std::function<void()>> tasks;
  };
  struct Saves : TAGNoopDataLayerPersistentStore {
    void saveKeyValues(const std::vector<TAGKeyValue>& keyValues, std::uint64_t) override {
      for (const auto& kv : keyValues) keys.push_back(kv.key);
    }
    std::vector<std::string> keys;
  };
  struct Case {
    const char* name;
    bool overLimits;
    bool made;
  } cases[] = {{"closed", false, true}, {"over its limits", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saves = std::make_shared<Saves>();
    // A fresh data layer and store per case, so that "last" from the first case cannot be found in
    // the second.
    dataLayer = TAGDataLayer::dataLayerWithPersistentStore(saves);
    auto meter = std::make_shared<TAGLaunchMeter>(TAGLaunchMeter::Limits{1 << 30, 3600});
    // The runtime takes its meter from the budget it is made within. That is why this test makes
    // the runtime itself instead of through makeRuntime, which passes no budget.
    TAGBudget budget({1 << 30, 3600, 0}, meter);
    auto builder = TAGExpandedResource::builder();
    // The pushed map gives a lifetime, which asks for the value to be stored too. A push that was
    // made therefore shows up both in the data layer and in the store's keys.
    builder.addMacro(call("_c", {{"instance_name", stringValue("k")}, {"value", stringValue("v")}},
                          valueOf(R"({"last": "v", "tm": {"lifetime": "1d"}})")));
    runtime = TAGRuntime::runtimeWithResource(
        builder.build(), dataLayer, nullptr, nullptr,
        [this](const TAGRuntimeFunctionContext&) { return functions(); }, &budget);
    ASSERT_TRUE(runtime);
    auto deferred = std::make_shared<Deferred>();
    runtime->setPushExecutor(deferred);
    runtime->evaluateMacroReference("k");
    // The lookup has already answered, and its push exists only as this one queued task.
    ASSERT_EQ(deferred->tasks.size(), 1u);
    if (c.overLimits) {
      // Adds 2^31 against a limit of 2^30, which spends the meter. The shift starts from a size_t
      // because the result does not fit a 32-bit int.
      meter->add(std::size_t{1} << 31, 0);
    } else {
      meter->cancel();
    }
    deferred->tasks[0]();
    EXPECT_EQ(dataLayer->get("last") != nullptr, c.made);
    EXPECT_EQ(saves->keys, c.made ? std::vector<std::string>{"last"} : std::vector<std::string>{});
  }
}

TEST_F(TAGRuntimeTest, ALookupPushesOnlyAfterReleasingTheRuntime) {
  auto push = valueOf(R"({"looked": 1})");
  auto b = TAGExpandedFunctionCall::builder();
  b.addPropertyWithValue(TAGTypes::functionIdToValue("_c"), "function");
  b.addPropertyWithValue(stringValue("m"), "instance_name");
  b.addPropertyWithValue(stringValue("v"), "value");
  b.setPushAfterEvaluate(push);
  makeRuntime({}, {b.build(), constant("other", stringValue("o"))});
  // A listener that needs the runtime from another thread would wait forever if the lookup still
  // held the runtime's lock while pushing.
  std::string otherThread;
  auto listener = std::make_shared<tagtest::FunctionListener>([&](const TAGMapPtr&) {
    // The lookup has to come from another thread: the runtime's lock is recursive, so on this
    // thread it would succeed even while the lock was held. Waiting for the answer here keeps the
    // push unfinished until the other lookup is through.
    otherThread = std::async(std::launch::async, [&] {
                    return text(runtime->evaluateMacroReference("other"));
                  }).get();
  });
  dataLayer->registerListener(listener);
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")), "v");
  EXPECT_EQ(otherThread, "o");
}

// An event push takes the data layer's push lock and then the runtime's lock, while a lookup
// pushes only after giving the runtime's lock back. Running both at once would hang if either side
// took the locks the other way round.
TEST_F(TAGRuntimeTest, TagRunsAndLookupsOnTwoThreadsShareTheCallsSafely) {
  // Tags and macros share calls whose static parts are rewritten as they expand.
  auto shared = listOf({ref("c"), ref("dyn")});
  auto t = tagCall("t", {{"arg", shared}});
  auto rule = TAGExpandedRule::builder()
                  .addPositivePredicate(equals(ref("c"), stringValue("cv")))
                  .addAddTag(t)
                  .build();
  auto pushing = TAGExpandedFunctionCall::builder()
                     .addPropertyWithValue(TAGTypes::functionIdToValue("_dyn"), "function")
                     .addPropertyWithValue(stringValue("m"), "instance_name")
                     .addPropertyWithValue(shared, "value")
                     .setPushAfterEvaluate(valueOf(R"({"fromLookup": 1})"))
                     .build();
  // Keeps no state beyond the atomic counter, so only the number of runs is left to check.
  tag = std::make_shared<TestFunction>(
      "_tag", false, [](const TAGPValueMap&) { return TAGTypes::defaultValue(); });
  makeRuntime({rule}, {constant("c", stringValue("cv")), dynamicMacroCall("dyn"), pushing});
  auto listener = std::make_shared<tagtest::FunctionListener>([&](const TAGMapPtr& update) {
    // The lookups' own pushes carry no "event" and start no tag run; otherwise the final count
    // would exceed kRounds.
    if (auto event = update->objectForKey("event")) runtime->evaluateTags(event->description());
  });
  dataLayer->registerListener(listener);

  constexpr int kRounds = 300;
  std::thread pusher([&] {
    for (int i = 0; i < kRounds; ++i) dataLayer->push(tagtest::map(R"({"event": "e"})"));
  });
  for (int i = 0; i < kRounds; ++i) {
    // "c" is static and is written back into its call while "dyn" is expanded anew each time, yet
    // every round has to read the same.
    ASSERT_EQ(text(runtime->evaluateMacroReference("m")), "[cv, x]");
  }
  pusher.join();
  // Read only after the join, when all 300 events have been pushed. Each started exactly one run
  // of the tag.
  EXPECT_EQ(tag->calls, kRounds);
  EXPECT_TRUE(TAGObject::isEqual(dataLayer->get("fromLookup"), tagtest::num(1)));
}

TEST_F(TAGRuntimeTest, ReferencesNestedTooDeepAreRefusedAndNothingOfThePassIsKept) {
  // 7,000 constant macros, each referring to the next.
  constexpr int kDepth = 7000;
  std::vector<Call> chain;
  for (int i = 0; i < kDepth; ++i) {
    // The parentheses around ref switch off argument-dependent lookup. With a temporary
    // std::string argument, a plain call would also consider std::ref, whose deleted overload for
    // temporaries is the better match, and would not compile.
    chain.push_back(constant("m" + std::to_string(i), i + 1 < kDepth
                                                          ? (ref)("m" + std::to_string(i + 1))
                                                          : stringValue("end")));
  }
  makeRuntime({}, chain);
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("m0")));
  // Refusing the pass logs one line, not one for each macro on the way back up.
  EXPECT_EQ(log.count("E Invalid macro: m"), 1u);
  EXPECT_TRUE(log.contains("(macro references nested more than 256 levels deep)"));

  // A hundred levels evaluate; the refused lookup cached no failure on its way, so it is refused
  // again rather than answered from the cache.
  EXPECT_EQ(text(runtime->evaluateMacroReference("m6900")), "end");
  EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(runtime->evaluateMacroReference("m0")));
  EXPECT_EQ(log.count("levels deep"), 2u);
  // m0 is first by name, so trying every macro is refused where the lookup was. Dropping two
  // characters removes the "E " in front of the logged line.
  EXPECT_EQ(*runtime->evaluateEveryMacro(), log.lines().back().substr(2));
}

// The runtime's limits are the ones in force: each set small through a scope, a fixture at it is
// taken and one a unit above it is refused.
TEST_F(TAGRuntimeTest, EachLimitInForceIsTheOneApplied) {
  // A constant of this many bytes is kept by the cache of calls (the macro's own entry costs its
  // name more), so that its second lookup runs no function.
  auto cachedAfterOneRun = [this](std::uint64_t size) {
    std::string value(size, 'x');
    while (stringValue(value)->ByteSizeLong() > size) value.pop_back();
    // The value's encoded size includes more than its text, so characters are removed until the
    // whole fits. A length prefix can shrink along with the text and make the size jump by two, so
    // the exact fit is checked.
    EXPECT_EQ(stringValue(value)->ByteSizeLong(), size);
    // The runtime reads the cache limit when it is made, so it has to be made while the limit
    // under test is in force.
    makeRuntime({}, {constant("m", stringValue(value))});
    runtime->evaluateMacroReference("m");
    const int runs = constantMacro->calls;
    EXPECT_EQ(text(runtime->evaluateMacroReference("m")), value);
    return constantMacro->calls == runs;
  };
  // A chain of n macros, each referring to the next, is followed 2(n - 1) levels deep: a macro
  // and its value are a level each.
  auto followedThatDeep = [this](std::uint64_t depth) {
    // For a depth of 10 this gives 6 macros, which need 2 x 5 = 10 levels and are followed. For 11
    // it gives 7 macros, which need 12 levels, so the chain is refused under a limit of 10.
    const std::uint64_t length = (depth + 1) / 2 + 1;
    std::vector<Call> chain;
    for (std::uint64_t i = 0; i < length; ++i) {
      chain.push_back(constant("m" + std::to_string(i), i + 1 < length
                                                            ? (ref)("m" + std::to_string(i + 1))
                                                            : stringValue("end")));
    }
    makeRuntime({}, chain);
    return text(runtime->evaluateMacroReference("m0")) == "end";
  };
  auto keyExpanded = [](std::uint64_t parts) {
    std::string key = "z";
    // Four parts give "p.p.p.z".
    for (std::uint64_t i = 1; i < parts; ++i) key = "p." + key;
    return TAGDataLayer::expandKey(key, tagtest::num(1)) != nullptr;
  };
  struct Case {
    const char* name;
    // Picks the limit to change by reference, so that one loop can set and test limits of
    // different kinds.
    std::uint64_t& (*field)(platform::Limits&);
    std::uint64_t limit;
    std::function<bool(std::uint64_t)> accepts;
  };
  const Case cases[] = {
      {"the cost a cache holds",
       [](platform::Limits& l) -> std::uint64_t& { return l.containers.cacheCost; }, 100,
       cachedAfterOneRun},
      {"the evaluation's depth",
       [](platform::Limits& l) -> std::uint64_t& { return l.containers.evaluationDepth; }, 10,
       followedThatDeep},
      {"a data-layer key's parts",
       [](platform::Limits& l) -> std::uint64_t& { return l.containers.keyParts; }, 4, keyExpanded},
  };
  for (const Case& c : cases) {
    // Lasts for one pass of the loop, covering both the making of the fixture and its evaluation,
    // so the next case starts without it.
    zvtest::LimitScope limits(c.field, c.limit);
    EXPECT_TRUE(c.accepts(c.limit)) << c.name;
    // Only the fixture grows here; the limit in force is still c.limit.
    EXPECT_FALSE(c.accepts(c.limit + 1)) << c.name;
  }
  // The log lines name the limits in force.
  EXPECT_TRUE(log.contains("(macro references nested more than 10 levels deep)"));
  EXPECT_TRUE(log.contains("E Refused a data layer key of more than 4 parts"));
}

TEST_F(TAGRuntimeTest, AMacroFanningOutIsReusedWithinAPassOrRefused) {
  // 26 levels, each macro's two properties referring to the next: 2^26 evaluations without
  // reuse. A tag fires when the first of them reads "v".
  constexpr int kLevels = 26;
  for (bool repeatable : {true, false}) {
    SCOPED_TRACE(repeatable ? "repeatable" : "not repeatable");
    // Not cacheable, so neither cache can cut the work down. Only reuse within the pass can, and
    // that depends on the repeatable flag.
    auto level = std::make_shared<TestFunction>(
        "_lvl", false, [](const TAGPValueMap&) { return stringValue("v"); });
    level->repeatable = repeatable;
    extraMacros = {level};
    std::vector<Call> fan;
    // Runs to kLevels inclusive, giving 27 macros; the last has no references and ends the fan.
    for (int i = 0; i <= kLevels; ++i) {
      Properties properties;
      properties.reserve(3);
      properties.emplace_back("instance_name", stringValue("f" + std::to_string(i)));
      if (i < kLevels) {
        properties.emplace_back("a", (ref)("f" + std::to_string(i + 1)));
        properties.emplace_back("b", (ref)("f" + std::to_string(i + 1)));
      }
      fan.push_back(call("_lvl", properties));
    }
    auto rule = TAGExpandedRule::builder()
                    .addPositivePredicate(equals(ref("f0"), stringValue("v")))
                    .addAddTag(tagCall("t"))
                    .build();
    makeRuntime({rule}, fan);
    firedTags.clear();
    log.clear();
    auto result = runtime->evaluateMacroReference("f0");
    runtime->evaluateTags("go");
    if (repeatable) {
      EXPECT_EQ(text(result), "v");
      // The lookup and the tag run are a pass each, so 2 x 27 = 54 runs. The count is read before
      // evaluateEveryMacro adds a third pass.
      EXPECT_EQ(level->calls, 2 * (kLevels + 1));  // once per macro in each pass
      EXPECT_EQ(firedTags, std::vector<std::string>{"t@go"});
      EXPECT_FALSE(runtime->evaluateEveryMacro());
    } else {
      EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(result));
      // One refusal from the lookup and one from the tag run's predicate, since each pass is
      // refused on its own.
      EXPECT_EQ(log.count("E Invalid macro: f"), 2u);
      EXPECT_TRUE(log.contains("steps)"));
      // Macro evaluations and function calls both use up steps, so function runs are only part of
      // them. The bound allows baseSteps for each of the two passes.
      EXPECT_LT(level->calls, 2 * static_cast<int>(platform::Limits{}.containers.baseSteps));
      EXPECT_TRUE(firedTags.empty());
      EXPECT_TRUE(runtime->evaluateEveryMacro());
    }
  }
}

TEST_F(TAGRuntimeTest, APassIsRefusedOnceItsValuesOutgrowItsBudgetWhateverTheClockSays) {
  // "kib" is 1 KiB of text, "mib" a template of 64 references to "kib" (64 KiB) held by a tag,
  // "big" one of 64 references to "mib" (4 MiB).
  auto templateOf = [](const std::string& name, int copies) {
    auto value = std::make_shared<TAGPValue>();
    value->set_type(TAGPValue::Template);
    value->set_contains_references(true);
    // Every token is its own reference, so expanding the template puts in the full text of the
    // macro each time: 64 x 1 KiB for "mib", 64 x 64 KiB for "big".
    for (int i = 0; i < copies; ++i) *value->add_template_token() = *ref(name);
    return value;
  };
  // 2^20 is 1,048,576 bytes, the number the refusal names. "mib" at 64 KiB stays below it and
  // "big" at 4 MiB goes above.
  const TAGBudget::Limits small{1 << 20, 60};
  const std::string overBytes = "more than 1048576 bytes built";
  struct Case {
    const char* name;
    double secondsPerClockRead;
    const char* macro;
    const char* refusal;  // nullptr: evaluated
  };
  // In the last case a single clock read already advances past the 60 seconds allowed, yet the
  // evaluation is expected to succeed: the bytes built decide.
  const Case cases[] = {
      {"within the budget", 0, "mib", nullptr},
      {"a value over the bytes", 0, "big", overBytes.c_str()},
      {"a clock running a hundred seconds a read", 100, "mib", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be in force before the runtime is made, because each pass gets the limits the runtime
    // was made within.
    tagtest::BudgetScope budget(small);
    tagtest::TickingClockScope clock(c.secondsPerClockRead);
    makeRuntime({TAGExpandedRule::builder()
                     .addAddTag(tagCall("t", {{"arg", templateOf(c.macro, 1)}}))
                     .build()},
                {constant("kib", stringValue(std::string(1024, 'x'))),
                 constant("mib", templateOf("kib", 64)), constant("big", templateOf("mib", 64))});
    log.clear();
    firedTags.clear();
    auto result = runtime->evaluateMacroReference(c.macro);
    runtime->evaluateTags("go");
    if (!c.refusal) {
      EXPECT_EQ(text(result), std::string(64 * 1024, 'x'));
      EXPECT_EQ(firedTags.size(), 1u);
      continue;
    }
    EXPECT_TRUE(TAGPValueAndStatic::isDefaultResult(result));
    EXPECT_TRUE(firedTags.empty());
    // Once for the lookup and once for the tag run, whose argument refers to the same macro.
    EXPECT_EQ(log.count(c.refusal), 2u) << ::testing::PrintToString(log.lines());
    EXPECT_NE(runtime->evaluateEveryMacro().value_or("").find(c.refusal), std::string::npos);
  }
}

TEST_F(TAGRuntimeTest, ARuntimeIsMadeInTimeLinearInItsRules) {
  // 200,000 rules adding one macro took some 15 s when each was looked for among the others.
  std::vector<TAGExpandedRulePtr> rules;
  auto added = constant("m", stringValue("added"), {{"not_default_macro", valueOf("true")}});
  for (int i = 0; i < 200'000; ++i) {
    // All the rules share one call object. Calls are compared by identity, so 200,000 additions
    // leave a single active call and not a choice among many.
    rules.push_back(TAGExpandedRule::builder().addAddMacro(added).build());
  }
  // Real time is measured with the standard clock, since the fixture's own clock stands still.
  const auto start = std::chrono::steady_clock::now();
  makeRuntime(rules, {});
  EXPECT_EQ(text(runtime->evaluateMacroReference("m")), "added");
  EXPECT_LT(std::chrono::steady_clock::now() - start, zvtest::kHangLimit);
}

TEST_F(TAGRuntimeTest, ATagRunReadsTheEventOnceAndOtherDynamicMacrosAtEveryReference) {
  auto event = std::make_shared<TestFunction>("_ev", false, [this](const TAGPValueMap&) {
    return stringValue(runtime->currentEventName().value_or(""));
  });
  // Repeatable but not cacheable: the answer holds throughout one pass and must not survive into
  // the next, where the event may differ.
  event->repeatable = true;
  extraMacros = {event};
  std::vector<TAGExpandedRulePtr> rules;
  for (int i = 0; i < 20; ++i) {
    rules.push_back(
        TAGExpandedRule::builder()
            .addPositivePredicate(equals(ref("dyn"), stringValue("x")))
            .addPositivePredicate(equals(ref("e"), stringValue("ev" + std::to_string(i))))
            .addAddTag(tagCall("t" + std::to_string(i), {{"arg", ref("e")}}))
            .build());
  }
  makeRuntime(rules, {call("_ev", {{"instance_name", stringValue("e")}}), dynamicMacroCall("dyn")});
  runtime->evaluateTags("ev3");
  EXPECT_EQ(firedTags, std::vector<std::string>{"t3=ev3@ev3"});
  // Twenty predicates and the fired tag's argument all refer to "e", yet the function ran once
  // because the pass kept its result.
  EXPECT_EQ(event->calls, 1);
  // One run for each rule's first predicate. This function is not repeatable, so nothing is reused
  // between rules.
  EXPECT_EQ(dynamicMacro->calls, 20);
  runtime->evaluateTags("ev4");
  // The second tag run is a new pass and reads the event again, exactly once.
  EXPECT_EQ(event->calls, 2);
  EXPECT_EQ(firedTags.back(), "t4=ev4@ev4");
}

// A result kept within a pass is good only for the data-layer generation it was computed at, so a
// push in the middle of a tag run makes the next reference compute it again.
TEST_F(TAGRuntimeTest, AValueKeptWithinAPassIsReadAgainOnceTheDataLayerChanged) {
  auto read = std::make_shared<TestFunction>("_dl", false, [this](const TAGPValueMap&) {
    return TAGTypes::objectToValue(dataLayer->get("k"));
  });
  read->repeatable = true;
  auto write = std::make_shared<TestFunction>("_write", false, [this](const TAGPValueMap&) {
    dataLayer->push(tagtest::map(R"({"k": "2"})"));
    return TAGTypes::defaultValue();
  });
  extraMacros = {read};
  extraTags = {write};
  dataLayer->push(tagtest::map(R"({"k": "1"})"));
  // The predicate reads "v" while "k" is "1" and lets the rule pass. Tags run in the order they
  // were added, so "_write" changes "k" before "reader" has its argument expanded.
  auto rule = TAGExpandedRule::builder()
                  .addPositivePredicate(equals(ref("v"), stringValue("1")))
                  .addAddTag(call("_write", {}))
                  .addAddTag(tagCall("reader", {{"arg", ref("v")}}))
                  .build();
  makeRuntime({rule}, {call("_dl", {{"instance_name", stringValue("v")}})});
  runtime->evaluateTags("go");
  EXPECT_EQ(firedTags, std::vector<std::string>{"reader=2@go"});
  // One run for the predicate and one after the push; a kept result would have left the count at 1
  // and shown the reader "1".
  EXPECT_EQ(read->calls, 2);
}

}  // namespace
