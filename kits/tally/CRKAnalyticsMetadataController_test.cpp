/*
 * Tests three parts of the kit: the metadata map with its advertising and modified-device checks,
 * the tracking of view controllers, and the upload of log files. The metadata tests set device
 * facts on a shared object and compare the resulting map, so their fixture resets that shared
 * state around each test. The tracking test writes callbacks and hooks to one journal and compares
 * their full order. The upload test posts to a loopback server and waits on a semaphore, because
 * the result arrives through a completion.
 */
#include "kits/tally/CRKAnalyticsMetadataController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsNetworkingClient.h"
#include "kits/tally/CRKAnalyticsViewControllerTrackingController.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/net/URLSessionClasses.h"
#include "platform/ui/ViewController.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

// Device facts and the kit core are shared by the whole process, so a machine name or an
// advertising provider set by one test would otherwise reach the next.
class CRKAnalyticsMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override { Dazudi::resetForTesting(); }
  void TearDown() override {
    platform::DeviceFacts::shared().reset();
    Dazudi::resetForTesting();
  }
  zvtest::TempHome home_;
};

TEST_F(CRKAnalyticsMetadataTest, KeysComeInOrderFromTheDeviceAndTheKitCore) {
  auto& device = platform::DeviceFacts::shared();
  device.setMachine("iPhone6,1");
  device.setSystemBuild("13G36");
  device.setLocaleIdentifier("de_CH");
  auto metadata = CRKAnalyticsMetadataController::make(1700000000999, "2:tester");
  ASSERT_TRUE(metadata);
  const std::vector<std::string> order = {
      "generator", "links_ad_support", "advertising_tracking_enabled", "advertising_id", "api_key",
      "session_id", "started_at", "vendor_id", "install_id", "beta_tester_token", "model",
      "machine", "locale", "os_build", "os_version", "platform", "platform_code", "cores",
      "jailbroken", "bundle_id", "bundle_version", "bundle_short_version", "instance_id"};
  // Keeps just the keys the map has, in the listed order. The comparison thus fails on a wrong
  // order or an unlisted key, while a listed key that is left out, such as "advertising_id" here,
  // passes.
  std::vector<std::string> expected;
  for (const auto& key : order)
    if (metadata->metadata().contains(key)) expected.push_back(key);
  EXPECT_EQ(metadata->metadata().keys(), expected);
  Value map(metadata->metadata());
  EXPECT_EQ(map["generator"], Value("Tally iOS SDK/0.9.1"));
  EXPECT_EQ(map["started_at"], Value(1700000000));  // the milliseconds are dropped
  EXPECT_EQ(map["beta_tester_token"], Value("tester"));
  EXPECT_EQ(map["model"], Value("iPhone6,1"));
  EXPECT_EQ(map["machine"], Value("iPhone6,1"));
  EXPECT_EQ(map["os_build"], Value("13G36"));
  EXPECT_EQ(map["locale"], Value("de_CH"));
  EXPECT_EQ(map["session_id"], Value(Dazudi::sharedSDK()->executionIdentifier()));
  // The map is built with the default root, so this looks at the real file system of the machine
  // running the test.
  EXPECT_EQ(map["jailbroken"], Value(false));
  // No advertising provider is installed in this test, so both flags are false and the identifier
  // has no key at all.
  EXPECT_EQ(map["links_ad_support"], Value(false));
  EXPECT_EQ(map["advertising_tracking_enabled"], Value(false));
  EXPECT_FALSE(metadata->metadata().contains("advertising_id"));
  // Parsing the stored JSON must give back the same map, which ties the two forms together.
  EXPECT_EQ(*platform::JSON::parse(metadata->metadataJSONData()), map);

  struct Token {
    std::optional<std::string> token;
    std::optional<std::string> unwrapped;
  };
  // Covers a good token, a wrong prefix, a second colon, no colon and no token at all.
  const Token tokens[] = {{"2:x", "x"},         {"1:x", std::nullopt}, {"2:x:y", std::nullopt},
                          {"x", std::nullopt},  {std::nullopt, std::nullopt}};
  for (const Token& t : tokens)
    EXPECT_EQ(CRKAnalyticsMetadataController::unwrapBetaToken(t.token), t.unwrapped);
}

TEST_F(CRKAnalyticsMetadataTest, AdvertisingIdentifierNeedsAProviderAnAnswerAndReporting) {
  auto& device = platform::DeviceFacts::shared();
  // A provider that answers none counts as linked, yet tracking stays off.
  device.setAdvertisingProvider([] { return std::optional<std::string>(); });
  EXPECT_TRUE(CRKAnalyticsMetadataController::advertisingSupportFrameworkLinked());
  EXPECT_FALSE(CRKAnalyticsMetadataController::trackingForAdvertisingEnabled());
  device.setAdvertisingProvider([] { return std::optional<std::string>("AD-ID"); });
  EXPECT_TRUE(CRKAnalyticsMetadataController::trackingForAdvertisingEnabled());
  // The identifier goes out only while the app reports device identifiers.
  auto reported = CRKAnalyticsMetadataController::identifierForAdvertising();
  auto metadata = CRKAnalyticsMetadataController::make(0, std::nullopt);
  // Compared with what identifierForAdvertising returned rather than with "AD-ID", so the test
  // holds whether or not reporting of device identifiers is on. The core and the map must agree in
  // both cases.
  EXPECT_EQ(Dazudi::sharedSDK()->advertisingToken(), reported);
  EXPECT_EQ(metadata->metadata().contains("advertising_id"), reported.has_value());
}

