/*
 * Checks the built-in functions in two ways: as the bare lists that `make` returns, with their
 * order and cacheability, and at work in two runtimes built from the installed provider. The
 * helpers build the container values by hand, and the second test follows events through rule, tag
 * and macros into each data layer.
 */
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"

#include <gtest/gtest.h>

#include <set>

#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/core/TAGRuntime.h"

namespace {

using namespace functest;

// Keeps the order of the functions, so comparing the result checks position as well as membership.
std::vector<std::string> ids(
    const std::vector<std::shared_ptr<TAGFunctionCallImplementation>>& functions) {
  std::vector<std::string> out;
  for (const auto& f : functions) out.push_back(f->instanceFunctionId());
  return out;
}

TEST(TAGBuiltinFunctionsTest, EveryBuiltinOnceInItsMapInOrder) {
  // Only the version is set, as the test asks the functions for their ids and cacheability and
  // evaluates none of them.
  TAGRuntimeFunctionContext context;
  context.version = "5";
  auto functions = TAGBuiltinFunctions::make(context);
  EXPECT_EQ(ids(functions.tags), (std::vector<std::string>{"_func", "_img", "_dlw", "_ua"}));
  EXPECT_EQ(ids(functions.predicates), (std::vector<std::string>{"_cn", "_ew", "_eq", "_ge", "_gt",
                                                                 "_le", "_lt", "_re", "_sw"}));
  EXPECT_EQ(ids(functions.macros),
            (std::vector<std::string>{"_adi", "_aid", "_ate",  "_awcr", "_ai",   "_an",  "_av",
                                      "_c",   "_ctv", "_func", "_v",    "_dn",   "_enc", "_e",
                                      "_tmv", "_hsh", "_jn",   "_l",    "_awid", "_ov",  "_p",
                                      "_r",   "_reg", "_rs",   "_rv",   "_sv",   "_t"}));
  // Cacheable: all but the time, random, event, data-layer, language and custom macros and the
  // tags; every predicate.
  const std::set<std::string> notCached = {"_t", "_r", "_e", "_v", "_l", "_func"};
  // A macro whose id is not in the set must be cacheable, so a new uncacheable macro has to be
  // added there too.
  for (const auto& macro : functions.macros) {
    EXPECT_EQ(macro->isCacheable(), !notCached.count(macro->instanceFunctionId()))
        << macro->instanceFunctionId();
  }
  for (const auto& tag : functions.tags) EXPECT_FALSE(tag->isCacheable());
}

// Builds a function call whose id is stored under "function" beside its other properties. The
// pairs read key first, while the builder takes the value first.
TAGExpandedFunctionCallPtr call(const std::string& function,
                                std::vector<std::pair<std::string, TAGPValuePtr>> properties) {
  auto builder = TAGExpandedFunctionCall::builder();
  builder.addPropertyWithValue(TAGTypes::functionIdToValue(function), "function");
  for (auto& [key, value] : properties) builder.addPropertyWithValue(value, key);
  return builder.build();
}

// A list holding one map whose values may be macro references.
TAGPValuePtr listOfMap(std::vector<std::pair<std::string, TAGPValuePtr>> entries) {
  TAGPValue map;
  map.set_type(TAGPValue::Map);
  for (auto& [key, value] : entries) {
    *map.add_map_key() = *str(key);
    *map.add_map_value() = *value;
    // One value with a reference marks the whole map, and the list copies the mark below, so it
    // must be read after this loop.
    if (value->contains_references()) map.set_contains_references(true);
  }
  auto list = std::make_shared<TAGPValue>();
  list->set_type(TAGPValue::List);
  list->set_contains_references(map.contains_references());
  *list->add_list_item() = map;
  return list;
}

// Answers each custom call with its prefix and the name asked for, so the result shows which
// runtime's evaluator was reached.
class AnswerEvaluator : public TAGCustomEvaluator {
 public:
  explicit AnswerEvaluator(std::string prefix = "handled ") : prefix_(std::move(prefix)) {}
  TAGObjectPtr evaluate(const std::string& name, const TAGMapPtr&) override {
    return TAGString::make(prefix_ + name);
  }

