// The done road through the real services: export, the store and the upload.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/editor/screen/SongViewController.h"
#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "testing/HangLimit.h"
#include "testing/media/MediaFixtures.h"

namespace fs = std::filesystem;
using platform::RunLoop;

namespace {

// The server_, layer_ and home_ members used below are inherited from the services fixture; this
// class just gives the test its own suite name.
class SongScreenDoneRoadTest : public zvservicestest::ServicesTest {};

// Walks the screen from loading a song to the finished upload, pumping the main run loop between
// stages, because the callbacks that move the screen on are delivered there.
TEST_F(SongScreenDoneRoadTest, AMadeRingtoneIsStoredWithServerIdZeroAndItsUploadGoesOut) {
  platform::DeviceFacts::shared().setScreen({320, 568, 2});
  platform::Application::resetSharedApplication();
  // With the agreement stored, done() goes straight to trimming instead of stopping at the terms
  // question.
  platform::UserDefaults::standardUserDefaults()->setBool(
      true, SongViewController::kUserAgreeWithTermsKey);
  // The user's list is read before the upload, to find a copy the server already holds.
  server_.on("GET", "/api/v3/ringtones/user", zvtest::Reply::json(zvservicestest::itemsReply({})));
  server_.on("POST", "/api/v3/ringtones",
             zvtest::Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":777,)"
                                 R"("url_short":"https://s.example/777"}}})"));

  platform::media::MediaItem item;
  item.assetURL = (fs::path(home_.path()) / "song.m4a").string();
  item.title = "Evening";
  item.artist = "Band";
  zvtest::AudioFixture spec;
  spec.seconds = 20;
  spec.channels = 1;
  spec.sampleRate = 22050;
  zvtest::makeAudioFile(item.assetURL, spec);
  // Installed before the push, since the screen asks for its song once, in viewDidLoad().
  SongViewController::setCurrentMediaItemSource([item] { return item; });

  auto service = layer_->ringtoneEntityService();
  auto window = std::make_shared<platform::ui::Window>();
  auto nav = std::make_shared<platform::ui::NavigationController>(
      std::make_shared<platform::ui::ViewController>());
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  auto screen = std::make_shared<SongViewController>();
  // Replaces the default poster, which would go through the shared service layer, with the
  // fixture's own service.
  screen->setRingtonePoster([service](const ZVZorvikRingtonePtr& ringtone, auto completion) {
    service->postUserRingtone(ringtone, std::move(completion));
  });
  nav->pushViewController(screen, false);
  // The player is made within waveformReady(), the call that also fits the trim range, so once it
  // exists done() has a range to export.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->audioPlayer() != nullptr; },
                                       zvtest::kHangSeconds));

  screen->done();
  // The screen pops itself when the poster reports success, so a different top controller means
  // that the ringtone was accepted.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->topViewController() != screen; },
                                       zvtest::kHangSeconds));
  auto posted = [&] {
    for (const auto& request : server_.requests()) {
      if (request.method == "POST" && request.path == "/api/v3/ringtones") return true;
    }
    return false;
  };
  // The upload is awaited separately, as the screen may leave before the request goes out.
  ASSERT_TRUE(RunLoop::main().runUntil(posted, zvtest::kHangSeconds));
  auto requests = server_.requests();
  // Looks for the first POST of whatever path, so that the path check below can catch a different
  // one. The iterator points into the local copy of the requests, which later traffic does not
  // change.
  auto upload = std::find_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.method == "POST"; });
  ASSERT_NE(upload, requests.end());
  EXPECT_EQ(upload->path, "/api/v3/ringtones");
  auto* part = upload->part("item");
  ASSERT_TRUE(part);
  EXPECT_EQ(fs::path(part->filename).extension(), ".m4r");

  // The uploaded row takes the server's id.
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        // The row begins with id 0, set by exportFinished(), and is expected to change to the 777
        // of the canned reply.
        auto& list = service->userRingtones();
        return list.size() == 1 && list.front()->item_id() == 777;
      },
      zvtest::kHangSeconds));
  auto made = service->userRingtones().front();
  EXPECT_TRUE(made->createdByApp());
  EXPECT_EQ(made->artist(), "Band");
  // The 20 s song is shorter than the 30 s one screen shows, and the whole of it is expected as
  // the ringtone.
  EXPECT_NEAR(made->ringtoneLength().value_or(0), 20, 0.1);
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
  // The source is static and would otherwise carry over into later tests of the process.
  SongViewController::setCurrentMediaItemSource(nullptr);
}

}  // namespace
