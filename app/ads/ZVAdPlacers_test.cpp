/*
 * Tests how native ads are placed among a list's own rows, from the ad unit settings down to the
 * drawn cells. The fixture points the SDK at a loopback server, writes the units into a bundle and
 * installs the app's ads; a placer over a table or grid then loads ads and shifts the screen's
 * rows around them. Loading is asynchronous, so these tests run the main run loop until the stream
 * holds enough ads. The tests outside the fixture check the unit choice under a fake clock, the
 * ringtone ad cell's layout, and the helpers that keep ads in a plain array.
 */
#include "app/ads/ZVAdPlacers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ads/core/VVAdSettings.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "app/ads/ZVAppAds.h"
#include "app/ads/ZVNativeAdArray.h"
#include "app/ads/ZVNativeAdCollectionViewCell.h"
#include "app/ads/ZVNativeAdsCollectionViewController.h"
#include "app/ads/ZVRingtoneNativeAdCell.h"
#include "app/screens/ringtones/ZVInterstitialAd.h"
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"
#include "app/screens/wallpapers/WallpaperScreensTestSupport.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"
#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/JSON.h"
#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPAdView.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPNativeAdConstants.h"
#include "platform/mediation/MPNativeAdRequest.h"
#include "platform/ui/Renderer.h"
#include "testing/HangLimit.h"
#include "testing/pictures/GoldenPicture.h"

namespace {

using platform::Value;
using platform::ui::IndexPath;
using platform::ui::Rect;

// The fixture's bundle configures the grid's positions under this ID, so it has to be the one the
// wallpaper grid asks for; with another, the grid test would wait for ads in vain.
constexpr const char* kWallpapersAdUnit = "2c9a6e4d13fa485b8a7d4e9f2b6c3d51";

// The ad server's answer to every request: one native ad for the scripted adapter, whose icon
// the same server serves.
zvtest::Reply scriptedNativePlacement(const std::string& iconURL) {
  // The texts here come back in the cell checks and in the golden picture, so a change to them has
  // to be made in those places too.
  const Value ad = Value::map(
      {{"adapter", "Test"},
       {"data",
        Value::map({{"mode", "native"},
                    {"title", "Ringtone maker"},
                    {"body", "Cut your songs into ringtones"},
                    {"call_to_action", "Install"},
                    {"icon", Value::map({{"url", iconURL}, {"width", 64}, {"height", 64}})}})}});
  const Value reply =
      Value::map({{"type", "ads"},
                  {"code", 0},
                  {"placements",
                   Value::list({Value::map({{"definition", Value::map({{"type", "native"},
                                                                       {"cacheable", false},
                                                                       {"refresh_threshold", 0},
                                                                       {"placement_width", -1},
                                                                       {"placement_height", -1}})},
                                            {"ads", Value::list({ad})}})})}});
  return zvtest::Reply::json(platform::JSON::serialize(reply));
}

zvtest::Reply iconPicture() {
  platform::graphics::Bitmap bitmap(64, 64, {0, 0, 0, 255});
  // Red falls from 240 to 114 down the rows and blue rises from 60 to 186 across the columns, so
  // both stay within a byte and a flipped or turned icon would look different.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      bitmap.setPixel(
          x, y,
          {static_cast<std::uint8_t>(240 - 2 * y), 90, static_cast<std::uint8_t>(60 + 2 * x), 255});
  zvtest::Reply reply;
  reply.body = platform::graphics::ImageCodec::encodePNG(bitmap).value().toString();
  reply.contentType = "image/png";
  return reply;
}

// Builds one unit's settings. `fixed` lists the first ad positions and `interval` is the step from
// there on: {1} with 3 gives 1, 4, 7, and {2} with 4 gives 2, 6. The custom event is given by
// class name, so ZVAppAds::install() has to have registered it before a unit is loaded.
Value nativeUnit(Value fixed, int interval) {
  return Value::map(
      {{"CustomEvents", Value::list({Value::map({{"Class", "VavezaziNativeCustomEvent"},
                                                 {"Info", Value::map({{"placement_id", "P"}})}})})},
       {"FixedPositions", std::move(fixed)},
       {"RepeatingInterval", interval}});
}

