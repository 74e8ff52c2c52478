#pragma once

// Native ads filled with chosen texts for the template tests, a loopback server with their
// pictures, and a key window whose root controller the templates register their ads with.
#include <memory>
#include <optional>
#include <string>

#include "ads/display/public/VVNativeAd.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/LoopbackServer.h"
#include "testing/media/MediaFixtures.h"

namespace nativeadtest {

struct AdFields {
  std::optional<std::string> title = "Ringtones of the week";
  std::optional<std::string> subtitle = "Zorvik Sounds";
  std::optional<std::string> body = "Fresh sounds for your phone, picked every week.";
  std::optional<std::string> callToAction = "Install";
  std::optional<std::string> socialContext = std::nullopt;
  double rating = 0;  // none
  bool icon = true;
  bool cover = true;
  // Where "/icon.png" and "/cover.png" are asked for; by default a port nobody answers.
  std::string picturesAt = "http://127.0.0.1:9";
  bool fullyClickable = false;
  bool valid = true;       // passes the validity check without a load
  bool adChoices = false;  // an AdChoices icon and link (the badge is "Sponsored" without)
  VVNativeAd::ClickHandler onClick = nullptr;
};

inline std::shared_ptr<VVNativeAd> nativeAd(const AdFields& f = {}) {
  using platform::Value;
  Value::Map data{{"fully_clickable", Value(f.fullyClickable)}};
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) data.set(key, Value(*value));
  };
  text("title", f.title);
  text("subtitle", f.subtitle);
  text("body", f.body);
  text("call_to_action", f.callToAction);
  text("social_context", f.socialContext);
  if (f.rating > 0) data.set("star_rating", Value::map({{"value", f.rating}, {"scale", 5}}));
  if (f.icon) data.set("icon", Value::map({{"url", f.picturesAt + "/icon.png"}}));
  if (f.cover) data.set("image", Value::map({{"url", f.picturesAt + "/cover.png"}}));
  if (f.adChoices) {
    data.set("ad_choices_icon", Value::map({{"url", f.picturesAt + "/adchoices.png"}}));
    data.set("ad_choices_link_url", Value("https://example.com/adchoices"));
  }
  auto ad = std::make_shared<VVNativeAd>();
  ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(Value(std::move(data))), 1,
                            nullptr, f.onClick, nullptr, nullptr);
  ad->setBypassValidation(f.valid);
  return ad;
}

// Serves an orange 120-pixel icon and a blue 640 x 400 cover (AdFields::picturesAt = url()).
struct AdPictures {
  AdPictures() {
    serve("/icon.png", zvtest::makePNG(120, 120, 0xf08c28));
    serve("/cover.png", zvtest::makePNG(640, 400, 0x2864c8));
  }
  std::string url() const { return server.baseURL(); }

  zvtest::LoopbackServer server;

 private:
  void serve(const std::string& path, const platform::Data& png) {
    zvtest::Reply reply;
    reply.body = png.toString();
    reply.contentType = "image/png";
    server.on("GET", path, reply);
  }
};

// A visible key window with a root controller, whose view hosts the views under test.
struct KeyWindow {
  explicit KeyWindow(platform::ui::Rect frame)
      : window(std::make_shared<platform::ui::Window>(frame)) {
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }

  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<platform::ui::ViewController> controller =
      std::make_shared<platform::ui::ViewController>();
};

}  // namespace nativeadtest
