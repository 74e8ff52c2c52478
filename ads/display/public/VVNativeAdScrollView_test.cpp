/*
 * Runs the carousel on a fake clock inside a key window and checks what it ends up showing. Each
 * carousel is made over a manager filled with ready ads or over none, and time is then stepped
 * past the fade, because the child views are built only after it. The tests then read pages, ads
 * and frames, or the exception thrown on the way. Persistence, released views and the look of the
 * templates have tests of their own.
 */
#include "ads/display/public/VVNativeAdScrollView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ads/core/util/VVCache.h"
#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::Rect;
using platform::ui::ViewPtr;

namespace {

class VVNativeAdScrollViewTest : public ::testing::Test {
 protected:
  VVNativeAdScrollViewTest() {
    VVCache::sharedCache()->removeAllObjects();
  }
  std::shared_ptr<VVNativeAdsManager> managerWith(int count) {
    auto manager = VVNativeAdsManager::initWithPlacementID("P", count);
    std::vector<std::shared_ptr<VVNativeAd>> ads;
    for (int i = 0; i < count; ++i) ads.push_back(nativeadtest::nativeAd(
          {.title = "Ringtone pack " + std::to_string(i), .body = "Fresh sounds for your phone."}));
    // Hands the ads over directly in place of a load, so the manager is ready as soon as this
    // returns.
    manager->imagesAllCached(ads);
    return manager;
  }
  // Plain views with the ad's position as their tag.
  static VVNativeAdScrollView::ChildViewProvider plainViews() {
    return [](const std::shared_ptr<VVNativeAd>&, unsigned position) -> ViewPtr {
      auto view = std::make_shared<platform::ui::View>();
      view->setTag(static_cast<int>(position));
      view->setUserInteractionEnabled(true);
      return view;
    };
  }
  VVNativeAdScrollView::Ptr shown(VVNativeAdScrollView::Ptr carousel) {
    // Frame and window come before the time steps: the ads are registered during them, and that
    // needs a view controller, which the window supplies.
    carousel->setFrame(Rect(0, 0, 320, 250));
    window_.controller->view()->addSubview(carousel);
    advance(0.6);  // the first fade-out, then the ads
    return carousel;
  }
  void advance(double seconds) {
    // The 1e-9 absorbs rounding in the summed steps, so 0.6 seconds takes 12 steps and not a
    // possible thirteenth.
    for (double t = 0; t < seconds - 1e-9; t += 0.05) clock_.advance(0.05);
  }

