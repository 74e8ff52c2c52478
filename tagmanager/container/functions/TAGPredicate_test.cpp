/*
 * Runs the nine predicates through their public evaluate, using one shared instance of each for
 * all the tests. A table covers plain comparisons and conversions; the other tests cover
 * ignore_case, missing and default arguments, and a regular expression that has to be stopped.
 */
#include "tagmanager/container/functions/TAGPredicate.h"

#include <gtest/gtest.h>

#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"

namespace {

using namespace functest;

TAGContains cn;
TAGEndsWith ew;
TAGEquals eq;
TAGRegex re;
TAGStartsWith sw;
TAGGreaterEquals ge;
TAGGreaterThan gt;
TAGLessEquals le;
TAGLessThan lt;

// The type check keeps a value of another kind, such as the default value, from passing unnoticed
// as false.
bool answer(TAGPredicate& predicate, TAGPValueMap parameters) {
  auto result = predicate.evaluate(parameters);
  EXPECT_EQ(result->type(), TAGPValue::Boolean);
  return result->boolean();
}

// Some rows guard one rule each: "10" beats "9" only as numbers, 9007199254740993 is 2^53 + 1 and
// would tie with its neighbour in double, and true compares as the text "true" but does not
// convert to a number.
TEST(TAGPredicateTest, Comparisons) {
  struct Case {
    // A reference, because TAGPredicate is abstract and cannot be held by value.
    TAGPredicate& predicate;
    TAGPValuePtr arg0, arg1;
    bool expected;
  } cases[] = {
      {cn, str("hello"), str("ell"), true},
      {cn, str("hello"), str("ELL"), false},
      {cn, str(""), str(""), true},
      {sw, str("hello"), str("he"), true},
      {sw, str("hello"), str("lo"), false},
      {sw, str(""), str(""), true},
      {ew, str("hello"), str("lo"), true},
      {ew, str("hello"), str("he"), false},
      {ew, str("x"), str(""), true},
      {eq, str(""), str(""), true},
      {eq, str("a"), str(""), false},
      {eq, str("Abc"), str("abc"), false},
      {eq, num(3), str("3"), true},
      {eq, value(list({obj("a"), TAGNumber::withInt64(1)})), str("[a, 1]"), true},
      {eq, boolean(true), str("true"), true},
      {re, str("abc"), str(""), true},
      {re, str("order 12"), str("\\d+$"), true},
      {re, str("abc"), str("ABC"), false},
      {re, str("abc"), str("("), false},
      {re, str("Grüße"), str("^gr.ße$"), false},
      {gt, str("10"), str("9"), true},
      {gt, str("1.5"), num(1), true},
      {gt, num(1), num(1), false},
      {ge, num(1), str(" 1"), true},
      {ge, str("abc"), num(1), false},
      {lt, str("abc"), num(1), false},
      {lt, str("-2"), str("-1.5"), true},
      {le, str("9007199254740993"), str("9007199254740992.0"), false},
      {le, num(2), num(2), true},
      {lt, boolean(true), num(2), false},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so lines logged by failing rows are recorded instead of reaching the
    // default logger.
    LoggerScope quiet;
    EXPECT_EQ(answer(c.predicate, {{"arg0", c.arg0}, {"arg1", c.arg1}}), c.expected)
        << c.predicate.instanceFunctionId() << " " << TAGPBMessage::text(*c.arg0) << " "
        << TAGPBMessage::text(*c.arg1);
  }
}

TEST(TAGPredicateTest, IgnoreCaseAndFrameFailures) {
  EXPECT_TRUE(
      answer(re, {{"arg0", str("abc")}, {"arg1", str("ABC")}, {"ignore_case", boolean(true)}}));
  // The text "true" must switch ignore_case on as the boolean does, and Ü must match ü, beyond
  // ASCII.
  EXPECT_TRUE(
      answer(re, {{"arg0", str("Grüße")}, {"arg1", str("^GRÜ")}, {"ignore_case", str("true")}}));

  // The list type is spelled out because the pointers are to different classes and no common type
  // would be deduced.
  for (TAGPredicate* p :
       std::initializer_list<TAGPredicate*>{&cn, &ew, &eq, &re, &sw, &ge, &gt, &le, &lt}) {
    SCOPED_TRACE(p->instanceFunctionId());
    EXPECT_TRUE(p->isCacheable());
    EXPECT_TRUE(p->hasRequiredKeys({"arg0", "arg1", "function"}));
    EXPECT_FALSE(p->hasRequiredKeys({"arg0"}));
    // The default value under any key, even one the predicate does not read, is false.
    EXPECT_FALSE(
        answer(*p, {{"arg0", str("1")}, {"arg1", str("1")}, {"x", TAGTypes::defaultValue()}}));
    EXPECT_FALSE(answer(*p, {{"arg0", TAGTypes::defaultValue()}, {"arg1", str("")}}));
    EXPECT_FALSE(answer(*p, {{"arg0", str("1")}}));
  }
}

TEST(TAGPredicateTest, RunawayRegexIsFalse) {
  LoggerScope log;
  // Forty x can be split between the nested repeats in exponentially many ways, and no y ever ends
  // the match, so it has to be cut off. The one line expected is the warning for a stopped match.
  EXPECT_FALSE(answer(re, {{"arg0", str(std::string(40, 'x'))}, {"arg1", str("(x+x+)+y")}}));
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
