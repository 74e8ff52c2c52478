/*
 * Tests the ad endpoints end to end: the fixture starts a DevServer on a data directory under a
 * temporary home, and the tests send it HTTP requests over loopback and check the JSON, the HTML
 * and the database rows that result. URLs found in a reply are cut down to their paths and fetched
 * from the same server, which shows that the ads point at routes that exist. Stored reports are
 * read through a database handle of the test's own, not through the server.
 */
#include "tools/devserver/AdRoutes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "testing/FakeClockScope.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/HtmlAdCreative.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {
namespace {

using platform::Value;

// Each test gets a fresh fixture, so reports stored by one test do not show up in the row counts
// of another.
class AdRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DevServerOptions options;
    options.dataDirectory = home_.path() + "/devserver";
    server_ = std::make_unique<DevServer>(options);
    // The port is taken from the result of start, since 0 leaves the choice to the system; the
    // origin and the client are both built from it.
    auto port = server_->start(0);
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on client_ and
    // origin_ being set.
    ASSERT_TRUE(port.ok()) << port.error().toString();
    origin_ = "http://127.0.0.1:" + std::to_string(*port);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }
  // The result is empty when no response arrived, so tests assert it before they read the status
  // or the body.
  httplib::Result ask(const httplib::Params& params) {
    return client_->Post("/network_ads_common/", params);
  }
  // The path of one of the server's own URLs, which must be on its loopback origin.
  std::string pathOf(const std::string& url) {
    EXPECT_TRUE(url.starts_with(origin_ + "/")) << url;
    return url.starts_with(origin_) ? url.substr(origin_.size()) : url;
  }
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> texts;
    auto db = SqliteDatabase::open(home_.path() + "/devserver/devserver.sqlite");
    // A failed open is turned into a failed query result, so one check below reports both kinds of
    // error.
    auto result = db ? (*db)->query(sql) : platform::Result<std::vector<SqlRow>>(db.error());
    if (!result) ADD_FAILURE() << result.error().toString();
    // Takes the first column of each row as text, so a query for several values has to join them
    // itself. After an error the loop runs over an empty vector, and the test goes on with no
    // rows.
    for (const auto& row : result ? *result : std::vector<SqlRow>{}) texts.push_back(row.text(0));
    return texts;
  }

  // Members are destroyed in reverse order, so the client goes first, then the server, and the
  // temporary home that holds the server's files goes last. Moving home_ below server_ would take
  // the directory away from a running server.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string origin_;
};

