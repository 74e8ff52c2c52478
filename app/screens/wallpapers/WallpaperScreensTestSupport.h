#pragma once

// Shared set-up of the wallpaper screen tests: a fake catalogue whose page requests wait for the
// test to answer them, a loopback server of generated pictures, a window with a navigation
// stack on a phone-sized screen, recorded tracking, and a tolerant compare of rendered screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/screens/wallpapers/WallpaperScenes.h"
#include "app/screens/wallpapers/ZVWallpaperCatalogue.h"
#include "app/tracking/TrackingTestSupport.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/social/VVSDKAppEvents.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/pictures/GoldenPicture.h"

namespace wallpapertest {

// A catalogue over lists in memory. The server holds `serverCounts[category]` wallpapers; page
// requests are recorded and answered by the test (answerPage), which stores the page, re-reads
// and announces the list, then calls the handler, as the wallpaper service does.
class FakeCatalogue : public ZVWallpaperCatalogue {
 public:
  struct PageRequest {
    std::int64_t categoryID;
    std::int32_t page;
    PageHandler handler;
  };

  std::string pictureBase;  // "http://127.0.0.1:PORT"
  std::map<std::int64_t, int> serverCounts;
  std::map<std::int64_t, Wallpapers> stored;
  std::vector<PageRequest> requests;
  int categoryFetches = 0;
  Categories categories;

  void addCategoriesObserver(const std::shared_ptr<ZVEntityServiceObserver>& o) override {
    categoryObservers_.push_back(o);
  }
  void removeCategoriesObserver(const void* o) override { remove(categoryObservers_, o); }
  void fetchWallpaperCategories() override { ++categoryFetches; }
  const Categories& wallpaperCategories() const override { return categories; }
  void announceCategories() { announce(categoryObservers_); }

  void addWallpapersObserver(const std::shared_ptr<ZVEntityServiceObserver>& o) override {
    wallpaperObservers_.push_back(o);
  }
  void removeWallpapersObserver(const void* o) override { remove(wallpaperObservers_, o); }
  void fetchWallpapersFromDataBaseForCategoryID(std::int64_t categoryID) override {
    platform::DispatchQueue::main()->async([this, categoryID] { reread(categoryID); });
  }
  void fetchWallpapersForCategoryID(std::int64_t categoryID, std::int32_t page,
                                    PageHandler handler) override {
    requests.push_back({categoryID, page, std::move(handler)});
  }
  const Wallpapers& wallpapersArray() const override { return wallpapers_; }
  void dislikeWallpaperByID(const std::optional<std::int64_t>& itemID) override {
    for (auto& [category, list] : stored)
      for (auto& wallpaper : list)
        if (wallpaper->itemID() == itemID) {
          wallpaper->setDisliked(true);
          return reread(category);
        }
  }

  // Answers the oldest open request: with the server's page, or (ok false) with an error.
  void answerPage(bool ok = true) {
    ASSERT_FALSE(requests.empty()) << "no page request is open";
    PageRequest request = std::move(requests.front());
    requests.erase(requests.begin());
    if (!ok) {
      request.handler(false, platform::Error::withDescription("test", -1009, "offline"));
      return;
    }
    const int total = serverCounts[request.categoryID];
    const int from = request.page * 21;
    const int replied = std::clamp(total - from, 0, 22);
    auto& list = stored[request.categoryID];
    if (request.page == 0) list.clear();
    for (int i = from; i < from + std::min(replied, 21); ++i)
      list.push_back(wallpaper(request.categoryID, i));
    reread(request.categoryID);
    request.handler(replied == 22, std::nullopt);
  }

  ZVWallpaperPtr wallpaper(std::int64_t categoryID, int index) const {
    auto w = std::make_shared<ZVWallpaper>();
    w->setItemID(categoryID * 1000 + index);
    w->setCategoryID(categoryID);
    w->setPreviewURLString(pictureBase + "/picture.png?n=" + std::to_string(index));
    w->setOriginalURLString(pictureBase + "/picture.png?n=" + std::to_string(index) + "&full=1");
    return w;
  }

 private:
  using Observers = std::vector<std::weak_ptr<ZVEntityServiceObserver>>;
  static void remove(Observers& list, const void* o) {
    std::erase_if(list, [o](const auto& w) {
      auto s = w.lock();
      return !s || s.get() == o;
    });
  }
  static void announce(const Observers& list) {
    for (const auto& w : list)
      if (auto s = w.lock()) s->entitiesListChanged();
  }
  void reread(std::int64_t categoryID) {
    wallpapers_.clear();
    for (const auto& w : stored[categoryID])
      if (!w->disliked()) wallpapers_.push_back(w);
    announce(wallpaperObservers_);
  }

