#include "tools/devserver/AdRoutes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/foundation/JSON.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace devserver {
namespace {

using platform::Value;

class AdRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServerOptions options;
    options.dataDirectory = home_.path() + "/devserver";
    server_ = std::make_unique<DevServer>(options);
    auto port = server_->start(0);
    ASSERT_TRUE(port.ok()) << port.error().toString();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  httplib::Result ask(const httplib::Params& params) {
    return client_->Post("/network_ads_common/", params);
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AdRoutesTest, PlacementsAnswerByTemplateAndSize) {
  struct Case {
    httplib::Params params;
    std::int64_t code;
    const char* definitionType;
    std::size_t ads;
  };
  const std::vector<Case> cases = {
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "4"}, {"WIDTH", "320"}, {"HEIGHT", "50"}}, 0,
       "banner", 1},
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "102"}, {"WIDTH", "0"}, {"HEIGHT", "0"}}, 0,
       "interstitial", 1},
      {{{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"}, {"NUM_ADS_REQUESTED", "3"}}, 0,
       "native", 3},
      {{{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"}}, 0, "native", 1},
      {{{"PLACEMENT_ID", "nofill"}, {"TEMPLATE_ID", "4"}}, 1, "banner", 1},
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "200"}}, 1, "banner", 0},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.params);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    auto root = platform::JSON::parse(reply->body).value();
    EXPECT_EQ(root["type"].stringOr(""), "ads");
    EXPECT_EQ(root["code"].intOr(-1), c.code);
    const Value& placement = root["placements"][0];
    EXPECT_EQ(placement["definition"]["type"].stringOr(""), c.definitionType);
    EXPECT_EQ(placement["ads"].size(), c.ads);
  }
}

TEST_F(AdRoutesTest, NativeAdsAreCompleteAndTheirPicturesAndReportsAreServed) {
  auto reply = ask({{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"},
                    {"NUM_ADS_REQUESTED", "2"}});
  ASSERT_TRUE(reply);
  auto root = platform::JSON::parse(reply->body).value();
  for (const auto& ad : *root["placements"][0]["ads"].asList()) {
    const Value& data = ad["data"];
    EXPECT_EQ(ad["adapter"].stringOr(""), "AN");
    EXPECT_FALSE(data["title"].stringOr("").empty());
    EXPECT_FALSE(data["call_to_action"].stringOr("").empty());
    for (const char* picture : {"icon", "image"}) {
      std::string url = data[picture]["url"].stringOr("");
      auto path = url.substr(url.find("/media/covers/"));
      auto fetched = client_->Get(path);
      ASSERT_TRUE(fetched);
      EXPECT_EQ(fetched->status, 200) << path;
    }
    std::string report = data["impression_report_url"].stringOr("");
    EXPECT_EQ(client_->Get(report.substr(report.find("/ads/report/")))->status, 200);
    EXPECT_EQ(ad["trackers"][0]["type"].stringOr(""), "impression");
  }
}

TEST_F(AdRoutesTest, FailingPlacementsAnswerAnErrorOrAServerFailure) {
  auto error = ask({{"PLACEMENT_ID", "error"}});
  ASSERT_TRUE(error);
  auto root = platform::JSON::parse(error->body).value();
  EXPECT_EQ(root["type"].stringOr(""), "error");
  EXPECT_FALSE(root["message"].stringOr("").empty());
  EXPECT_EQ(ask({{"PLACEMENT_ID", "500"}})->status, 500);
}

}  // namespace
}  // namespace devserver
