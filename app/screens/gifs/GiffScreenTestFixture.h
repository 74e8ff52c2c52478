#pragma once

// The GIF screen's surroundings for one test: the services over a loopback catalogue and GIF
// server (ringtone 42 with its audio, GIF searches and clips made from fixtures), a window with a
// navigation controller, a messenger able to take audio and video, and alerts recorded instead of
// shown.

#include <string>
#include <vector>

#include "app/api/ZVAlert.h"
#include "platform/ui/PlayerLayer.h"
#include "app/screens/gifs/ZVGiffRingtoneHeaderView.h"
#include "app/screens/gifs/ZVGiffRingtoneViewController.h"
#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/Pasteboard.h"
#include "platform/media/Player.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "testing/media/MediaFixtures.h"

namespace gifscreentest {

struct RecordingAlerts : ZVAlertPresenter {
  std::vector<ZVAlert> shown;
  void present(const ZVAlert& alert) override { shown.push_back(alert); }
};

class GiffScreenTest : public zvservicestest::ServicesTest {
 protected:
  GiffScreenTest() {
    ZVAlertPresenter::setCurrent(alerts_);
    // The messenger kit names the app to the messenger by its id.
    environment_.setBundle(
        platform::Bundle::withInfo(platform::Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"},
                                                         {"ZorvikServiceKeys", serviceKeys_},
                                                         {"VavezaziAppID", "123"}})));
    platform::Application::resetSharedApplication();
    platform::Application::sharedApplication()->setOpenableSchemes(
        {"vv-messenger-platform-20150305"});
    platform::Pasteboard::generalPasteboard()->setItems({});
    song_ = zvservicestest::songBytes(2.0);
    clip_ = zvservicestest::clipBytes();
    server_.on("GET", "/audio/42.m4a", zvtest::Reply::text(song_));
    server_.on("GET", "/api/v3/ringtones/42",
               zvtest::Reply::json(R"({"success":true,"data":)" + ringtone42JSON() + "}"));
    server_.on("POST", "/api/v3/ringtones/gif", zvtest::Reply::json(R"({"success":true})"));
    server_.on("GET", "/media/still.png", zvtest::Reply::text(png()));
    searchReply({"abc", "def", "ghi"});
    trendingReply({"tr1"});
    for (const char* id : {"abc", "def", "ghi", "tr1"})
      server_.on("GET", std::string("/media/") + id + ".mp4", zvtest::Reply::text(clip_));
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
  }
  ~GiffScreenTest() override {
    nav_->popToRootViewController(false);
    screen_.reset();
    settle();
    ZVAlertPresenter::setCurrent(nullptr);
    platform::Application::resetSharedApplication();
  }

  std::string ringtone42JSON() const {
    return R"({"id":42,"title":"Morning Comet","artist":"Copper Lane","url_m4r":")" +
           server_.url("/audio/42.m4a") + R"("})";
  }
  static std::string png() {
    auto data = zvtest::makePNG(40, 40, 0x3366cc);
    return std::string(data.view());
  }
  std::string giffsJSON(const std::vector<std::string>& ids) const {
    std::string list;
    for (const auto& id : ids) {
      list += (list.empty() ? "" : ",") + std::string(R"({"id":")") + id +
              R"(","images":{"original":{"mp4":")" + server_.url("/media/" + id + ".mp4") +
              R"("},"fixed_width":{"url":")" + server_.url("/media/still.png") + R"("}}})";
    }
    return R"({"data":[)" + list + "]}";
  }
  void searchReply(const std::vector<std::string>& ids) {
    server_.on("GET", "/v1/gifs/search", zvtest::Reply::json(giffsJSON(ids)));
  }
  void trendingReply(const std::vector<std::string>& ids) {
    server_.on("GET", "/v1/gifs/trending", zvtest::Reply::json(giffsJSON(ids)));
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }

  // A ringtone given as an object, with its audio already in the cache when `cached`.
  ZVZorvikRingtonePtr ringtone(std::int64_t id, bool cached = true) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(id);
    r->setTitle("Morning Comet");
    r->setArtist("Copper Lane");
    r->setUrlToCloudAudio(server_.url(cached ? "/audio/42.m4a" : "/audio/missing.m4a"));
    if (cached) zvtest::writeFile(*r->pathToCachedAudio(), song_);
    return r;
  }
  // Pushes a new GIF screen opened with the ringtone or the id.
  std::shared_ptr<ZVGiffRingtoneViewController> open(ZVZorvikRingtonePtr ringtone,
                                                     std::optional<std::int64_t> id = {}) {
    screen_ = std::make_shared<ZVGiffRingtoneViewController>();
    screen_->setServiceLayer(layer_);
    screen_->setCurrentRingtone(std::move(ringtone));
    screen_->setRingtoneID(id);
    nav_->pushViewController(screen_, false);
    return screen_;
  }
  // Opens with the ringtone and waits until the grid holds GIFs and the player is prepared.
  std::shared_ptr<ZVGiffRingtoneViewController> openReady(ZVZorvikRingtonePtr ringtone) {
    auto screen = open(std::move(ringtone));
    EXPECT_TRUE(waitFor([&] { return !screen->giffsArray().empty() && !screen->showSpinner(); }));
    return screen;
  }
  // Taps the GIF and waits until its video and the ringtone play.
  void tapGiff(int row) {
    screen_->collectionView()->tapItem({0, row});
    EXPECT_TRUE(waitFor([&] {
      return screen_->giffPlayer()->rate() == 1.0f &&
             layer_->ringtoneEntityService()->isPlayerPlaying();
    }));
  }
  std::string pasteboardType() const {
    auto types = platform::Pasteboard::generalPasteboard()->pasteboardTypes();
    return types.empty() ? "" : types.front();
  }

  std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
  std::shared_ptr<platform::ui::Window> window_ = std::make_shared<platform::ui::Window>();
  std::shared_ptr<platform::ui::NavigationController> nav_ =
      std::make_shared<platform::ui::NavigationController>(
          std::make_shared<platform::ui::ViewController>());
  std::shared_ptr<ZVGiffRingtoneViewController> screen_;
  std::string song_;
  std::string clip_;
};

}  // namespace gifscreentest