TEST_F(CRKAnalyticsMetadataTest, EachModifiedDevicePathMarksTheDevice) {
  namespace fs = std::filesystem;
  // A private root below the temporary home lets the test create the marker files without touching
  // the machine's own directories.
  std::string root = home_.path() + "/device";
  const char* paths[] = {"/var/lib/zorvik-device/unlocked", "/usr/libexec/zorvik-device/shell",
                         "/etc/zorvik-device/tweaks"};
  // Without any marker file the answer must be false; otherwise the checks in the loop would prove
  // nothing.
  EXPECT_FALSE(CRKAnalyticsMetadataController::hostJailbroken(root));
  for (const char* path : paths) {
    fs::create_directories(fs::path(root + path).parent_path());
    // An empty file is enough, since only existence counts. The temporary stream closes at the end
    // of the statement, before the check runs.
    std::ofstream(root + path) << "";
    EXPECT_TRUE(CRKAnalyticsMetadataController::hostJailbroken(root)) << path;
    // Clearing the root each time leaves one path present per round, so each path is shown to be
    // sufficient alone.
    fs::remove_all(root);
  }
}

// A controller whose own callbacks write to the journal the hooks write to as well.
std::vector<std::string> gJournal;

// Journals under className(), so a derived class shows up under its own name without overriding
// anything.
class JournalController : public platform::ui::ViewController {
 public:
  void viewDidAppear(bool) override { gJournal.push_back(className() + ".didAppear"); }
  void viewDidDisappear(bool) override { gJournal.push_back(className() + ".didDisappear"); }
};
// Adds no behaviour; it is a separate type that can be excluded by its typeid while its base class
// stays tracked.
class HiddenController : public JournalController {};

// Its entries start with "tracked", which sets them apart from the controllers' own callbacks in
// the shared journal.
class Recorder : public CRKAnalyticsViewControllerTrackingDelegate {
 public:
  void didDetectAppearanceOfViewController(CRKAnalyticsViewControllerTrackingController&,
                                           platform::ui::ViewController& vc) override {
    gJournal.push_back("tracked " + vc.className() + " appeared");
  }
  void didDetectDisappearanceOfViewController(CRKAnalyticsViewControllerTrackingController&,
                                              platform::ui::ViewController& vc) override {
    gJournal.push_back("tracked " + vc.className() + " disappeared");
  }
};

// Each begin and end pair completes one transition, first to visible and then to hidden, both
// without animation.
void appearAndDisappear(platform::ui::ViewController& vc) {
  vc.beginAppearanceTransition(true, false);
  vc.endAppearanceTransition();
  vc.beginAppearanceTransition(false, false);
  vc.endAppearanceTransition();
}

TEST(CRKAnalyticsViewControllerTrackingTest, HooksRunAfterTheControllerAndEarlierHooks) {
  gJournal.clear();
  auto tracker = CRKAnalyticsViewControllerTrackingController::sharedInstance();
  auto recorder = std::make_shared<Recorder>();
  tracker->setDelegate(recorder);
  tracker->cleanUpUIViewControllerSwizzle();  // not tracking: nothing to undo
  // Added before tracking starts, so its entry must come ahead of the tracked one. It writes on
  // DidAppear alone, hence one "earlier hook" per round and none after a disappearance.
  int earlier = platform::ui::ViewController::addAppearanceHook(
      [](platform::ui::ViewController&, platform::ui::AppearanceEvent event, bool) {
        if (event == platform::ui::AppearanceEvent::DidAppear) gJournal.push_back("earlier hook");
      });
  tracker->startTracking();
  // The second start must not install the hooks twice: the journal expects a single tracked entry
  // per event.
  tracker->startTracking();
  tracker->addBlackListViewControllerClass(typeid(HiddenController));
  auto shown = std::make_shared<JournalController>();
  auto hidden = std::make_shared<HiddenController>();
  appearAndDisappear(*shown);
  appearAndDisappear(*hidden);
  tracker->cleanUpUIViewControllerSwizzle();
  // After the clean-up the controller's callbacks and the earlier hook still run, but no tracked
  // entry may follow.
  appearAndDisappear(*shown);
  // Hooks are registered on the class, not on one controller, so this one would otherwise keep
  // writing to the journal in later tests.
  platform::ui::ViewController::removeAppearanceHook(earlier);
  // Three rounds in order: the shown controller with tracked entries, the excluded one without
  // them, and the shown one again after the clean-up.
  EXPECT_EQ(gJournal, (std::vector<std::string>{
                          "JournalController.didAppear", "earlier hook",
                          "tracked JournalController appeared", "JournalController.didDisappear",
                          "tracked JournalController disappeared", "HiddenController.didAppear",
                          "earlier hook", "HiddenController.didDisappear",
                          "JournalController.didAppear", "earlier hook",
                          "JournalController.didDisappear"}));
  CRKAnalyticsViewControllerTrackingController::disposeSharedInstance();
}

