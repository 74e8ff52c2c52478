#include "tagmanager/core/TAGFunctionCallImplementation.h"

#include <gtest/gtest.h>

#include "tagmanager/core/TAGTypes.h"

namespace {

class RegexGroupLike : public TAGFunctionCallImplementation {
 public:
  RegexGroupLike() : TAGFunctionCallImplementation("_reg", {"arg0", "arg1"}) {}
  bool isCacheable() const override { return true; }
  TAGPValuePtr evaluate(const TAGPValueMap&) override { return TAGTypes::defaultValue(); }
};

class CountingTag : public TAGTrackingTag {
 public:
  CountingTag() : TAGTrackingTag("_img", {"url"}) {}
  void evaluateTrackingTag(const TAGPValueMap& parameters) override { seen += parameters.size(); }
  std::size_t seen = 0;
};

TEST(TAGFunctionCallImplementationTest, RequiredKeysMustAllBePresentAndExtrasDoNotMatter) {
  RegexGroupLike function;
  EXPECT_EQ(function.instanceFunctionId(), "_reg");
  EXPECT_TRUE(function.hasRequiredKeys({"arg0", "arg1"}));
  EXPECT_TRUE(function.hasRequiredKeys({"arg0", "arg1", "function", "ignore_case"}));
  // The number of keys is right, but "arg1" is missing.
  EXPECT_FALSE(function.hasRequiredKeys({"arg0", "function"}));
  EXPECT_FALSE(function.hasRequiredKeys({}));
}

TEST(TAGFunctionCallImplementationTest, TagsRunForTheirEffectAndAnswerTheDefaultValue) {
  CountingTag tag;
  EXPECT_FALSE(tag.isCacheable());
  TAGPValueMap parameters{{"url", TAGTypes::objectToValue(TAGString::make("https://x/"))},
                          {"function", TAGTypes::functionIdToValue("_img")}};
  // Compares pointers, so the tag must hand back the same shared default object and not merely an
  // equal one.
  EXPECT_EQ(tag.evaluate(parameters), TAGTypes::defaultValue());
  // Both parameters arrive, including "function", which is not among the tag's required keys.
  EXPECT_EQ(tag.seen, 2u);
}

}  // namespace