  Observers categoryObservers_, wallpaperObservers_;
  Wallpapers wallpapers_;
};

inline ZVWallpapersCategoryPtr category(std::int64_t id, const std::string& name,
                                        const std::string& logo = "") {
  auto c = std::make_shared<ZVWallpapersCategory>();
  c->setItemID(id);
  c->setName(name);
  c->setLogoURLString(logo);
  return c;
}

// A picture of n: a vertical gradient in a hue of its own.
inline std::string pictureBytes(int n, int width, int height) {
  platform::graphics::Bitmap bitmap(width, height);
  const auto hue = platform::ui::Color::fromHSB((n * 47 % 360) / 360.0, 0.55, 0.85);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double shade = 0.6 + 0.4 * y / height;
      bitmap.setPixel(
          x, y,
          {static_cast<std::uint8_t>(hue.r8() * shade), static_cast<std::uint8_t>(hue.g8() * shade),
           static_cast<std::uint8_t>(hue.b8() * shade), 255});
    }
  return platform::graphics::ImageCodec::encodePNG(bitmap).value().toString();
}

class WallpaperScreenTest : public ::testing::Test {
 protected:
  WallpaperScreenTest() {
    platform::DeviceFacts::shared().setScreen({320, 568, 2});
    platform::UserDefaults::resetStandardUserDefaults();
    catalogue_->pictureBase = server_.baseURL();
    ZVWallpaperCatalogue::setCurrent(catalogue_);
    platform::ui::ImageLoader::setShared(platform::ui::ImageLoader::create());
    ZVAnalyticsChannel::setCurrent(recorder_);
    platform::VVSDKAppEvents::setSink(recorder_);
    platform::ui::SceneRegistry::shared().clear();
    registerWallpaperScenes();
    server_.on("GET", "/picture.png", [](const zvtest::RecordedRequest& request) {
      zvtest::Reply reply;
      const bool full = request.param("full") == "1";
      reply.body =
          pictureBytes(std::atoi(request.param("n").c_str()), full ? 160 : 60, full ? 284 : 106);
      reply.contentType = "image/png";
      return reply;
    });
  }
  ~WallpaperScreenTest() override {
    // Requests left open would keep their category busy for the following tests.
    while (!catalogue_->requests.empty()) catalogue_->answerPage(false);
    if (nav_) nav_->popToRootViewController(false);
    window_.reset();
    nav_.reset();
    settle();
    platform::ui::SceneRegistry::shared().clear();
    ZVAnalyticsChannel::setCurrent(nullptr);
    platform::VVSDKAppEvents::setSink(nullptr);
    ZVWallpaperCatalogue::setCurrent(nullptr);
    platform::ui::ImageLoader::setShared(nullptr);
  }

  // A window showing a navigation stack with `root` at its bottom.
  void show(const platform::ui::ViewControllerPtr& root) {
    window_ = std::make_shared<platform::ui::Window>();
    nav_ = std::make_shared<platform::ui::NavigationController>(root);
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    window_->layoutIfNeeded();
  }

  // Runs the main queue until it is empty and no picture is on its way.
  void settle() {
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [] {
          return platform::RunLoop::main().pendingTaskCount() == 0 &&
                 platform::ui::ImageLoader::shared()->pendingLoadCount() == 0;
        },
        zvtest::kHangSeconds));
  }

  // Renders the view and compares it with testdata/<name>.png (ZORVIK_UPDATE_GOLDEN=1 writes
  // it); the picture is also left beside the test executable for a look.
  static void expectRendersLike(platform::ui::View& view, const std::string& name) {
    view.layoutIfNeeded();
    auto picture = platform::ui::renderView(view, 1);
    zvtest::writePictureBesideTheTests(picture, "wallpapers-" + name + ".png");
    zvtest::expectLikeGoldenPicture(
        picture, std::filesystem::path(__FILE__).parent_path() / "testdata" / (name + ".png"),
        0.01);
  }

  // Made first: timers, animations and the image loader's session all run on it.
  zvtest::FakeClockScope clock_;
  zvtest::TempHome home_;
  zvtest::LoopbackServer server_;
  std::shared_ptr<FakeCatalogue> catalogue_ = std::make_shared<FakeCatalogue>();
  std::shared_ptr<trackingtest::Recorder> recorder_ = std::make_shared<trackingtest::Recorder>();
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::NavigationController> nav_;
};

}  // namespace wallpapertest