// The app's ads installed, against an ad server that answers every native request with the
// scripted adapter's ad. The ringtone table unit has ads at rows 1, 4 and 7; the wallpapers grid
// unit at items 2 and 6.
class AdPlacerTest : public wallpapertest::WallpaperScreenTest {
 protected:
  AdPlacerTest() {
    adServer_.on("POST", "/network_ads_common/",
                 scriptedNativePlacement(adServer_.url("/icon.png")));
    adServer_.on("GET", "/icon.png", iconPicture());
    // Only these two units exist for the framework while the scope lives. The banner test relies
    // on that when it asks for an ID that is not among them.
    environment_.setBundle(platform::Bundle::withInfo(Value::map(
        {{VVAdSettings::kInfoDictionaryKey,
          Value::map({{VVAdSettings::kBaseURLKey, adServer_.baseURL() + "/"}})},
         {platform::MPAdUnitConfiguration::kSettingKey,
          Value::map({{ZVTableViewAdPlacer::kFirstAdUnitID, nativeUnit(Value::list({1}), 3)},
                      {kWallpapersAdUnit, nativeUnit(Value::list({2}), 4)}})}})));
    adstest::TestAdAdapter::registerClasses();
    ZVAppAds::install();
  }
  // The factories and the current hooks are static state that outlives a test, so they are taken
  // back here; otherwise a later test would start with this one's ads installed.
  ~AdPlacerTest() override {
    ZVInterstitialAd::setFactory(nullptr);
    ZVNativeAdsHooks::setFactory(nullptr);
    ZVRingtoneAdsHooks::setCurrent(nullptr);
    adstest::TestAdAdapter::made().clear();
  }

  // Runs the main run loop until the stream holds at least `count` ads or the hang limit passes.
  // Callers assert on the result, so ads that do not arrive end in a failure, not in an endless
  // wait.
  bool waitForAds(const platform::MPStreamAdPlacer& stream, std::size_t count) {
    return platform::RunLoop::main().runUntil([&] { return stream.ads().size() >= count; },
                                              zvtest::kHangSeconds);
  }

  // Declared before the environment and so destroyed after it: the bundle that holds the server's
  // address goes first.
  zvtest::LoopbackServer adServer_;
  platform::EnvironmentScope environment_;
};

// A list of its own: six rows 40 points high.
class RowsScreen : public platform::ui::ViewController,
                   public platform::ui::TableViewDataSource,
                   public platform::ui::TableViewDelegate {
 public:
  void loadView() override {
    table = std::make_shared<platform::ui::TableView>(Rect{0, 0, 320, 568});
    // shared_from_this() needs the screen to be owned by a shared_ptr already, so tests make it
    // with make_shared. The cast back to RowsScreen gives one pointer that serves as both data
    // source and delegate.
    auto self = std::dynamic_pointer_cast<RowsScreen>(shared_from_this());
    table->setDataSource(self);
    table->setDelegate(self);
    setView(table);
  }
  int numberOfRowsInSection(platform::ui::TableView&, int) override { return rows; }
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView&, const IndexPath& path) override {
    auto cell = std::make_shared<platform::ui::TableViewCell>();
    // The text carries the row number the data source was asked for. With ads in the table this
    // differs from the row on display: table row 2 reads "Row 1", as an ad sits at row 1.
    cell->textLabel()->setText("Row " + std::to_string(path.row));
    return cell;
  }
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                const IndexPath&) override {
    // Differs from the ad rows' 85 points, so a row measured by the wrong side shows up in the
    // height checks.
    return 40;
  }
  // Keeps the numbers as the delegate receives them, which lets a test see whether a tap was
  // translated from the table's row to the screen's own.
  void didSelectRowAtIndexPath(platform::ui::TableView&, const IndexPath& path) override {
    selected.push_back(path.row);
  }

  std::shared_ptr<platform::ui::TableView> table;
  int rows = 6;
  std::vector<int> selected;
};

