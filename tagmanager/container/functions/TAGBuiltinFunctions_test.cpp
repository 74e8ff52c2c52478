#include "tagmanager/container/functions/TAGBuiltinFunctions.h"

#include <gtest/gtest.h>

#include <set>

#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"

namespace {

std::vector<std::string> ids(const std::vector<TAGBuiltinFunctions::Function>& functions) {
  std::vector<std::string> out;
  for (const auto& f : functions) out.push_back(f->instanceFunctionId());
  return out;
}

TEST(TAGBuiltinFunctionsTest, EveryBuiltinOnceInItsMapInOrder) {
  TAGBuiltinFunctions::Environment environment;
  environment.containerVersion = "5";
  auto functions = TAGBuiltinFunctions::make(environment);
  EXPECT_EQ(ids(functions.tags), (std::vector<std::string>{"_func", "_img", "_dlw"}));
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
  for (const auto& macro : functions.macros) {
    EXPECT_EQ(macro->isCacheable(), !notCached.count(macro->instanceFunctionId()))
        << macro->instanceFunctionId();
  }
  for (const auto& tag : functions.tags) EXPECT_FALSE(tag->isCacheable());
}

}  // namespace
