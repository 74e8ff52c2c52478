/*
 * Checks how the custom function call passes names and parameters to a handler and how it deals
 * with answers and failures. A small evaluator forwards each call to a lambda, which records the
 * call or behaves as the current case demands. The lambdas capture local variables by reference,
 * so a test can change the handler's answer between evaluations without building a new function
 * call.
 */
#include "tagmanager/container/functions/TAGCustomFunctionCall.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"

namespace {

using namespace functest;

// One recorded handler call, kept so that its arguments can be checked after the evaluation has
// returned.
struct Call {
  std::string name;
  TAGMapPtr parameters;
};

// Adapts a std::function to the evaluator interface. The body must be set before evaluate runs,
// because calling an empty std::function throws; make takes care of that.
class FunctionEvaluator : public TAGCustomEvaluator {
 public:
  using Body = std::function<TAGObjectPtr(const std::string&, const TAGMapPtr&)>;
  static std::shared_ptr<FunctionEvaluator> make(Body body) {
    auto evaluator = std::make_shared<FunctionEvaluator>();
    evaluator->body = std::move(body);
    return evaluator;
  }
  TAGObjectPtr evaluate(const std::string& name, const TAGMapPtr& parameters) override {
    return body(name, parameters);
  }
  Body body;
};

TEST(TAGCustomFunctionCallTest, CallsTheHandlerEveryTime) {
  std::vector<Call> calls;
  TAGObjectPtr answer = TAGNumber::withInt64(3);
  TAGCustomFunctionCall func(
      FunctionEvaluator::make([&](const std::string& name, const TAGMapPtr& parameters) {
        calls.push_back({name, parameters});
        return answer;
      }));
  EXPECT_FALSE(func.isCacheable());
  // The additional parameters alone do not satisfy the required keys, since the handler's name is
  // missing.
  EXPECT_FALSE(func.hasRequiredKeys({"additional_params"}));

  auto result = func.evaluate({{"function_call_macro_name", str("get_country")}});
  EXPECT_EQ(result->type(), TAGPValue::Integer);
  EXPECT_EQ(result->integer(), 3);
  // The handler reads this variable when it is called, so the second evaluation must give "DE"; a
  // cached result would still be 3.
  answer = obj("DE");
  EXPECT_EQ(func.evaluate({{"function_call_macro_name", str("get_country")}})->string(), "DE");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "get_country");
  // With no additional parameters the handler still gets a map, an empty one, rather than null.
  EXPECT_EQ(calls[0].parameters->size(), 0u);

  func.evaluate(
      {{"function_call_macro_name", str("m")},
       {"additional_params", value(map({{"k", obj("v")}, {"n", TAGNumber::withInt64(1)}}))}});
  EXPECT_TRUE(
      calls.back().parameters->isEqual(*map({{"k", obj("v")}, {"n", TAGNumber::withInt64(1)}})));
}

TEST(TAGCustomFunctionCallTest, FailuresGiveTheDefaultValue) {
  int called = 0;
  std::function<TAGObjectPtr()> behaviour;
  TAGCustomFunctionCall func(FunctionEvaluator::make([&](const std::string&, const TAGMapPtr&) {
    ++called;
    return behaviour();
  }));
  struct Case {
    std::function<TAGObjectPtr()> behaviour;
    TAGPValuePtr additional;
    // Expected handler calls: 0 where the arguments are refused before the call, 1 where the
    // handler itself fails.
    int calls;
    const char* line;
  } cases[] = {
      {[] { return obj("x"); }, value(list({obj("a")})), 0,
       "W FunctionCallMacro: expected additional_params to be a map."},
      {[]() -> TAGObjectPtr { throw platform::Exception("HandlerException", "no country"); },
       nullptr, 1, "W Custom macro/tag h threw exception HandlerException: no country"},
      {[]() -> TAGObjectPtr { throw 42; }, nullptr, 1,
       "W Custom macro/tag h threw exception (unknown)"},
      {[]() -> TAGObjectPtr { return nullptr; }, nullptr, 1,
       "E Converting to Value from unknown object type: nil"},
  };
  for (const auto& c : cases) {
    LoggerScope log;
    // The counter is shared by all cases and must start from zero in each.
    called = 0;
    behaviour = c.behaviour;
    TAGPValueMap parameters{{"function_call_macro_name", str("h")}};
    if (c.additional) parameters["additional_params"] = c.additional;
    EXPECT_EQ(func.evaluate(parameters), TAGTypes::defaultValue()) << c.line;
    EXPECT_EQ(called, c.calls);
    // Comparing the whole log also proves that a failure logs exactly one line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
