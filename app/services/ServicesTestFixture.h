#pragma once

// Shared set-up of the service tests: a temporary home with the app's store, a loopback
// catalogue server, a fake clock, a stored device credential and a fresh service layer.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/api/ARUserInfo.h"
#include "app/api/ApiTestFixture.h"
#include "app/api/ZVAuthService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVServiceNeighbours.h"
#include "app/store/ZVStoreModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/home/Sandbox.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/OAuthCredential.h"
#include "platform/store/Stack.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/media/MediaFixtures.h"

namespace zvservicestest {

// A network link whose state never changes.
class FixedLink : public platform::net::NetworkLinkMonitor {
 public:
  explicit FixedLink(platform::net::NetworkStatus status) : status_(status) {}
  platform::net::NetworkStatus linkStatus() const override { return status_; }

 private:
  platform::net::NetworkStatus status_;
};

struct RecordingNeighbours : ZVServiceNeighbours {
  void addEmail(const std::optional<std::string>& email) override { emails.push_back(email); }
  void setDeviceToken(const std::optional<std::string>& token) override { tokens.push_back(token); }
  void trackUploadingRingtoneFailWithReason(const std::optional<std::string>& reason) override {
    reasons.push_back(reason.value_or(""));
  }
  void shareAudio(const platform::Data& audio, const std::string& metaData) override {
    shared.push_back(metaData);
  }
  std::vector<std::optional<std::string>> emails, tokens;
  std::vector<std::string> reasons, shared;
};

// The bytes of a short song (AAC in MPEG-4) or of a short H.264 clip, made in the sandbox's tmp:
// downloaded ringtones and GIF videos are kept only when they are such media.
inline std::string songBytes(double seconds = 1.0) {
  const std::string path = platform::Sandbox::tmp() + "/fixture-song.m4a";
  zvtest::AudioFixture spec;
  spec.seconds = seconds;
  zvtest::makeAudioFile(path, spec);
  std::string bytes = zvtest::readFile(path);
  std::filesystem::remove(path);
  return bytes;
}
inline std::string clipBytes() {
  const std::string path = platform::Sandbox::tmp() + "/fixture-clip.mp4";
  zvtest::makeVideoClip(path, {});
  std::string bytes = zvtest::readFile(path);
  std::filesystem::remove(path);
  return bytes;
}

// {"id":..,"title":..,"artist":..,"url_m4r":..}
inline std::string ringtoneJSON(std::int64_t id, const std::string& url = "") {
  return "{\"id\":" + std::to_string(id) + ",\"title\":\"Song " + std::to_string(id) +
         "\",\"artist\":\"Band\",\"url_m4r\":\"" + url + "\",\"url_short\":\"https://s.example/" +
         std::to_string(id) + "\"}";
}

// A successful version-3 reply with the items under "data.items".
inline std::string itemsReply(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) joined += (joined.empty() ? "" : ",") + item;
  return R"({"success":true,"code":200,"data":{"items":[)" + joined + "]}}";
}

class ServicesTest : public zvapitest::ApiTest {
 protected:
  ServicesTest() {
    ZVServiceNeighbours::setCurrent(neighbours_);
    auto opened = ZVStoreModel::setupAutoMigratingCoreDataStack(platform::Sandbox::library() + "/" +
                                                                ZVStoreModel::kStoreFileName);
    EXPECT_FALSE(opened) << opened->toString();
    ARUserInfo info;
    info.setCredential(platform::net::OAuthCredential("T-device", "bearer"), origin());
    info.setAuthorized(ARUserInfo::kDevice);
    layer_ = ZVServiceLayer::create();
  }
  ~ServicesTest() override {
    // Store work still on its way finishes before the caches go.
    settle();
    layer_.reset();
    platform::RunLoop::main().drain();
    ZVStoreModel::cleanUp();
    ZVServiceNeighbours::setCurrent(nullptr);
  }

  // Lets the work the test started run out: reads on the global queue, writes on the store's
  // queue and what they answer on the main queue, until none of them has anything left.
  // Requests already handed to the network are not waited for.
  static void settle() {
    auto root = platform::store::Stack::defaultStack().rootSavingContext();
    for (int round = 0; round < 1000; ++round) {
      EXPECT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
      if (root) root->performAndWait([] {});
      EXPECT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
      if (platform::RunLoop::main().pendingTaskCount() == 0) return;
      platform::RunLoop::main().drain();
    }
    ADD_FAILURE() << "the work of the test does not run out";
  }

  zvtest::FakeClockScope clock_;
  std::shared_ptr<RecordingNeighbours> neighbours_ = std::make_shared<RecordingNeighbours>();
  std::shared_ptr<ZVServiceLayer> layer_;
};

}  // namespace zvservicestest