TEST_F(AdPlacerTest, ARingtoneTableShowsAdRowsAtTheUnitsPositions) {
  auto screen = std::make_shared<RowsScreen>();
  show(screen);
  auto owner = std::make_shared<ZVTableViewAdPlacer>();
  // The table exists only after loadView() has run, so the screen has to be shown before its table
  // can be handed to the placer.
  owner->placeAdsToTableView(screen->table, screen, ZVRingtoneNativeAdCell::kClassName);
  ASSERT_TRUE(owner->mopubNativeAdPlacer());
  const auto& stream = *owner->mopubNativeAdPlacer()->stream();
  EXPECT_EQ(stream.adUnitID(), ZVTableViewAdPlacer::kFirstAdUnitID);
  // Six rows with ads at 1, 4 and 7 have room for three ads; the next position, 10, lies past the
  // nine rows that result.
  ASSERT_TRUE(waitForAds(stream, 3));
  settle();

  // The first pass checks the table as the ads came in, the second checks it after the
  // reloadData() that ends the first.
  for (int reload = 0; reload < 2; ++reload) {
    SCOPED_TRACE(reload);
    auto& table = *screen->table;
    table.layoutIfNeeded();
    ASSERT_EQ(table.numberOfRowsInSection(0), 9);
    std::vector<std::string> rows;
    for (int row = 0; row < 9; ++row) {
      const Rect rect = table.rectForRowAtIndexPath(IndexPath::forRow(row, 0));
      auto cell = table.cellForRowAtIndexPath(IndexPath::forRow(row, 0));
      ASSERT_TRUE(cell);
      if (auto ad = std::dynamic_pointer_cast<ZVRingtoneNativeAdCell>(cell)) {
        EXPECT_EQ(rect.size, (platform::ui::Size{320, 85}));
        // The bold upper label shows the ad's body and the label under it shows the ad's title,
        // because the cell offers mainTitleLabel() as its main text label and adTextLabel() as its
        // title label.
        EXPECT_EQ(ad->mainTitleLabel()->text(), "Cut your songs into ringtones");
        EXPECT_EQ(ad->adTextLabel()->text(), "Ringtone maker");
        EXPECT_EQ(ad->ctaLabel()->text(), "Install");
        rows.push_back("ad");
      } else {
        EXPECT_EQ(rect.size.height, 40);
        rows.push_back(cell->textLabel()->text());
      }
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Row 0", "ad", "Row 1", "Row 2", "ad", "Row 3",
                                              "Row 4", "ad", "Row 5"}));
    // Table row 3 has one ad above it, so the screen has to hear 3 - 1 = 2. Over the two passes
    // that makes {2, 2}, with nothing from the taps on row 4.
    table.tapRow(IndexPath::forRow(3, 0));  // the screen hears its own row
    table.tapRow(IndexPath::forRow(4, 0));  // an ad row selects nothing
    table.reloadData();                     // the screen's own reload keeps the ads
  }
  EXPECT_EQ(screen->selected, (std::vector<int>{2, 2}));

  auto adCell = screen->table->cellForRowAtIndexPath(IndexPath::forRow(1, 0));
  auto frame = std::make_shared<platform::ui::View>(Rect{0, 0, 320, 85});
  frame->setBackgroundColor(platform::ui::Color::whiteColor());
  // In the table this row starts 40 points down, below "Row 0". The cell is moved to the frame's
  // own bounds so that the picture holds the whole cell and nothing else.
  adCell->setFrame(frame->bounds());
  frame->addSubview(adCell);
  frame->layoutIfNeeded();
  const auto picture = platform::ui::renderView(*frame, 1);
  // Written before the comparison, so the drawn picture is there to look at even when the
  // comparison fails.
  zvtest::writePictureBesideTheTests(picture, "ads-ringtone-ad-cell.png");
  zvtest::expectLikeGoldenPicture(
      picture, std::filesystem::path(__FILE__).parent_path() / "testdata" / "ringtone-ad-cell.png",
      0.01);
}