// Uploads through the client; answers the error the completion got.
platform::OptionalError upload(CRKAnalyticsNetworkingClient& client,
                               const std::vector<std::string>& files, const std::string& url) {
  // The semaphore and the result are shared with the completion by value, so a completion that
  // comes after the wait has given up still writes to live objects.
  auto done = std::make_shared<platform::DispatchSemaphore>();
  auto outcome = std::make_shared<platform::OptionalError>();
  client.transmitLogFilesAtURLs(files, *platform::URL::fromString(url), "api-key",
                                [done, outcome](platform::OptionalError error) {
                                  *outcome = error;
                                  // Signalled after the result is stored, so the waiting thread
                                  // reads a finished value.
                                  done->signal();
                                });
  // A wait that runs out marks the test as failed and goes on; the ASSERT macros cannot be used in
  // a function that returns a value.
  EXPECT_TRUE(done->wait(10));
  return *outcome;
}

TEST(CRKAnalyticsNetworkingClientTest, PostsOnePartPerFileWithTheKitsHeaders) {
  zvtest::TempHome home;
  platform::net::registerURLSessionClasses();
  platform::EnvironmentScope environment;
  environment.setVariables({{"TallyDeveloperToken", "tally-token-from-environment"}});
  // Capturing starts before the first upload, so the later check that the developer token stays
  // out of the log covers all requests.
  zvtest::LogCapture log;
  zvtest::LoopbackServer server;
  server.on("POST", "/events", zvtest::Reply::json("{}"));
  server.on("POST", "/refused", zvtest::Reply::text("no", 400));
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(home.path() + "/" + std::to_string(i) + ".log.zip");
    // The content is plain text despite the name: the client must send the bytes as they are, and
    // the server's parts are compared with them.
    std::ofstream(files.back()) << "zip " << i;
  }
  auto client = CRKAnalyticsNetworkingClient::make();
  EXPECT_FALSE(upload(*client, files, server.url("/events")));
  auto request = server.lastRequest();
  EXPECT_EQ(request.method, "POST");
  ASSERT_EQ(request.parts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Both the part name and the filename are the last path component, without the directory:
    // "0.log.zip" for the first file.
    std::string name = std::to_string(i) + ".log.zip";
    EXPECT_EQ(request.parts[i].name, name);
    EXPECT_EQ(request.parts[i].filename, name);
    EXPECT_EQ(request.parts[i].contentType, "application/vnd.vovudivirez.ios.events");
    EXPECT_EQ(request.parts[i].content, "zip " + std::to_string(i));
  }
  const std::pair<const char*, const char*> headers[] = {
      {"User-Agent", "Tally iOS SDK/0.9.1"},
      {"X-VOVUDIVIREZ-DEVELOPER-TOKEN", "tally-token-from-environment"},
      {"X-VOVUDIVIREZ-API-CLIENT-TYPE", "Tally iOS SDK"},
      {"X-VOVUDIVIREZ-API-CLIENT-VERSION", "2"},
      {"X-VOVUDIVIREZ-API-CLIENT-DISPLAY-VERSION", "0.9.1"},
      {"X-VOVUDIVIREZ-API-CLIENT-BUILD-VERSION", "2"},
      {"X-VOVUDIVIREZ-API-KEY", "api-key"}};
  for (const auto& [name, value] : headers) EXPECT_EQ(request.header(name), value) << name;
  EXPECT_FALSE(log.contains("tally-token-from-environment"));

  EXPECT_FALSE(upload(*client, {}, server.url("/events")));  // an empty list still posts
  EXPECT_TRUE(server.lastRequest().parts.empty());
  // Status 400 must reach the completion as an error, here with code -5.
  auto refused = upload(*client, files, server.url("/refused"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -5);
  // One request each for the three files, the empty list and the refused upload, so a refusal is
  // not sent again.
  EXPECT_EQ(server.requestCount(), 3u);

  // With no variables set, the developer token header falls back to a fixed text. The request is
  // only built here, not sent.
  platform::EnvironmentScope bare;
  bare.setVariables({});
  EXPECT_EQ(CRKAnalyticsNetworkingClient::requestForLogFilesAtURLs({}, *platform::URL::fromString(
                                                                           server.url("/events")),
                                                                   "k")
                .valueForHTTPHeaderField("X-VOVUDIVIREZ-DEVELOPER-TOKEN"),
            "KVZ_PLANNER_MARKERS");
}

}  // namespace