  // Declared before the window, so fake time is in place when the window is built and lasts until
  // it is gone.
  zvtest::FakeClockScope clock_;
  nativeadtest::KeyWindow window_{Rect(0, 0, 320, 568)};
};

TEST_F(VVNativeAdScrollViewTest, ShowsAtMostTheMaximumOfUniqueAdsOnePerPage) {
  struct Case {
    int ads;
    unsigned maximum;
    std::size_t pages;
  } cases[] = {{8, 5, 5}, {3, 5, 3}, {8, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ads);
    auto carousel = shown(VVNativeAdScrollView::make(managerWith(c.ads), plainViews(), c.maximum));
    EXPECT_EQ(carousel->maximumNativeAdCount(), c.maximum);
    // The smaller number wins: 8 ads with a maximum of 5 give 5 pages, 3 ads give 3.
    EXPECT_EQ(carousel->nativeAdCount(), c.pages);
    for (const auto& ad : carousel->nativeAds()) {
      EXPECT_TRUE(ad->isRegistered());
      EXPECT_TRUE(ad->isHScroll());
    }
  }
}

TEST_F(VVNativeAdScrollViewTest, PagesSitInsetInsideANarrowerScrollView) {
  auto carousel = shown(VVNativeAdScrollView::make(managerWith(3), plainViews()));
  auto scroll = carousel->scrollView();
  // The default inset of 8 is taken twice on each side: x = 16, width 320 - 32 = 288.
  EXPECT_EQ(scroll->frame(), Rect(16, 0, 288, 250));
  EXPECT_EQ(scroll->contentSize().width, 288 * 3);
  // With clipping on, the neighbouring pages outside the 288 wide frame would be hidden.
  EXPECT_FALSE(scroll->clipsToBounds());
  EXPECT_TRUE(scroll->isPagingEnabled());
  const auto views = carousel->nativeAdViews();
  // Page 1 begins at 288 and gives up 4 on each side: x = 292, width 280. It ends at 572 and page
  // 2 starts at 580, a gap of 8.
  EXPECT_EQ(views[1]->frame(), Rect(292, 0, 280, 250));
  EXPECT_EQ(views[1]->superview(), scroll);
  EXPECT_EQ(carousel->indexForNativeAd(carousel->nativeAdForView(views[2].get())), 2u);
  EXPECT_EQ(carousel->hitTestView()->passthroughView(), scroll);
}

TEST_F(VVNativeAdScrollViewTest, PersistenceShowsTheSameAdsOnlyToTheSameCarousel) {
  auto manager = managerWith(8);
  auto carousel = VVNativeAdScrollView::make(manager, plainViews());
  carousel->setAdPersistenceEnabled(true);
  shown(carousel);  // the first load ran before persistence was on
  carousel->loadAds();
  advance(0.6);
  const auto first = carousel->nativeAds();
  carousel->loadAds();
  advance(0.6);
  // Shared pointers compare by address, so this asks for the very same ad objects in the same
  // order.
  EXPECT_EQ(carousel->nativeAds(), first);

  auto other = VVNativeAdScrollView::make(manager, plainViews());
  other->setAdPersistenceEnabled(true);
  shown(other);
  other->loadAds();
  advance(0.6);
  EXPECT_NE(other->nativeAds(), first);
}

TEST_F(VVNativeAdScrollViewTest, ReleasedChildViewsLeaveThePageCount) {
  auto carousel = shown(VVNativeAdScrollView::make(managerWith(3), plainViews()));
  ASSERT_EQ(carousel->nativeAdCount(), 3u);
  auto views = carousel->nativeAdViews();
  views[1]->removeFromSuperview();
  // The local vector holds strong references; until it is emptied, the removed view stays alive
  // and would still be counted.
  views.clear();
  EXPECT_EQ(carousel->nativeAdCount(), 2u);
}

TEST_F(VVNativeAdScrollViewTest, RefusesWhatItCannotShow) {
  auto manager = managerWith(3);
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* name;
    std::string reason;
  } cases[] = {
      {"unloaded manager",
       [] { VVNativeAdScrollView::make(VVNativeAdsManager::init(), plainViews()); },
       "NSInvalidArgumentException", " is not valid. VVNativeAdScrollView must be loaded"},
      {"no provider",
       [&] { shown(VVNativeAdScrollView::make(manager, VVNativeAdScrollView::ChildViewProvider())); },
       "InvalidOperationException", "No child view provider was created for this hscroll view."},
      {"nil ad", [&] { VVNativeAdScrollView::makeEmpty()->addNativeAd(nullptr, 0); },
       "NSInternalInconsistencyException", "A nil VVNativeAd was passed to VVNativeAdHScrollView"},
  };
  // The cases fail at different stages: the unloaded manager in make, the empty provider only when
  // child views are built, hence shown, and the null ad in addNativeAd.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "nothing was thrown";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), c.name);
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
    }
  }
  // Made without a manager: no ads, nothing thrown.
  auto empty = VVNativeAdScrollView::makeEmpty(Rect(0, 0, 320, 250));
  advance(0.6);
  EXPECT_EQ(empty->nativeAdCount(), 0u);
}

TEST_F(VVNativeAdScrollViewTest, AThreeAdCarouselOfTemplatesLooksAsItsPicture) {
  auto carousel = shown(VVNativeAdScrollView::make(managerWith(3), 2));
  advance(1);
  ASSERT_EQ(carousel->nativeAdCount(), 3u);
  adtest::expectLooksLikePicture(*carousel,
                                 std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "native-ad-carousel");
}

}  // namespace