 private:
  const std::string prefix_;
};

// Runs one container in two runtimes, differing in version, data layer and evaluator, to show that
// shared built-ins do not mix their results.
TEST(TAGBuiltinFunctionsTest, AnInstalledSetRunsAContainer) {
  LoggerScope log;
  TAGBuiltinFunctions::install();
  auto ref = [](const std::string& name) { return TAGTypes::macroReferenceToValue(name); };

  auto container = [&](const std::string& version) {
    auto rule = TAGExpandedRule::builder();
    // The rule passes when the event starts with "scr": "screen" and "scroll" fire the tag,
    // "other" does not.
    rule.addPositivePredicate(call("_sw", {{"arg0", ref("event")}, {"arg1", str("scr")}}));
    // All four values are macro references, so what lands in the data layer is what each macro
    // gave in that runtime.
    rule.addAddTag(call("_dlw", {{"value", listOfMap({{"seen", ref("event")},
                                                      {"md5", ref("hash")},
                                                      {"country", ref("country")},
                                                      {"version", ref("version")}})}}));
    auto resource = TAGExpandedResource::builder();
    resource.addRule(rule.build());
    resource.addMacro(call("_e", {{"instance_name", str("event")}}));
    resource.addMacro(call("_hsh", {{"instance_name", str("hash")}, {"arg0", str("abc")}}));
    resource.addMacro(call("_func", {{"instance_name", str("country")},
                                     {"function_call_macro_name", str("get_country")}}));
    resource.addMacro(call("_ctv", {{"instance_name", str("version")}}));
    resource.setVersion(version);
    return resource.build();
  };

  auto dataLayer = TAGDataLayer::dataLayer();
  auto runtime = TAGRuntime::runtimeWithResource(container("12"), dataLayer,
                                                 std::make_shared<AnswerEvaluator>(), nullptr);
  // A second runtime gets the same stateless built-ins but its own data layer, version, handlers
  // and event.
  auto otherDataLayer = TAGDataLayer::dataLayer();
  auto other = TAGRuntime::runtimeWithResource(
      container("13"), otherDataLayer, std::make_shared<AnswerEvaluator>("other "), nullptr);
  // The provider is removed once both runtimes exist, which shows they no longer need it. Doing so
  // before the `ASSERT` lines, which leave the test on failure, keeps it from staying installed
  // for later tests.
  TAGFunctionRegistry::install(nullptr);
  ASSERT_TRUE(runtime);
  ASSERT_TRUE(other);

  // With no event being evaluated, the event macro gives the default value, while the custom macro
  // already answers.
  EXPECT_EQ(runtime->evaluateMacroReference("event")->value, TAGTypes::defaultValue());
  EXPECT_EQ(
      TAGTypes::valueToString(runtime->evaluateMacroReference("country")->value.get())->string(),
      "handled get_country");

  runtime->evaluateTags("other");
  EXPECT_FALSE(dataLayer->get("seen"));
  // "scroll" fires the tag in the second runtime only; the first data layer must stay empty.
  other->evaluateTags("scroll");
  EXPECT_FALSE(dataLayer->get("seen"));
  runtime->evaluateTags("screen");
  EXPECT_EQ(dataLayer->get("seen")->description(), "screen");
  // The MD5 digest of "abc" in upper-case hexadecimal; the macro was given no algorithm.
  EXPECT_EQ(dataLayer->get("md5")->description(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(dataLayer->get("country")->description(), "handled get_country");
  EXPECT_EQ(dataLayer->get("version")->description(), "12");
  EXPECT_EQ(otherDataLayer->get("seen")->description(), "scroll");
  EXPECT_EQ(otherDataLayer->get("version")->description(), "13");
  EXPECT_EQ(otherDataLayer->get("country")->description(), "other get_country");
  // The message is built only when the expectation fails, so `front()` is not called on an empty
  // list.
  EXPECT_TRUE(log.notableLines().empty()) << log.notableLines().front();
}

}  // namespace