// Walks the decision order of the placement route with one table of requests.
TEST_F(AdRoutesTest, PlacementsAnswerByTemplateAndSize) {
  struct Case {
    httplib::Params params;
    std::int64_t code;
    const char* definitionType;
    std::size_t ads;
  };
  // The third case asks for three native ads and the fourth leaves the count out, which means one.
  // "nofill" comes with a valid template to show that the placement id decides before the template
  // does. Template 200 matches no rule and gets an empty list.
  const std::vector<Case> cases = {
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "4"}, {"WIDTH", "320"}, {"HEIGHT", "50"}},
       0,
       "banner",
       1},
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "102"}, {"WIDTH", "0"}, {"HEIGHT", "0"}},
       0,
       "interstitial",
       1},
      {{{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"}, {"NUM_ADS_REQUESTED", "3"}},
       0,
       "native",
       3},
      {{{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"}}, 0, "native", 1},
      {{{"PLACEMENT_ID", "nofill"}, {"TEMPLATE_ID", "4"}}, 1, "banner", 1},
      {{{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", "200"}}, 1, "banner", 0},
  };
  for (const auto& c : cases) {
    auto reply = ask(c.params);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // The fallbacks given to stringOr and intOr differ from the expected values, so a field
    // missing from the reply fails the test instead of passing by chance.
    auto root = platform::JSON::parse(reply->body).value();
    EXPECT_EQ(root["type"].stringOr(""), "ads");
    EXPECT_EQ(root["code"].intOr(-1), c.code);
    const Value& placement = root["placements"][0];
    EXPECT_EQ(placement["definition"]["type"].stringOr(""), c.definitionType);
    EXPECT_EQ(placement["ads"].size(), c.ads);
  }
}

TEST_F(AdRoutesTest, NativeAdsAreCompleteAndTheirPicturesAndReportsAreServed) {
  // Two ads are requested so that the numbering is covered too: their images are "ringtone-1" and
  // "ringtone-2", and both must be served.
  auto reply =
      ask({{"PLACEMENT_ID", "p"}, {"WIDTH", "-1"}, {"HEIGHT", "-1"}, {"NUM_ADS_REQUESTED", "2"}});
  ASSERT_TRUE(reply);
  auto root = platform::JSON::parse(reply->body).value();
  for (const auto& ad : *root["placements"][0]["ads"].asList()) {
    const Value& data = ad["data"];
    EXPECT_EQ(ad["adapter"].stringOr(""), "AN");
    EXPECT_FALSE(data["title"].stringOr("").empty());
    EXPECT_FALSE(data["call_to_action"].stringOr("").empty());
    for (const char* picture : {"icon", "image"}) {
      std::string url = data[picture]["url"].stringOr("");
      // The client already knows host and port, so only the path is passed on.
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

TEST_F(AdRoutesTest, HtmlAdsArePagesThatLinkToTheLandingPageAndReportThroughTheirScripts) {
  // Template 4 is the banner and 101 the lowest interstitial id; both go through the same checks,
  // apart from the close link at the end.
  for (const char* templateId : {"4", "101"}) {
    SCOPED_TRACE(templateId);
    const bool interstitial = std::string(templateId) == "101";
    auto reply = ask({{"PLACEMENT_ID", "p"}, {"TEMPLATE_ID", templateId}});
    ASSERT_TRUE(reply);
    // Held by value, not by reference, because the parsed tree is a temporary that is gone at the
    // end of the statement.
    const Value data =
        platform::JSON::parse(reply->body).value()["placements"][0]["ads"][0]["data"];
    const std::string markup = data["markup"].stringOr("");
    // The request id is "dev-" plus the placement id, here "dev-p", and it must arrive as a quoted
    // script string.
    EXPECT_EQ(data["activation_command"].stringOr(""), "vavezaziAd.activate(\"dev-p\");");
    EXPECT_NE(markup.find("var vavezaziAd = "), std::string::npos);
    EXPECT_NE(markup.find("sendImpression: function"), std::string::npos);

    // The picture is served.
    std::smatch picture;
    // The raw string needs its own delimiter, since the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    ASSERT_TRUE(std::regex_search(markup, picture, std::regex(R"re(<img src="([^"]+)")re")));
    auto image = client_->Get(pathOf(picture[1]));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");

    // The whole page is one link that opens the landing page and names the click report.
    std::smatch open;
    ASSERT_TRUE(std::regex_search(
        markup, open,
        std::regex(R"re(<body[^>]*><a class="ad" href="vvad://open_link\?([^"]+)")re")));
    // Inside an HTML attribute each & is written as &amp;. Without undoing this, the argument
    // after the first would be parsed under a name starting with "amp;" and the counts below would
    // fail.
    const std::string query = std::regex_replace(open[1].str(), std::regex("&amp;"), "&");
    httplib::Params arguments;
    httplib::detail::parse_query_text(query, arguments);
    ASSERT_EQ(arguments.count("link"), 1u) << query;
    // The parsed arguments are already percent-decoded, so the link is a full URL again and pathOf
    // can check its origin.
    auto landing = client_->Get(pathOf(arguments.find("link")->second));
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->status, 200);
    EXPECT_NE(landing->body.find("<h1>"), std::string::npos);
    ASSERT_EQ(arguments.count("native_click_report_url"), 1u) << query;
    EXPECT_EQ(client_->Get(pathOf(arguments.find("native_click_report_url")->second))->status, 200);

    // Compares two truth values, so the test fails both when an interstitial lacks the close link
    // and when a banner has one.
    EXPECT_EQ(markup.find("href=\"vvad://close\"") != std::string::npos, interstitial);
  }
}

TEST_F(AdRoutesTest, ScriptTextFromTheRequestCannotLeaveItsString) {
  // The samples cover quotes with a trailing backslash, closing and opening script tags, an HTML
  // comment start, line breaks including U+2028, and a letter outside ASCII.
  for (const std::string text : {"dev-p", "say \"hi\"\\", "</script><script>alert(1)</script>",
                                 "a&b<!--c", "two\nlines\u2028", "caf\u00e9"}) {
    const std::string quoted = HtmlAdCreative::scriptString(text);
    // Two conditions hold together: the quoted text has none of the characters that could end the
    // script or the line, and parsing it as JSON gives the original back, so escaping loses
    // nothing.
    EXPECT_EQ(quoted.find_first_of("<>&\n"), std::string::npos) << quoted;
    EXPECT_EQ(platform::JSON::parse(quoted).value().stringOr("-"), text);
  }
  auto reply = ask({{"PLACEMENT_ID", "</script><img src=x>"}, {"TEMPLATE_ID", "4"}});
  ASSERT_TRUE(reply);
  const Value data = platform::JSON::parse(reply->body).value()["placements"][0]["ads"][0]["data"];
  const std::string markup = data["markup"].stringOr("");
  // The first and the last closing tag are the same one, so the placement id has not added a
  // second.
  EXPECT_EQ(markup.find("</script>"), markup.rfind("</script>"));
  EXPECT_EQ(markup.find("<img src=x"), std::string::npos);
  EXPECT_EQ(data["activation_command"].stringOr("").find('<'), std::string::npos);
}

TEST_F(AdRoutesTest, ScriptReportsAreKeptWithTheAnalogInfo) {
  const std::string analog = R"({"battery":0.5,"charging":true})";
  struct Case {
    std::string path;
    int status;
  };
  // A report with an empty analog text is accepted, while one without a request id is not. The two
  // long values are one byte over their bounds, the smallest size that must be refused.
  // "Impression" with a capital letter does not fit the route pattern, so it gets 404 without
  // reaching the handler.
  const std::vector<Case> cases = {
      {"/ads/script/activate?request_id=dev-p&kind=banner&analog=" +
           httplib::detail::encode_query_param(analog),
       204},
      {"/ads/script/impression?request_id=dev-p&kind=banner&analog=", 204},
      {"/ads/script/impression?kind=banner&analog=", 400},
      {"/ads/script/impression?request_id=" +
           std::string(platform::Limits{}.devServer.adReportFieldBytes + 1, 'r'),
       400},
      {"/ads/script/impression?request_id=dev-p&analog=" +
           std::string(platform::Limits{}.devServer.adAnalogInfoBytes + 1, 'a'),
       400},
      {"/ads/script/Impression?request_id=dev-p", 404},
  };
  for (const auto& c : cases) {
    auto reply = client_->Get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, c.status) << c.path;
  }
  // Only the two accepted reports may appear, in the order they were sent; the refused ones must
  // leave no row.
  EXPECT_EQ(
      rows("SELECT event || '|' || request_id || '|' || kind || '|' || analog "
           "FROM ad_script_reports ORDER BY id"),
      (std::vector<std::string>{"activate|dev-p|banner|" + analog, "impression|dev-p|banner|"}));

  // Only the latest reports are kept, as many as the limits in force allow.
  platform::Limits limits;
  // The handler reads the current limits for each report, so the lower limit applies to the
  // running server without a restart.
  limits.devServer.scriptReports = 5;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(client_->Get("/ads/script/impression?request_id=r" + std::to_string(i))->status, 204);
  }
  // The two earlier rows have ids 1 and 2 and the new ones 3 to 7. The last insert deletes ids up
  // to 7 - 5 = 2, so five rows are left and the smallest request id is "r0".
  EXPECT_EQ(rows("SELECT count(*) || '|' || min(request_id) FROM ad_script_reports"),
            std::vector<std::string>{"5|r0"});
}

// The two failures differ in kind: "error" is a readable JSON reply of type "error", while "500"
// fails by its HTTP status.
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
