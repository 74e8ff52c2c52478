/*
 * Checks the lookup order by registering throwaway factories under names made for this test.
 */
#include "toolbox/TBXClassLookup.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/app/ClassRegistry.h"

namespace {

TEST(TBXClassLookupTest, PrefixedNameFirstThenPlainName) {
  auto& registry = platform::ClassRegistry::shared();
  auto factory = [] { return std::make_shared<int>(0); };
  // With both forms registered, the answer shows which one is preferred.
  registry.add<int>("TBXLookupBoth", factory);
  registry.add<int>("LookupBoth", factory);
  registry.add<int>("LookupPlain", factory);
  registry.add<int>("TBXLookupPrefixed", factory);
  EXPECT_EQ(TBXClassFromPrefixedName("LookupBoth"), "TBXLookupBoth");
  EXPECT_EQ(TBXClassFromPrefixedName("LookupPlain"), "LookupPlain");
  EXPECT_EQ(TBXClassFromPrefixedName("LookupPrefixed"), "TBXLookupPrefixed");
  EXPECT_EQ(TBXClassFromPrefixedName("LookupNone"), std::nullopt);
  // The registry is shared, so the names are taken out again; this list must match the add() calls
  // above.
  for (const char* name : {"TBXLookupBoth", "LookupBoth", "LookupPlain", "TBXLookupPrefixed"})
    registry.remove(name);
}

}  // namespace
