#pragma once

// Shared set-up of the ringtone screen tests: the services over a loopback catalogue server (see
// ServicesTestFixture.h), the screens' services pointed at them, the scenes registered, and a
// visible window holding a navigation controller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/screens/ringtones/RingtoneScenes.h"
#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVZorvikAppManager.h"
#include "app/store/ZVRingtoneCache.h"
#include "platform/app/DeviceFacts.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Window.h"

namespace zvringtonestest {

class RingtoneScreensTest : public zvservicestest::ServicesTest {
 protected:
  RingtoneScreensTest() {
    platform::DeviceFacts::shared().setScreen({320, 568, 2});
    manager_ = ZVZorvikAppManager::create(layer_->ringtoneEntityService());
    RingtoneScreenServices::override(layer_, manager_);
    platform::ui::SceneRegistry::shared().clear();
    registerRingtoneScenes();
    window_ = std::make_shared<platform::ui::Window>();
    nav_ = std::make_shared<platform::ui::NavigationController>(
        std::make_shared<platform::ui::ViewController>());
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
  }
  ~RingtoneScreensTest() override {
    for (auto& alert : platform::ui::AlertView::visibleAlerts())
      alert->dismissWithClickedButtonIndex(-1, false);
    nav_->popToRootViewController(false);
    manager_->stopPlaying();
    settle();
    RingtoneScreenServices::override(nullptr, nullptr);
    platform::ui::SceneRegistry::shared().clear();
  }

  std::shared_ptr<ZVRingtoneEntityService> service() const {
    return layer_->ringtoneEntityService();
  }
  // Pushes the screen and lays its views out.
  void show(const std::shared_ptr<platform::ui::ViewController>& screen) {
    nav_->pushViewController(screen, false);
    window_->layoutIfNeeded();
    screen->view()->layoutIfNeeded();
  }

  // A ringtone with an audio file in Documents.
  ZVZorvikRingtonePtr localRingtone(std::int64_t id, const std::string& title) {
    auto ringtone = std::make_shared<ZVZorvikRingtone>();
    ringtone->setItem_id(id);
    ringtone->setTitle(title);
    ringtone->setArtist("Band");
    std::ofstream(*ringtone->pathToLocalAudio(), std::ios::binary) << zvservicestest::songBytes();
    return ringtone;
  }

  // Stores the ringtones as the user's and reads the user's list again.
  void storeUserRingtones(const std::vector<ZVZorvikRingtonePtr>& list) {
    for (const auto& r : list) {
      r->setIsUserRingtone(true);
      bool done = false;
      service()->cache()->appendEntity(r, [&](platform::OptionalError error) {
        EXPECT_FALSE(error);
        done = true;
      });
      ASSERT_TRUE(waitFor([&] { return done; }));
    }
    std::optional<bool> read;
    service()->fetchUserEntitiesWithCompletion([&](bool ok) { read = ok; });
    ASSERT_TRUE(waitFor([&] { return read.has_value(); }));
    settle();
  }

  // Writes the screen as a PNG next to the test executable, for people to look at, and checks
  // that it holds a picture.
  static void writePNG(platform::ui::View& view, const std::string& name) {
    view.layoutIfNeeded();
    auto png = platform::ui::renderToPNG(view, 2);
    ASSERT_TRUE(png);
    char exe[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    auto path = std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() /
                (name + ".png");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png->bytes()),
              static_cast<std::streamsize>(png->size()));
    ASSERT_TRUE(out.good());
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
  }

  std::shared_ptr<ZVZorvikAppManager> manager_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<platform::ui::NavigationController> nav_;
};

}  // namespace zvringtonestest
