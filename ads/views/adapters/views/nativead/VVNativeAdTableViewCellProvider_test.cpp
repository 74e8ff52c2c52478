/*
 * Tests the provider with a table view placed in a window and a manager already given three ads.
 * The fixture's tableFor() connects provider and table and lays the table out, which makes it ask
 * for cells. The cases then check the cell kinds, the row heights, the change to a new set of ads
 * and the look of a whole section.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdTableViewCellProvider.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "ads/views/adapters/views/nativead/VVNativeAdTableViewCell.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::IndexPath;
using platform::ui::Rect;

namespace {

// The index goes into the title, as in "Pack 0", so a test can tell which ad a row was dealt.
std::vector<std::shared_ptr<VVNativeAd>> tableTestAds(int count, const std::string& prefix) {
  std::vector<std::shared_ptr<VVNativeAd>> ads;
  for (int i = 0; i < count; ++i) {
    ads.push_back(nativeadtest::nativeAd(
        {.title = prefix + " " + std::to_string(i), .socialContext = "Liked by your friends"}));
  }
  return ads;
}

class VVNativeAdTableViewCellProviderTest : public ::testing::Test {
 protected:
  // Hands the ads straight to the manager through its callback, so no test has to load them.
  VVNativeAdTableViewCellProviderTest() {
    manager_->imagesAllCached(tableTestAds(3, "Pack"));
  }
  // The layout at the end is what requests the first cells, so the provider's identifiers exist
  // only after this call.
  std::shared_ptr<platform::ui::TableView> tableFor(
      const VVNativeAdTableViewCellProvider::Ptr& provider) {
    auto table = std::make_shared<platform::ui::TableView>(Rect(0, 0, 320, 480));
    table->setDataSource(provider);
    table->setDelegate(provider);
    window_.controller->view()->addSubview(table);
    table->layoutIfNeeded();
    return table;
  }

  // Declared first, so the fake clock is in place before the window and manager are made and goes
  // away after them.
  zvtest::FakeClockScope clock_;
  nativeadtest::KeyWindow window_{Rect(0, 0, 320, 480)};
  std::shared_ptr<VVNativeAdsManager> manager_ = VVNativeAdsManager::initWithPlacementID("P", 3);
};

TEST_F(VVNativeAdTableViewCellProviderTest, EachProviderMakesItsOwnCellKind) {
  auto plain = VVNativeAdTableViewCellProvider::initWithManager(manager_);
  EXPECT_EQ(plain->type(), 3);
  EXPECT_EQ(plain->attributes()->shouldClip(), true);  // the type's defaults
  auto styled = VVNativeAdView::defaultAttributes();
  auto small = VVNativeAdTableViewCellProvider::initWithManager(manager_, 1, styled);
  // Making a provider creates no cell kind yet.
  EXPECT_FALSE(plain->tableCellIdentifier());

  auto plainTable = tableFor(plain);
  auto smallTable = tableFor(small);
  ASSERT_TRUE(plain->cellClassName() && small->cellClassName());
  EXPECT_NE(*plain->cellClassName(), *small->cellClassName());
  // Searching from position 0 with rfind is a prefix test: it answers 0 only if the name begins
  // with the text.
  EXPECT_EQ(plain->cellClassName()->rfind("VVNativeAdTableViewCell-", 0), 0u);
  EXPECT_NE(*plain->tableCellIdentifier(), *plain->cellClassName());
  // Made by name alone, without the provider, so the type and look can only have come from the
  // registered kind.
  auto smallCell =
      platform::ClassRegistry::shared().make<VVNativeAdTableViewCell>(*small->cellClassName());
  EXPECT_EQ(smallCell->type(), 1);
  EXPECT_EQ(smallCell->attributes(), styled);
  EXPECT_EQ(smallCell->selectionStyle(), platform::ui::TableViewCell::SelectionStyle::None);

  auto cell = std::static_pointer_cast<VVNativeAdTableViewCell>(
      plainTable->cellForRowAtIndexPath(IndexPath{0, 0}));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->nativeAdView()->type(), 3);
  EXPECT_EQ(cell->nativeAdView()->titleLabel()->text(), "Pack 0");
  EXPECT_EQ(cell->nativeAdView()->frame(), cell->bounds());
  // The new width and height differ from the row's, so the template matches only if it follows the
  // cell.
  cell->setFrame(Rect(0, 0, 300, 320));
  EXPECT_EQ(cell->nativeAdView()->frame(), Rect(0, 0, 300, 320));
}

TEST_F(VVNativeAdTableViewCellProviderTest, RowHeightsFollowTheTemplateType) {
  platform::ui::TableView table;
  struct Case {
    std::int32_t type;
    double height;
  } cases[] = {{1, 100}, {2, 120}, {3, 300}, {4, 400}, {VVNativeAdView::kNoTemplateType, 250}};
  for (const auto& c : cases) {
    // Passing no look shows that the height comes from the type alone.
    auto provider = VVNativeAdTableViewCellProvider::initWithManager(manager_, c.type, nullptr);
    EXPECT_EQ(provider->heightForRowAtIndexPath(table, IndexPath{0, 0}), c.height);
    EXPECT_EQ(provider->estimatedHeightForRowAtIndexPath(table, IndexPath{0, 0}), c.height);
  }
  auto odd = VVNativeAdTableViewCellProvider::initWithManager(manager_, 7, nullptr);
  EXPECT_THROW(odd->heightForRowAtIndexPath(table, IndexPath{0, 0}), platform::Exception);
  EXPECT_THROW(VVNativeAdTableViewCellProvider::initWithManager(VVNativeAdsManager::init()),
               platform::Exception);
}

TEST_F(VVNativeAdTableViewCellProviderTest, ANewSetOfAdsIsDealtAfresh) {
  auto provider = VVNativeAdTableViewCellProvider::initWithManager(manager_, 2);
  auto table = tableFor(provider);
  EXPECT_EQ(table->numberOfRowsInSection(0), 3);
  // Holding the old ad keeps its address in use, so the later inequality cannot be upset by a new
  // ad at the same address.
  auto first = provider->nativeAdForRowAtIndexPath(table.get(), IndexPath{0, 0});

  manager_->imagesAllCached(tableTestAds(4, "Fresh"));  // tells the provider
  table->reloadData();
  table->layoutIfNeeded();
  EXPECT_EQ(table->numberOfRowsInSection(0), 4);
  auto again = provider->nativeAdForRowAtIndexPath(table.get(), IndexPath{0, 0});
  EXPECT_NE(again, first);
  EXPECT_EQ(*again->title(), "Fresh 0");
}

TEST_F(VVNativeAdTableViewCellProviderTest, ASectionOfType2CellsLooksAsItsPicture) {
  auto provider = VVNativeAdTableViewCellProvider::initWithManager(manager_, 2);
  auto table = tableFor(provider);
  // Three rows of 120 points make 360, so the table is cut to the height of its section.
  table->setFrame(Rect(0, 0, 320, 360));
  table->layoutIfNeeded();
  // populate() starts a fade-in from alpha 0, so time must pass before the picture is compared.
  clock_.advance(1);
  adtest::expectLooksLikePicture(*table, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "native-ad-table-section");
}

}  // namespace
