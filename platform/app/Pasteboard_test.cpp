/*
 * Tests the pasteboard's contents and change count, and the registry that makes objects by class
 * name. Both are shared by the whole process, so the tests compare against earlier state or remove
 * what they added.
 */
#include "platform/app/Pasteboard.h"

#include <gtest/gtest.h>

#include "platform/app/ClassRegistry.h"

namespace platform {
namespace {

TEST(PasteboardTest, HoldsTypedItemsAndCountsChanges) {
  auto general = Pasteboard::generalPasteboard();
  EXPECT_EQ(Pasteboard::generalPasteboard(), general);
  // The count is compared with its value here, not with a fixed number, since an earlier user of
  // the shared pasteboard may have raised it.
  auto before = general->changeCount();
  general->setData(Data::fromString("audio"), "viz.messenger.audio");
  EXPECT_EQ(general->changeCount(), before + 1);
  EXPECT_EQ(general->pasteboardTypes(), (std::vector<std::string>{"viz.messenger.audio"}));
  EXPECT_EQ(general->dataForPasteboardType("viz.messenger.audio"), Data::fromString("audio"));
  EXPECT_EQ(general->dataForPasteboardType("viz.messenger.video"), std::nullopt);
  general->setString("hello");
  EXPECT_EQ(general->string(), "hello");
  // Setting the string replaces the contents, so the audio type set before it is gone.
  EXPECT_FALSE(general->containsPasteboardType("viz.messenger.audio"));

  // With false the lookup makes nothing, so an unknown name answers null.
  EXPECT_EQ(Pasteboard::withName("private", false), nullptr);
  auto named = Pasteboard::withName("private", true);
  named->setItems({{{"a", 1}}, {{"b", 2}}});
  EXPECT_EQ(Pasteboard::withName("private", false)->numberOfItems(), 2u);
  Pasteboard::removePasteboard("private");
  EXPECT_EQ(Pasteboard::withName("private", false), nullptr);
}

struct Kit {
  virtual ~Kit() = default;
  virtual std::string name() const = 0;
};
struct TallyKit : Kit {
  std::string name() const override { return "Tally"; }
};
struct Other {};

TEST(ClassRegistryTest, MakesRegisteredClassesForTheirBaseOnly) {
  auto& registry = ClassRegistry::shared();
  registry.add<Kit>("TestTally", [] { return std::make_shared<TallyKit>(); });
  EXPECT_TRUE(registry.contains("TestTally"));
  auto kit = registry.make<Kit>("TestTally");
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->name(), "Tally");
  // The name is registered, but for Kit; asking with an unrelated base gives null.
  EXPECT_EQ(registry.make<Other>("TestTally"), nullptr);
  EXPECT_EQ(registry.make<Kit>("Vovozi"), nullptr);
  registry.remove("TestTally");
  EXPECT_FALSE(registry.contains("TestTally"));
}

}  // namespace
}  // namespace platform
