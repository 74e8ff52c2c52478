#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ads/core/VVAdPlacement.h"
#include "ads/core/server/VVAdProvider.h"
#include "ads/display/adapters/VVDisplayAdAdapter.h"
#include "ads/display/controllers/VVDisplayAdController.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/ImageCodec.h"
#include "testing/LoopbackServer.h"

namespace adstest {

// A 4 x 4 PNG picture, held back until the server releases held replies when asked.
inline zvtest::Reply pngImageReply(bool hold) {
  zvtest::Reply reply;
  reply.body = std::string(platform::graphics::ImageCodec::encodePNG(
                               platform::graphics::Bitmap(4, 4, {200, 40, 40, 255}))
                               .value()
                               .view());
  reply.contentType = "image/png";
  reply.hold = hold;
  return reply;
}

// A provider that records each request and answers only when the test says so.
class ScriptedAdProvider : public VVAdProvider {
 public:
  explicit ScriptedAdProvider(std::weak_ptr<VVAdProviderDelegate> delegate) {
    setDelegate(std::move(delegate));
  }
  void getAdWithEnvironmentData(const std::shared_ptr<VVAdEnvironmentData>& environment) override {
    ++requests;
    retryForPodPosition = environment && environment->retryForPodPosition();
  }
  void answer(const std::shared_ptr<VVAdProviderResponseAds>& response) {
    if (auto d = delegate()) d->onAdRequestSuccess(response);
  }
  void fail(const platform::Error& error) {
    if (auto d = delegate()) d->onAdRequestError(error);
  }

  int requests = 0;
  bool retryForPodPosition = false;
};

// Every provider the controller makes from now on is scripted and added to `providers`, which
// must outlive the controller's loads.
inline void scriptProviders(VVDisplayAdController& controller,
                            std::vector<std::shared_ptr<ScriptedAdProvider>>& providers) {
  controller.setAdProviderFactory([&providers](std::weak_ptr<VVAdProviderDelegate> delegate) {
    auto provider = std::make_shared<ScriptedAdProvider>(std::move(delegate));
    providers.push_back(provider);
    return provider;
  });
}

// A response of one placement with the candidates (adapter id, data) and the definition.
inline std::shared_ptr<VVAdProviderResponseAds> adsResponse(
    const std::vector<std::pair<std::string, platform::Value>>& candidates,
    std::shared_ptr<VVAdPlacementDefinition> definition =
        std::make_shared<VVAdPlacementDefinition>()) {
  std::vector<std::shared_ptr<VVAdCandidate>> list;
  for (const auto& [id, data] : candidates)
    list.push_back(std::make_shared<VVAdCandidate>(id, data));
  return std::make_shared<VVAdProviderResponseAds>(
      std::make_shared<VVAdPlacement>(0, "", std::move(definition), std::move(list)));
}

// An adapter driven by its candidate's data: {"mode": "load"} loads inside its load call,
// {"mode": "native"} loads the data as a native ad, {"mode": "fail"} fails there, anything else
// waits for the test; {"view": true} gives it a
// 320 x 50 ad view. Every adapter made is kept in `made`, in order, with the size it was asked
// to load.
class TestAdAdapter : public VVDisplayAdAdapter {
 public:
  void loadAdData(const platform::Value& data, VVAdSize size, std::int32_t /*orientation*/,
                  const std::optional<std::string>& /*placementID*/,
                  std::int32_t /*minViewability*/) override {
    loadedSize = size;
    if (data["view"].boolOr(false)) {
      setAdView(std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, 50}));
    }
    const std::string mode = data["mode"].stringOr("");
    if (mode == "native") setNativeAdData(VVNativeAdDataModel::initWithMetadata(data));
    if (mode == "load" || mode == "native") succeed();
    if (mode == "fail") fail();
  }
  void startAd() override { ++starts; }
  bool startAdFromRootViewController(
      const std::shared_ptr<platform::ui::ViewController>& /*controller*/) override {
    ++starts;
    return showable;
  }
  void onImpressionWithExtraData(const platform::Value& /*extraData*/,
                                 const VVAdPostData& /*postData*/) override {
    ++impressions;
  }
  void succeed() {
    if (auto d = delegate()) d->adapterDidLoad(*this);
  }
  void fail(std::int64_t code = 2001) {
    if (auto d = delegate()) d->adapterDidFailWithError(*this, platform::Error("test", code));
  }

  VVAdSize loadedSize;
  int starts = 0;
  int impressions = 0;
  bool showable = true;

  static std::vector<std::shared_ptr<TestAdAdapter>>& made() {
    static std::vector<std::shared_ptr<TestAdAdapter>> adapters;
    return adapters;
  }
  // Registers "VVTest{Banner,Interstitial,Native}AdAdapter" (adapter id "Test").
  static void registerClasses() {
    for (const char* name :
         {"VVTestBannerAdAdapter", "VVTestInterstitialAdAdapter", "VVTestNativeAdAdapter"}) {
      platform::ClassRegistry::shared().add<VVDisplayAdAdapter>(name, [] {
        auto adapter = std::make_shared<TestAdAdapter>();
        made().push_back(adapter);
        return adapter;
      });
    }
  }
};

}  // namespace adstest