TEST_F(AdPlacerTest, TheRingtoneScreensSetUpsGoThroughTheInstalledHooks) {
  auto hooks = ZVRingtoneAdsHooks::current();
  ASSERT_TRUE(hooks);
  auto screen = std::make_shared<RowsScreen>();
  show(screen);
  // The static cast checks nothing at run time: it holds only while the hook really returns a
  // ZVTableViewAdPlacer. A hook that returns another type has to be matched by a change here.
  auto owner = std::static_pointer_cast<ZVTableViewAdPlacer>(
      hooks->placeAdsToTableView(screen->table, screen, kRingtoneAdCellClass));
  ASSERT_TRUE(owner && owner->mopubNativeAdPlacer());
  EXPECT_TRUE(waitForAds(*owner->mopubNativeAdPlacer()->stream(), 3));
  // The similar ringtones have no framework placer: nothing is asked.
  auto collection =
      std::static_pointer_cast<ZVCollectionViewAdPlacer>(hooks->placeAdsToCollection());
  // An owner still comes back for the collection, so a screen can keep it like the table's; it
  // just has no framework placer inside.
  ASSERT_TRUE(collection);
  EXPECT_FALSE(collection->mopubNativeAdPlacer());
  // A banner of a unit the bundle does not configure loads nothing and presents from its screen.
  auto banner = std::dynamic_pointer_cast<platform::MPAdView>(
      hooks->loadSmallBanner("3f1c0a7e52b94d6e8a0f17c2d4b6e913", {320, 50}, screen));
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->frame().size, (platform::ui::Size{320, 50}));
  EXPECT_EQ(banner->viewControllerForPresentingModalView(), screen);
  EXPECT_FALSE(banner->adContentView());
}

TEST_F(AdPlacerTest, AWallpaperGridPlacesAdCellsOnceItsSetUpRuns) {
  show(std::make_shared<platform::ui::ViewController>());
  // The key is the id of the category the grid is given below; the two have to match for the grid
  // to find its wallpapers.
  catalogue_->serverCounts[3] = 21;
  auto grid = std::dynamic_pointer_cast<ZVWallpapersCollectionViewController>(
      platform::ui::SceneRegistry::shared().instantiate("ZVWallpapersCollectionViewController"));
  grid->setCurrentCategory(wallpapertest::category(3, "Ads"));
  nav_->pushViewController(grid, false);
  settle();
  // The catalogue answers only when told to, so the grid must have asked for its page first; the
  // items are counted after the answer has settled.
  catalogue_->answerPage();
  settle();
  auto hooks =
      std::dynamic_pointer_cast<ZVNativeAdsCollectionViewController>(grid->nativeAdsHooks());
  ASSERT_TRUE(hooks);
  auto& view = *grid->collectionView();
  // Read before the set-up runs, while the section holds wallpapers alone. Read later, it would
  // include the ads and the sum checked below would count them twice.
  const int wallpapers = view.numberOfItemsInSection(0);
  EXPECT_FALSE(hooks->placer());  // nothing runs the set-up by itself

  grid->setupMopub();
  ASSERT_TRUE(hooks->placer());
  const auto& stream = *hooks->placer()->stream();
  // The number of ads follows from how many wallpapers the page brought, so it is asked of the
  // stream's own map and not written as a fixed number.
  ASSERT_TRUE(waitForAds(stream, stream.map().adSlotsFor(static_cast<std::size_t>(wallpapers))));
  settle();
  for (int reload = 0; reload < 2; ++reload) {
    SCOPED_TRACE(reload);
    ASSERT_EQ(view.numberOfItemsInSection(0), wallpapers + static_cast<int>(stream.ads().size()));
    view.layoutIfNeeded();
    // The first fixed position and the one an interval of 4 later. An ad takes exactly a
    // wallpaper's place, so both must have the size the grid gives its own cells at this width.
    for (int item : {2, 6}) {
      auto attributes = view.layoutAttributesForItemAtIndexPath(IndexPath::forItem(item, 0));
      ASSERT_TRUE(attributes);
      EXPECT_EQ(attributes->frame.size,
                ZVWallpapersCollectionViewController::cellSizeForWidth(320));
    }
    std::vector<int> adItems;
    // Only cells on screen are listed, so the check covers the first two ads and allows for more.
    // The order of the list is not relied on, hence the sort.
    for (const auto& cell : view.visibleCells()) {
      if (std::dynamic_pointer_cast<ZVWallpaperNativeAdCell>(cell)) {
        auto path = view.indexPathForCell(*cell);
        ASSERT_TRUE(path);
        adItems.push_back(path->item());
        EXPECT_EQ(std::dynamic_pointer_cast<ZVWallpaperNativeAdCell>(cell)->textLabel()->text(),
                  "Cut your songs into ringtones");
      }
    }
    std::sort(adItems.begin(), adItems.end());
    // An ASSERT, because the two lines after it read elements 0 and 1 and must not run on a
    // shorter vector.
    ASSERT_GE(adItems.size(), 2u);
    EXPECT_EQ(adItems[0], 2);
    EXPECT_EQ(adItems[1], 6);
    view.reloadData();  // the grid's own reload keeps them
  }
}

TEST(ZVAdUnitChoiceTest, TheCollectionOwnerAlternatesByTheMillisecondAndTheTableKeepsItsUnit) {
  // The two readings fall 0.5 and 1.5 milliseconds past the second. Keeping half a millisecond
  // away from the boundaries stops a double's rounding from tipping a reading into the
  // neighbouring millisecond.
  zvtest::FakeClockScope clock(platform::Date::fromUnix(1'700'000'000.0005));
  // A set, since it matters only that two neighbouring milliseconds give both units, not which
  // comes first.
  std::set<std::string> collectionUnits;
  for (int step = 0; step < 2; ++step) {
    collectionUnits.insert(ZVChooseAdUnitID(ZVCollectionViewAdPlacer::kFirstAdUnitID,
                                            ZVCollectionViewAdPlacer::kSecondAdUnitID));
    // The choice switches between the two steps, as the collection's units show, and yet the
    // table's result must not change. Both of its constants therefore have to hold the same text.
    EXPECT_STREQ(
        ZVChooseAdUnitID(ZVTableViewAdPlacer::kFirstAdUnitID, ZVTableViewAdPlacer::kSecondAdUnitID),
        "d19f3b6a20e7457c91a4c8e5f2b0d737");
    clock.advance(0.001);
  }
  EXPECT_EQ(collectionUnits, (std::set<std::string>{ZVCollectionViewAdPlacer::kFirstAdUnitID,
                                                    ZVCollectionViewAdPlacer::kSecondAdUnitID}));
  // Even milliseconds take the second unit.
  zvtest::FakeClockScope even(platform::Date::fromUnix(1'700'000'000.002));
  EXPECT_STREQ(ZVChooseAdUnitID("first", "second"), "second");
  // Without its framework placer the collection owner loads nothing.
  EXPECT_EQ(ZVCollectionViewAdPlacer().placeAdsToTableViewRenderingClass(), "");
}

// The accessors may be called in any order, before or after layout, and must keep handing out the
// same views. A cell that made a view again would leave the earlier one behind in its content
// view, which the subview count would show.
TEST(ZVRingtoneNativeAdCellTest, EveryViewIsMadeOnceWhateverTheOrderAndFollowsTheWidth) {
  using Access = std::function<platform::ui::View*(ZVRingtoneNativeAdCell&)>;
  const std::vector<Access> accesses{
      [](ZVRingtoneNativeAdCell& c) { return c.mainImageView().get(); },
      [](ZVRingtoneNativeAdCell& c) { return c.mainTitleLabel().get(); },
      [](ZVRingtoneNativeAdCell& c) { return c.adTextLabel().get(); },
      [](ZVRingtoneNativeAdCell& c) { return c.ctaLabel().get(); },
  };
  // The orders put each view first once, so none can depend on another having been made before it.
  for (const std::vector<int>& order :
       std::vector<std::vector<int>>{{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}}) {
    ZVRingtoneNativeAdCell cell;
    std::vector<platform::ui::View*> first(4);
    for (int index : order) first[index] = accesses[index](cell);
    for (int index : order) EXPECT_EQ(accesses[index](cell), first[index]);
    cell.setFrame(Rect{0, 0, 320, 85});
    cell.layoutIfNeeded();
    // Layout uses the views as well, so the pointers are compared again: it must place the ones
    // already made and not replace them.
    for (int index = 0; index < 4; ++index) EXPECT_EQ(accesses[index](cell), first[index]);
    // The grey line and the four views, each once.
    EXPECT_EQ(cell.contentView()->subviews().size(), 5u);
  }

  struct Case {
    double width;
    Rect cta;
    double textWidth;
  };
  // The button is 80 wide and ends 15 before the right edge: 320 - 15 - 80 = 225, and (85 - 30) /
  // 2 = 27.5 centres it. The text starts at 95, 15 after the image's right edge at 80, and stops 5
  // before the button: 225 - 95 - 5 = 125. Width 375 gives 280 and 180, width 414 gives 319 and
  // 219.
  for (const Case& c : {Case{320, {225, 27.5, 80, 30}, 125}, Case{375, {280, 27.5, 80, 30}, 180},
                        Case{414, {319, 27.5, 80, 30}, 219}}) {
    SCOPED_TRACE(c.width);
    ZVRingtoneNativeAdCell cell;
    cell.setFrame(Rect{0, 0, c.width, 85});
    cell.layoutIfNeeded();
    EXPECT_EQ(cell.mainImageView()->frame(), (Rect{15, 10, 65, 65}));
    // The expected edges are whole or half points, which a double holds exactly, so plain equality
    // works without a tolerance.
    EXPECT_EQ(cell.ctaLabel()->frame(), c.cta);
    EXPECT_EQ(cell.mainTitleLabel()->frame().x(), 95);
    EXPECT_EQ(cell.mainTitleLabel()->frame().y(), 10);
    EXPECT_EQ(cell.mainTitleLabel()->frame().width(), c.textWidth);
    EXPECT_EQ(cell.adTextLabel()->frame().width(), c.textWidth);
    EXPECT_EQ(cell.adTextLabel()->frame().height(), 45);
    // The lower label hangs from the title's bottom edge, not from a fixed y, so it moves along
    // when the title's height changes.
    EXPECT_EQ(cell.adTextLabel()->frame().y(), cell.mainTitleLabel()->frame().maxY() + 2.5);
    EXPECT_EQ(cell.greyLine()->frame(), (Rect{15, 81, c.width - 30, 1}));
  }
  ZVRingtoneNativeAdCell cell;
  // This mapping is what puts an ad's body into the upper, bold label and its title into the lower
  // one.
  EXPECT_EQ(cell.nativeMainTextLabel(), cell.mainTitleLabel());
  EXPECT_EQ(cell.nativeTitleTextLabel(), cell.adTextLabel());
  EXPECT_EQ(cell.mainTitleLabel()->font().name, "HelveticaNeue-Bold");
  EXPECT_EQ(cell.adTextLabel()->font().name, "HelveticaNeue-Light");
  EXPECT_EQ(cell.adTextLabel()->numberOfLines(), 4);
  EXPECT_FALSE(cell.nativeMainImageView());
  EXPECT_FALSE(cell.nativePrivacyInformationIconImageView());
  ZVNAMyRingtoneCell arrowCell;
  EXPECT_EQ(arrowCell.arrowImageView()->frame(), (Rect{260, 30, 40, 27}));
}

// A native ad of an adapter with no properties of its own.
class BareNativeAdapter : public platform::MPNativeAdAdapter {
 public:
  // Returns a reference to the member, which stays valid only as long as the adapter; the ad made
  // from it shares ownership of the adapter it is given.
  const Value& properties() const override { return properties_; }
  std::optional<platform::URL> defaultActionURL() const override { return std::nullopt; }
  Value properties_ = Value::map({});
};

// The any has to hold exactly a shared_ptr to MPNativeAd. The array's helpers match that type and
// no other, so an element wrapped as a pointer to a related class would count as content.
std::any adElement() {
  return std::any(platform::MPNativeAd::initWithAdAdapter(std::make_shared<BareNativeAdapter>()));
}

TEST(ZVNativeAdArrayTest, AdsAreFoundAndPlacedByTheirExactType) {
  const ZVNativeAdArray empty;
  const ZVNativeAdArray mixed{std::string("a"), adElement(), std::string("b"), std::string("c")};
  struct Case {
    const char* name;
    bool actual;
    bool expected;
  };
  // In `mixed` the only ad is at index 1 and the size is 4. From row 0, period 2 looks at index 2,
  // a content row, and period 1 at index 1, the ad; from row 2, period 2 looks at 4, which is one
  // past the last element.
  const Case cases[] = {
      {"empty array", shouldShowAdAtRow(0, empty), false},
      {"an ad row", shouldShowAdAtRow(1, mixed), true},
      {"a content row", shouldShowAdAtRow(0, mixed), false},
      {"the end", shouldShowAdAtRow(4, mixed), false},
      {"negative", shouldShowAdAtRow(-1, mixed), false},
      {"next is content", shouldLoadNextAdForRow(0, 2, mixed), true},
      {"next is an ad", shouldLoadNextAdForRow(0, 1, mixed), false},
      {"next past the end", shouldLoadNextAdForRow(2, 2, mixed), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
  // One ad times period 3 gives 3; without ads the index is 0 whatever the period, so a first ad
  // goes to the top.
  EXPECT_EQ(getIndexForAdInArray(mixed, 3), 3);
  EXPECT_EQ(getIndexForAdInArray(empty, 3), 0);
}

// A network that answers inside its request: an ad, or a failure for the info's "fail".
class InstantNativeEvent : public platform::MPNativeCustomEvent {
 public:
  void requestAdWithCustomEventInfo(const Value& info) override {
    auto d = delegate();
    if (!d) return;
    // Info without a "fail" entry counts as a success, since boolOr() falls back to false.
    if (info["fail"].boolOr(false)) {
      d->nativeCustomEventDidFailToLoadAdWithError(*this,
                                                   platform::MPNativeAdNSErrorForNoInventory());
      // Each request gets one answer, so the failure must not run on into the loaded ad below.
      return;
    }
    d->nativeCustomEventDidLoadAd(
        *this, platform::MPNativeAd::initWithAdAdapter(std::make_shared<BareNativeAdapter>()));
  }
};

TEST(ZVNativeAdArrayLoadTest, ALoadedAdGoesIntoTheArrayUnlessItFailedOrItsIndexIsPastTheEnd) {
  // The name has to match the "Class" entry written by unit() below, as the framework makes the
  // event from that name.
  platform::ClassRegistry::shared().add<platform::MPNativeCustomEvent>(
      "InstantNativeEvent", [] { return std::make_shared<InstantNativeEvent>(); });
  auto unit = [](bool fail) {
    return Value::map(
        {{"CustomEvents", Value::list({Value::map({{"Class", "InstantNativeEvent"},
                                                   {"Info", Value::map({{"fail", fail}})}})})}});
  };
  platform::EnvironmentScope environment;
  environment.setBundle(platform::Bundle::withInfo(
      Value::map({{platform::MPAdUnitConfiguration::kSettingKey,
                   Value::map({{"fills", unit(false)}, {"fails", unit(true)}})}})));
  // Each case starts with two ads plus its content rows, and the new ad aims at 2 * 2 = 4. With 3
  // rows the size is 5 and grows to 6; with 2 rows it is 4, so the ad is appended; with 1 row it
  // is 3, index 4 is past the end and the ad is dropped. A failed load leaves the 5 elements
  // alone.
  struct Case {
    const char* name;
    const char* adUnit;
    std::size_t contentRows;
    std::size_t expectedSize;
    std::optional<std::size_t> adAt;
  };
  // Two ads placed, period 2: the next goes at 4.
  const Case cases[] = {
      {"within the array", "fills", 3, 6, 4},
      {"at its end", "fills", 2, 5, 4},
      {"past its end", "fills", 1, 3, std::nullopt},
      {"failed", "fails", 3, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = std::make_shared<platform::ui::TableView>(Rect{0, 0, 320, 480});
    auto array = std::make_shared<ZVNativeAdArray>();
    array->push_back(adElement());
    array->push_back(adElement());
    for (std::size_t i = 0; i < c.contentRows; ++i) array->push_back(std::string("row"));
    loadNativeBannersForTableView(
        table, platform::MPNativeAdRequest::requestWithAdUnitIdentifier(c.adUnit), array, 2);
    // No waiting is needed: the event answers inside its request, so the array is already changed
    // when the call returns.
    EXPECT_EQ(array->size(), c.expectedSize);
    EXPECT_EQ(platform::RunLoop::main().pendingTaskCount(), c.adAt ? 1u : 0u);  // the reload
    if (c.adAt) {
      EXPECT_TRUE(shouldShowAdAtRow(static_cast<std::int64_t>(*c.adAt), *array));
    }
    // Runs the queued reload while the table is still alive, and empties the loop so that the next
    // case's count starts from zero.
    platform::RunLoop::main().drain();
  }
}

}  // namespace
