#include "cli/ZorvikCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "ads/core/VVAdSettings.h"
#include "analytics/ANL.h"
#include "analytics/ANLCollectionSettings.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLRecordingSender_test.h"
#include "app/api/ARUserInfo.h"
#include "app/api/ZVSearchText.h"
#include "app/api/ZVServiceSettings.h"
#include "app/model/ZVParser.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/account/ZVServerChoosingViewController.h"
#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/services/ZVRingtoneSyncQueue.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "app/store/ZVStoreModel.h"
#include "app/store/ZVUploadRecords.h"
#include "app/tracking/CustomMacroHandler.h"
#include "cli/AppSession.h"
#include "cli/LocalDevServer_test.h"
#include "cli/ZorvikProcess_test.h"
#include "kits/tally/CRKAnalyticsController.h"
#include "kits/tally/Tally.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/home/HomeLock.h"
#include "platform/home/Sandbox.h"
#include "platform/net/OAuthCredential.h"
#include "platform/net/RequestedWaits.h"
#include "platform/store/JsonAdapter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "tagmanager/container/TAGConstantResource.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGServingSettings.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/HeldPort.h"
#include "testing/LimitScope.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "testing/pictures/GoldenPicture.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/SqliteDatabase.h"
#include "tools/devserver/media/MediaMaker.h"

namespace fs = std::filesystem;

namespace {

using zvtest::Reply;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Lines of a command's output.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether text meant for a terminal holds a control character (C0 but tab and line feed, DEL,
// C1 in UTF-8) that could move the cursor, recolour the screen or overwrite a line.
bool holdsControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

// Runs `act` with the store of the app home open, as the app has it (the upload records live
// there).
void inHomeStore(const std::string& appHome, const std::function<void()>& act) {
  platform::EnvironmentScope home;
  home.setHome(appHome);
  ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(
      platform::Sandbox::applicationSupport() + "/" + ZVStoreModel::kStoreFileName));
  act();
  ZVStoreModel::cleanUp();
}

// The item ids of a --json ringtone listing.
std::vector<std::int64_t> idsOf(const std::string& jsonLines) {
  std::vector<std::int64_t> ids;
  for (auto& line : linesOf(jsonLines)) {
    auto object = platform::JSON::parse(line);
    EXPECT_TRUE(object) << line;
    if (object) ids.push_back(object.value()["id"].intOr(-1));
  }
  return ids;
}

// A development server over a data folder of the test, and the app's home beside it. Commands
// run in process through runZorvik; their usage hits are caught by a recording dispatcher.
class ZorvikCommandTest : public testing::Test {
 protected:
  ZorvikCommandTest() {
    appHome_ = temp_.path() + "/home";
    data_ = temp_.path() + "/server";
    fs::create_directories(appHome_);
    startServer(0);
    ANL::setDispatcherFactory([this] {
      senders_.push_back(std::make_shared<ANLRecordingSender>());
      return senders_.back();
    });
  }
  ~ZorvikCommandTest() override { ANL::setDispatcherFactory(nullptr); }

  void startServer(int port) {
    server_ = zvtest::startDevServer(data_, port);
    serverURL_ = server_->baseURL();
  }
  // Stops the server; answers its port, for a HeldPort to keep (a port a server listens on is
  // never shared).
  int stopServer() {
    const int port = server_->port();
    server_.reset();
    return port;
  }

  Outcome run(std::vector<std::string> arguments, bool withServer = true, bool withHome = true,
              ParserCommands commands = ParserCommands::Named) {
    // A time-out of the test's own unless the command line gives one (an option is given once).
    std::vector<std::string> full;
    if (std::find(arguments.begin(), arguments.end(), "--timeout") == arguments.end())
      full = {"--timeout", "60"};
    if (withHome) full.insert(full.end(), {"--home", appHome_});
    if (withServer) {
      full.insert(full.end(),
                  {"--server", serverURL_, "--gif-server", serverURL_, "--push-server", serverURL_,
                   "--container-server", serverURL_, "--kit-server", serverURL_});
    }
    full.insert(full.end(), arguments.begin(), arguments.end());
    std::ostringstream out, err;
    environment_.out = &out;
    environment_.err = &err;
    Outcome outcome;
    outcome.status = runZorvik(full, environment_, commands);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  // A generated song of the given length in the test folder.
  std::string makeSong(const std::string& name, double seconds) {
    std::string path = temp_.path() + "/" + name;
    auto error =
        devserver::MediaMaker::makeDefault()->makeRingtone(path, devserver::ToneSpec{seconds, 3});
    EXPECT_FALSE(error) << error->toString();
    return path;
  }

  // The event actions of the hits each command's dispatcher got, in order.
  std::vector<std::vector<std::string>> eventActions() const {
    std::vector<std::vector<std::string>> commands;
    for (const auto& sender : senders_) {
      auto& actions = commands.emplace_back();
      for (const auto& hit : sender->hits()) {
        const platform::Value* action = hit.find(kANLEventAction);
        actions.push_back(action ? action->stringOr("-") : "-");
      }
    }
    return commands;
  }

  // The arguments of a separate `zorvik` process in the test's home with every service on the
  // development server (but those `elsewhere` names), so that its run neither leaves the machine
  // nor waits on its resolver.
  std::vector<std::string> processArguments(
      const std::vector<std::string>& command,
      const std::map<std::string, std::string>& elsewhere = {}) const {
    std::vector<std::string> all{"--home", appHome_};
    for (const char* option : {"--server", "--gif-server", "--analytics-server", "--push-server",
                               "--container-server", "--kit-server"}) {
      const auto server = elsewhere.find(option);
      all.insert(all.end(), {option, server == elsewhere.end() ? serverURL_ : server->second});
    }
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }

  std::vector<std::int64_t> myIDs() {
    auto listed = run({"--json", "my-ringtones"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    return idsOf(listed.out);
  }

  zvtest::TempHome temp_;
  std::string appHome_;
  std::string data_;
  std::string serverURL_;
  std::unique_ptr<devserver::DevServer> server_;
  CommandEnvironment environment_;
  std::vector<std::shared_ptr<ANLRecordingSender>> senders_;
};

TEST_F(ZorvikCommandTest, EachCommandReportsItsLaunchToTheAnalyticsTracker) {
  // Named, so that the listing sends its hits (a short command asks no service it is not
  // pointed at).
  const std::vector<std::string> charts = {"--analytics-server", serverURL_, "charts"};
  ASSERT_EQ(run(charts).status, 0);
  ASSERT_EQ(run(charts).status, 0);
  // The device model goes once per home; each command's dispatcher is its own. A command that
  // displays nothing shows no screen, so no screen view is sent.
  const std::vector<std::vector<std::string>> expected{{"device_model", "app_launched"},
                                                       {"app_launched"}};
  EXPECT_EQ(eventActions(), expected);
  // Each run asked its dispatcher to send before the app ended.
  for (const auto& sender : senders_) EXPECT_GE(sender->dispatchCount(), 1);
  EXPECT_FALSE(ANL::sharedInstance()->defaultTracker());
}

TEST_F(ZorvikCommandTest, OpenRoutesAppURLsAndQuickActionsAfterLaunch) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string shown;
  };
  const std::vector<Case> cases{
      {{"open", "zorvik://ringtone/33"},
       0,
       "opened ZVSelectedRingtoneViewController on the tab CBNavigationController (ringtoneID "
       "33)"},
      {{"open", "zorvik://collections"},
       0,
       "opened ZVRingtoneCollectionTableViewController on the tab EventsNavigationController"},
      {{"open", "--shortcut", "Wallpapers"},
       0,
       "opened ZVWallpapersCategoryCollectionViewController on the tab "
       "WallpapersNavigationController"},
      // The device is signed in without an account: making a ringtone asks for the sign-in first.
      {{"open", "--shortcut", "CreateRingtone"},
       0,
       "opened ZVLoginViewController over MyRingtonesViewController on the tab "
       "CBNavigationController"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << testing::PrintToString(c.arguments) << outcome.err;
    EXPECT_EQ(outcome.out, c.shown.empty() ? "" : c.shown + "\n") << outcome.err;
  }
  // The ringtone screen a link opens adds the ringtone to the list with its audio.
  auto mine = run({"--json", "my-ringtones"});
  ASSERT_EQ(linesOf(mine.out).size(), 1u) << mine.out;
  auto added = platform::JSON::parse(linesOf(mine.out)[0]).value();
  EXPECT_EQ(added["id"].intOr(0), 33);
  EXPECT_TRUE(fs::is_regular_file(added["file"].stringOr(""))) << mine.out;
  auto presented = run({"--json", "open", "--shortcut", "CreateRingtone"});
  ASSERT_EQ(presented.status, 0) << presented.err;
  auto object = platform::JSON::parse(linesOf(presented.out).at(0)).value();
  EXPECT_EQ(object["screen"].stringOr(""), "ZVLoginViewController") << presented.out;
  EXPECT_EQ(object["over"].stringOr(""), "MyRingtonesViewController") << presented.out;
  EXPECT_EQ(object["tab"].stringOr(""), "CBNavigationController") << presented.out;
}

TEST_F(ZorvikCommandTest, StatusReportsSignInServerContainerAndStoredHits) {
  auto status = run({"--json", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  auto object = platform::JSON::parse(linesOf(status.out).at(0)).value();
  EXPECT_TRUE(object["signedIn"].boolOr(false)) << status.out;
  EXPECT_EQ(object["server"].stringOr(""), serverURL_);
  EXPECT_EQ(object["containerId"].stringOr(""), "TAG-P4XRWZ");
  EXPECT_TRUE(object["containerOpened"].boolOr(false)) << status.out;
  EXPECT_TRUE(object["rateIsTurnedOff"].isBool());
  EXPECT_GE(object["storedAnalyticsHits"].intOr(-1), 0) << status.out;
  // The container the command fetched was saved before it ended.
  TAGPResourceWithMetadata saved;
  std::ifstream in(appHome_ + "/Library/Application Support/TagManager/resource_TAG-P4XRWZ",
                   std::ios::binary);
  ASSERT_TRUE(saved.ParseFromIstream(&in));
  EXPECT_EQ(saved.supplemented_resource().resource().version(), "1");
  auto text = run({"status"});
  EXPECT_NE(text.out.find("signed in: yes (device)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("container: TAG-P4XRWZ, version "), std::string::npos) << text.out;
}

// A wait a service asked for shows in status with what it holds and until when; a wait the file
// says was heard a year from now holds nothing and is not shown.
TEST_F(ZorvikCommandTest, StatusSaysWhichUploadsAWaitHoldsAndUntilWhen) {
  ASSERT_EQ(run({"status"}).status, 0);  // the home is the app's
  const platform::Date now = platform::Clock::current()->now();
  const platform::Date until = now.addingTimeInterval(3600);
  auto wait = [](platform::Date heard, platform::Date ends) {
    return platform::Value::map(
        {{"heard", platform::Value(heard)}, {"until", platform::Value(ends)}});
  };
  const auto plist = platform::PropertyList::write(
      platform::Value::map(
          {{"crash reports.example.com:-1", wait(now.addingTimeInterval(-60), until)},
           {"events later.example.com:-1",
            wait(now.addingTimeInterval(365 * 86400.0), now.addingTimeInterval(366 * 86400.0))}}),
      platform::PropertyListFormat::Binary);
  ASSERT_TRUE(plist);
  std::ofstream(appHome_ + "/Library/RequestedWaits.plist", std::ios::binary) << plist->toString();

  auto status = run({"--json", "status"});
  ASSERT_EQ(status.status, 0) << status.err;
  auto object = platform::JSON::parse(linesOf(status.out).at(0)).value();
  const platform::Value& waits = object["uploadWaits"];
  ASSERT_EQ(waits.asList() ? waits.asList()->size() : 0u, 1u) << status.out;
  EXPECT_EQ(waits[0]["channel"].stringOr(""), "crash");
  EXPECT_EQ(waits[0]["host"].stringOr(""), "reports.example.com:-1");
  EXPECT_EQ(waits[0]["until"].stringOr(""), platform::net::RequestedWaits::dateText(until));
  EXPECT_EQ(waits[0]["waiting"].intOr(-1), 0);
  auto text = run({"status"});
  EXPECT_NE(text.out.find("uploads held by a service's wait: 0 crash reports to "
                          "reports.example.com:-1 wait until " +
                          platform::net::RequestedWaits::dateText(until)),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("later.example.com"), std::string::npos) << text.out;
}

// A container server that answers only once the app has taken the bundle's default (its opener's
// time-out passed while the fetch was on its way): status reports the container the fetch then
// installed, within the command's deadline.
TEST_F(ZorvikCommandTest, StatusReportsTheContainerAFetchInstallsAfterTheOpenerGaveUp) {
  std::atomic<bool> answeredAfterDefault{false};
  zvtest::LoopbackServer containers;
  containers.on("GET", "/r", [&answeredAfterDefault](const zvtest::RecordedRequest&) {
    // The app registers its macros on the container it took.
    const auto taken = [] {
      auto container = TAGManager::instance()->getContainerById(AppDelegate::kContainerId);
      return container &&
             container->functionCallMacroHandlerForMacro(CustomMacroHandler::kGetCountryMacro);
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (!taken() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!taken()) return Reply::text("the app took no container", 500);
    answeredAfterDefault = true;
    TAGPSupplementedResource served;
    served.set_fingerprint("7");
    *served.mutable_resource() =
        TAGConstantResource::make({{AppDelegate::kChannelFromLanguageKey, "true"}}, "7");
    Reply reply;
    reply.body = TAGPBMessage::data(served).toString();
    reply.contentType = "application/octet-stream";
    return reply;
  });
  auto status = run(
      {"--server", serverURL_, "--gif-server", serverURL_, "--push-server", serverURL_,
       "--kit-server", serverURL_, "--container-server", containers.baseURL(), "--json", "status"},
      false);
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(answeredAfterDefault);
  auto object = platform::JSON::parse(linesOf(status.out).at(0)).value();
  EXPECT_EQ(object["containerVersion"].stringOr(""), "7") << status.out;
  EXPECT_TRUE(object["channelFromLanguage"].boolOr(false)) << status.out;
}

// The server's user lists, one "user|ringtone" line a row.
std::vector<std::string> serverUserLists(const std::string& dataFolder) {
  auto data = devserver::SqliteDatabase::open(dataFolder + "/devserver.sqlite");
  EXPECT_TRUE(data) << data.error().toString();
  std::vector<std::string> lines;
  if (!data) return lines;
  auto rows = (*data)->query(
      "SELECT user_id || '|' || ringtone_id FROM user_ringtones ORDER BY user_id, ringtone_id");
  EXPECT_TRUE(rows) << rows.error().toString();
  if (rows)
    for (std::size_t i = 0; i < rows->size(); ++i) lines.push_back(rows->at(i).text(0));
  return lines;
}

// The pictures `screens` draws, as this machine drew them when they were last accepted.
// ZORVIK_UPDATE_GOLDEN=1 rewrites them from the test's run (look at them before committing).
const fs::path kScreenGoldens = fs::path(__FILE__).parent_path() / "testdata" / "screens";

// The part of a screen's picture, in pixels, that shows something of the test's own run rather
// than of the app: the server chooser's field holds the development server's address, whose
// port the system picks.
std::optional<platform::ui::Rect> runSpecificArea(const std::string& scene) {
  if (scene != ZVServerChoosingViewController::kSceneIdentifier) return std::nullopt;
  auto chooser = std::make_shared<ZVServerChoosingViewController>();
  chooser->view()->setFrame(platform::ui::Screen::main().bounds());
  chooser->view()->layoutIfNeeded();
  auto field = chooser->serverTextField()->frame();
  const double scale = platform::ui::Screen::main().scale();
  return platform::ui::Rect(field.x() * scale, field.y() * scale, field.width() * scale,
                            field.height() * scale);
}

// Each screen's picture is the golden one: byte for byte on this machine, within a few pixels
// of text elsewhere.
void expectLikeGolden(const std::string& scene, const std::string& file) {
  const fs::path golden = kScreenGoldens / (scene + ".png");
  if (std::getenv("ZORVIK_UPDATE_GOLDEN")) {
    fs::create_directories(kScreenGoldens);
    fs::copy_file(file, golden, fs::copy_options::overwrite_existing);
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << "no golden picture " << golden;
  const std::string bytes = zvtest::readFile(file), expected = zvtest::readFile(golden.string());
  if (bytes == expected) return;
  SCOPED_TRACE(scene);
  auto drawn = platform::ui::Image::withData(platform::Data::fromString(bytes));
  ASSERT_TRUE(drawn);
  const auto ignored = runSpecificArea(scene);
  zvtest::expectLikeGoldenPicture((*drawn)->bitmap(), golden, 0.01, [&ignored](int x, int y) {
    return ignored && ignored->contains({x + 0.5, y + 0.5});
  });
}

TEST_F(ZorvikCommandTest, ScreensWritesEachBuiltScreenAsAPictureOfTheScreen) {
  const std::string folder = temp_.path() + "/screens";
  const auto myBefore = myIDs();
  const auto serverBefore = serverUserLists(data_);
  auto screens = run({"--json", "screens", "--out", folder});
  ASSERT_EQ(screens.status, 0) << screens.err;
  // Drawing the screens leaves the user's list as it was, here and on the server.
  EXPECT_EQ(myIDs(), myBefore);
  EXPECT_EQ(serverUserLists(data_), serverBefore);
  int drawn = 0;
  for (const auto& line : linesOf(screens.out)) {
    auto object = platform::JSON::parse(line).value();
    const std::string scene = object["scene"].stringOr("");
    if (object["skipped"].isString()) continue;
    const std::string file = object["file"].stringOr("");
    EXPECT_EQ(file, folder + "/" + scene + ".png");
    auto image = platform::ui::Image::withData(platform::Data::fromString(zvtest::readFile(file)));
    ASSERT_TRUE(image) << file;
    const auto& bitmap = (*image)->bitmap();
    EXPECT_EQ(bitmap.width(), 640) << scene;
    EXPECT_EQ(bitmap.height(), 1136) << scene;
    // Not blank: the picture holds more than a handful of colours.
    std::set<std::uint32_t> colours;
    for (int y = 0; y < bitmap.height(); y += 7) {
      for (int x = 0; x < bitmap.width(); x += 7) {
        auto p = bitmap.pixel(x, y);
        colours.insert(p.r << 16 | p.g << 8 | p.b);
      }
    }
    EXPECT_GT(colours.size(), 8u) << scene;
    expectLikeGolden(scene, file);
    ++drawn;
  }
  EXPECT_GE(drawn, 10) << screens.out;
}

// Registers every device with the same token at once.
struct TokenPushHost : platform::PushHost {
  void registerDevice(std::function<void(platform::Result<platform::Data>)> completion) override {
    completion(platform::Data::fromString("\x01\xab\xcd"));
  }
};

// "Ok" on the my-ringtones push prompt: the settings are registered, the device token comes and
// the push installation holding it is saved on the push server.
TEST_F(ZorvikCommandTest, ThePushPromptsOkSavesTheInstallationWithTheDeviceToken) {
  // Alerts earlier commands of this process left up, and their once-a-run prompt, are gone.
  for (auto& alert : platform::ui::AlertView::visibleAlerts())
    alert->dismissWithClickedButtonIndex(0, false);
  MyRingtonesViewController::setPushPromptOffered(false);
  SessionOptions options;
  options.home = appHome_;
  options.server = serverURL_;
  options.pushServer = serverURL_;
  options.containerServer = serverURL_;
  environment_.timeoutSeconds = 20;
  AppSession session(options, environment_);
  session.application().setPushHost(std::make_shared<TokenPushHost>());
  session.signIn();
  // The prompt the my-ringtones screen shows when it first appears.
  if (platform::ui::AlertView::visibleAlerts().empty()) {
    auto navigation = session.root().myRingtonesNavigationController();
    ASSERT_TRUE(navigation);
    auto screen =
        std::dynamic_pointer_cast<MyRingtonesViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(screen);
    screen->askPushNotificationsPermissions();
  }
  auto alerts = platform::ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Want notifications?");
  ASSERT_TRUE(alerts[0]->tapButton(1));
  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  std::string record;
  session.waitUntil(
      [&] {
        auto rows = (*serverData)->query("SELECT record FROM push_installations");
        if (!rows || rows->empty()) return false;
        record = rows->at(0).text(0);
        return record.find("01abcd") != std::string::npos;
      },
      "the installation with the token");
  auto saved = platform::JSON::parse(record);
  ASSERT_TRUE(saved) << record;
  EXPECT_EQ(saved.value()["deviceToken"].stringOr(""), "01abcd");
  EXPECT_TRUE(session.application().isRegisteredForRemoteNotifications());
}

TEST_F(ZorvikCommandTest, MainJourneyKeepsTheListAcrossRestarts) {
  auto charts = run({"--json", "charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  auto top = idsOf(charts.out);
  ASSERT_GE(top.size(), 2u);

  auto added = run({"add", std::to_string(top[0])});
  ASSERT_EQ(added.status, 0) << added.err;
  auto file = added.out.substr(added.out.find("file=") + 5);
  file.erase(file.find_last_not_of('\n') + 1);
  EXPECT_TRUE(fs::is_regular_file(file)) << added.out;
  EXPECT_EQ(file.rfind(appHome_ + "/Documents/", 0), 0u) << file;

  auto made =
      run({"--json", "make-ringtone", makeSong("My Song.m4a", 20), "--start", "2", "--end", "14"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto record = platform::JSON::parse(linesOf(made.out).at(0)).value();
  const std::string m4r = record["path"].stringOr("");
  EXPECT_TRUE(m4r.ends_with(".m4r") && fs::file_size(m4r) > 0) << made.out;
  EXPECT_TRUE(record["uploaded"].boolOr(false)) << made.out << made.err;
  const std::int64_t madeID = record["item_id"].intOr(0);

  auto synced = run({"sync"});
  EXPECT_EQ(synced.status, 0) << synced.out << synced.err;
  EXPECT_NE(synced.out.find("0 uploads pending"), std::string::npos) << synced.out;

  auto before = myIDs();
  EXPECT_EQ(std::set<std::int64_t>(before.begin(), before.end()),
            (std::set<std::int64_t>{top[0], madeID}));

  // The server and the client start again over the same folders; the port stays held between
  // the two servers, so nothing else takes it.
  const zvtest::HeldPort port(stopServer());
  ASSERT_GT(port.port(), 0);
  startServer(port.port());
  EXPECT_EQ(myIDs(), before);
  auto again = run({"--json", "charts"});
  EXPECT_EQ(idsOf(again.out), top);

  auto removed = run({"delete", std::to_string(top[0])});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{madeID});
}

// The server forgets the home (it starts again on a fresh data folder) while the home's token has
// not expired: the next command renews the sign-in and does its work, and status says signed in.
TEST_F(ZorvikCommandTest, AHomeWhoseTokenTheServerForgotSignsInAgain) {
  auto before = run({"my-ringtones"});
  ASSERT_EQ(before.status, 0) << before.err;
  const zvtest::HeldPort port(stopServer());
  ASSERT_GT(port.port(), 0);
  data_ = temp_.path() + "/fresh-server";
  startServer(port.port());

  auto listed = run({"my-ringtones"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  auto status = run({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("signed in: yes (device)\n"), std::string::npos) << status.out;
}

TEST_F(ZorvikCommandTest, FailuresExitOneWithOneLineAndKeepTheStoredList) {
  auto charts = run({"--json", "charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);
  const auto documents = [&] {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(appHome_ + "/Documents"))
      names.insert(entry.path().filename().string());
    return names;
  };
  const auto filesBefore = documents();

  const std::string junk = temp_.path() + "/junk.m4a";
  std::ofstream(junk) << "this is not audio at all";
  std::string song = makeSong("whole.m4a", 12);
  const std::string truncated = temp_.path() + "/truncated.m4a";
  fs::copy_file(song, truncated);
  fs::resize_file(truncated, fs::file_size(song) / 3);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> command;
    const char* message;
  };
  const std::vector<Case> cases = {
      // Whatever is missing is told in the same words.
      {"ringtone not in the list",
       [] {},
       {"delete", "987654"},
       "ringtone 987654: not found in your list"},
      {"ringtone not in the catalogue",
       [] {},
       {"similar", "987654"},
       "ringtone 987654: not found\n"},
      {"collection not in the catalogue",
       [] {},
       {"collection", "987654"},
       "collection 987654: not found\n"},
      {"corrupt song", [] {}, {"make-ringtone", junk, "--start", "0", "--end", "10"}, "junk.m4a"},
      {"truncated song",
       [] {},
       {"make-ringtone", truncated, "--start", "0", "--end", "9"},
       "truncated.m4a"},
      {"missing song",
       [] {},
       {"waveform", temp_.path() + "/none.m4a", "--out", "x.png"},
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto outcome = run(c.command);
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_EQ(linesOf(outcome.err).size(), 1u) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("zorvik: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(documents(), filesBefore);
  }

  // A token the server never issued is refused, and the device signs in afresh: the command
  // does its work, and the list is kept.
  const auto storedToken = [&] {
    platform::EnvironmentScope environment;
    environment.setHome(appHome_);
    const auto credential = ARUserInfo().credential();
    return credential ? credential->accessToken() : std::string();
  };
  {
    platform::EnvironmentScope environment;
    environment.setHome(appHome_);
    ARUserInfo().setCredential(platform::net::OAuthCredential("forged-token", "bearer"),
                               serverURL_.substr(0, serverURL_.size() - 1));
  }
  ASSERT_EQ(storedToken(), "forged-token");
  auto charted = run({"charts"});
  EXPECT_EQ(charted.status, 0) << charted.err;
  EXPECT_NE(storedToken(), "forged-token");
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{kept});
}

TEST_F(ZorvikCommandTest, DeadServerFailsFastAndShowsTheStoredList) {
  auto charts = run({"--json", "charts"});
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);
  // The server stops and its port stays closed: held, so nothing else can listen on it.
  const zvtest::HeldPort closed(stopServer());
  ASSERT_GT(closed.port(), 0);

  auto offline = run({"--json", "my-ringtones"});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(idsOf(offline.out), std::vector<std::int64_t>{kept});
  EXPECT_NE(offline.err.find("running?"), std::string::npos) << offline.err;

  // A fresh device's sign-in fails at once: nothing listens on the loopback port.
  appHome_ = temp_.path() + "/fresh";
  auto fresh = run({"charts"});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.err.find("sign-in: "), std::string::npos) << fresh.err;
}

// Each command line that cannot be carried out exits with its status and one error line naming
// what was wrong; nothing is added to the user's list by any of them.
TEST_F(ZorvikCommandTest, BadCommandLinesExitWithTheirCause) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // the start of the first error line, after "zorvik: "
  };
  const std::string idRange = "takes a decimal number from 1 to 9223372036854775807, not ";
  const std::string cut = "--start must be at least 0 and --end from 8 to 30 s after it";
  const std::string notALink =
      ": the app opens zorvik://ringtone/ID only for an ID that is a positive decimal number";
  const std::string timeout =
      "--timeout: takes a decimal number of seconds from 0.1 to 86400, not ";
  const std::vector<Case> cases = {
      {{}, 2, "A subcommand is required"},
      {{"frobnicate"}, 2, "\"frobnicate\" is not a zorvik command"},
      {{"--json", "frobnicate", "--help"}, 2, "\"frobnicate\" is not a zorvik command"},
      {{"similar"}, 2, "ID is required"},
      {{"similar", "not-a-number"}, 2, "ID: " + idRange + "\"not-a-number\""},
      {{"wallpapers", "1", "--page", "-1"}, 2, "--page: takes a decimal number from 0 to 100000"},
      {{"wallpapers", "1", "--page", "0x10"}, 2, "--page: takes a decimal number from 0"},
      // Ids are positive decimal numbers within range.
      {{"add", "0x21"}, 2, "ID: " + idRange + "\"0x21\""},
      {{"add", "99999999999999999999"}, 2, "ID: " + idRange},
      {{"add", "0"}, 2, "ID: " + idRange + "\"0\""},
      {{"add", "-5"}, 2, "ID: " + idRange + "\"-5\""},
      {{"add", "+7"}, 2, "ID: " + idRange + "\"+7\""},
      {{"add", " 7"}, 2, "ID: " + idRange + "\" 7\""},
      {{"delete", "1e3"}, 2, "ID: " + idRange + "\"1e3\""},
      {{"wallpapers", "0"}, 2, "CATEGORY_ID: " + idRange},
      {{"video-tone", "--gif", "zv3igd", "--ringtone", "0b11"}, 2, "--ringtone: " + idRange},
      // A cut lasts from 8 to 30 s, as the editor's trim control allows.
      {{"make-ringtone", "song.m4a", "--start", "9", "--end", "3"}, 2, cut},
      {{"make-ringtone", "song.m4a", "--start", "0", "--end", "7.9"}, 2, cut},
      {{"make-ringtone", "song.m4a", "--start", "10", "--end", "40.5"}, 2, cut},
      {{"make-ringtone", "song.m4a", "--start", "-1", "--end", "10"}, 2, cut},
      {{"make-ringtone", "song.m4a", "--start", "nan", "--end", "10"},
       2,
       "--start: takes seconds as a decimal number, not \"nan\""},
      // Seconds are decimal.
      {{"make-ringtone", "song.m4a", "--start", "0x10", "--end", "30"},
       2,
       "--start: takes seconds as a decimal number, not \"0x10\""},
      {{"make-ringtone", "song.m4a", "--start", "0", "--end", "0x1Ap0"},
       2,
       "--end: takes seconds as a decimal number, not \"0x1Ap0\""},
      // Every server option takes an http or https URL.
      {{"--server", "ftp://example.org/", "charts"}, 2, "--server: needs an http or https URL"},
      {{"--gif-server", "not a url", "gifs"}, 2, "--gif-server: needs an http or https URL"},
      {{"--analytics-server", "not a url", "charts"}, 2, "--analytics-server: needs an http"},
      {{"--container-server", "ftp://127.0.0.1/", "charts"}, 2, "--container-server: needs"},
      {{"--kit-server", "file:///tmp", "charts"}, 2, "--kit-server: needs an http or https URL"},
      {{"--ad-server", "file:///tmp/ads", "charts"}, 2, "--ad-server: needs an http or https URL"},
      // A wait lasts from 0.1 s to a day.
      {{"--timeout", "0.05", "charts"}, 2, timeout},
      {{"--timeout", "86401", "charts"}, 2, timeout},
      {{"--timeout", "nan", "charts"}, 2, timeout},
      {{"--timeout", "5s", "charts"}, 2, timeout},
      {{"--timeout", "1e-1", "charts"}, 2, timeout + "\"1e-1\""},
      {{"--timeout", "+5", "charts"}, 2, timeout},
      {{"make-ringtone", "song.m4a", "--start", "1e1", "--end", "30"},
       2,
       "--start: takes seconds as a decimal number, not \"1e1\""},
      // An option is given once.
      {{"--ad-server", "http://127.0.0.1:1/", "--ad-server", "http://127.0.0.1:2/", "charts"},
       2,
       "--ad-server is given 2 times; give it once"},
      {{"--json", "--json", "charts"}, 2, "--json is given 2 times; give it once"},
      {{"--verbose", "--verbose", "--verbose", "charts"}, 2, "--verbose is given 3 times"},
      {{"make-ringtone", "song.m4a", "--start", "0", "--end", "10", "--no-fade", "--no-fade"},
       2,
       "--no-fade is given 2 times; give it once"},
      {{"--server", "http://127.0.0.1:/", "charts"}, 2, "--server: names no port after its \":\""},
      {{"--kit-server", "http://127.0.0.1:/x", "charts"}, 2, "--kit-server: names no port"},
      // The catalogue's requests name their whole path: one in --server would be dropped.
      {{"--server", "http://127.0.0.1:8765/api/", "charts"},
       2,
       "--server: takes the server's address only"},
      {{"--server", "http://127.0.0.1:8765/?x=1", "charts"},
       2,
       "--server: takes the server's address only"},
      // Text that names a home, a file, a folder or a search is not empty.
      {{"--home", "", "charts"}, 2, "--home: must not be empty"},
      {{"screens", "--out", ""}, 2, "--out: must not be empty"},
      {{"waveform", "", "--out", "x.png"}, 2, "SONG: must not be empty"},
      {{"video-tone", "--gif", "", "--ringtone", "3"}, 2, "--gif: must not be empty"},
      {{"video-tone", "--gif", "../x", "--ringtone", "3"}, 2, "--gif takes a GIF id"},
      {{"search", ""}, 2, "TEXT: must not be empty"},
      {{"gifs", ""}, 2, "TEXT: must not be empty"},
      // A search text fits in a request's address.
      {{"search", std::string(100'000, 's')}, 2, "TEXT: is longer than 1000 bytes"},
      {{"gifs", std::string(1001, 'g')}, 2, "TEXT: is longer than 1000 bytes"},
      {{"open"}, 2, "open takes a URL or --shortcut TYPE"},
      {{"open", "no url"}, 2, "open takes a URL such as zorvik://ringtone/12345"},
      {{"open", "--shortcut", ""}, 2, "--shortcut: must not be empty"},
      // A link is outside input: its ringtone id is read as the command line's ids are, and a
      // link naming no ringtone of the catalogue opens nothing.
      {{"open", "zorvik://ringtone/-5"}, 1, "zorvik://ringtone/-5" + notALink},
      {{"open", "zorvik://ringtone/1e1"}, 1, "zorvik://ringtone/1e1" + notALink},
      {{"open", "zorvik://ringtone/7abc"}, 1, "zorvik://ringtone/7abc" + notALink},
      {{"open", "zorvik://ringtone/+12"}, 1, "zorvik://ringtone/+12" + notALink},
      {{"open", "zorvik://ringtone/0"}, 1, "zorvik://ringtone/0" + notALink},
      {{"open", "zorvik://ringtone/99999999999999999999"}, 1, "zorvik://ringtone/9999"},
      {{"open", "zorvik://ringtone/987654"}, 1, "zorvik://ringtone/987654: "},
      {{"open", "zorvik://elsewhere/1"}, 1, "nothing in the app answers zorvik://elsewhere/1"},
      {{"open", "--shortcut", "Teleport"},
       2,
       "--shortcut takes Wallpapers or CreateRingtone, not \"Teleport\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    auto outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    EXPECT_EQ(outcome.err.rfind("zorvik: " + c.message, 0), 0u) << outcome.err;
    // Every usage error says where the usage is told.
    if (c.status == 2) {
      EXPECT_NE(outcome.err.find("Run \"zorvik --help\" for the commands and options."),
                std::string::npos)
          << outcome.err;
    }
  }
  // A home named empty by the environment is a mistake, as one named so by --home.
  {
    const char* before = std::getenv("ZORVIK_HOME");
    const std::optional<std::string> kept =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("ZORVIK_HOME", "", 1);
    auto outcome = run({"charts"}, true, false);
    if (kept)
      ::setenv("ZORVIK_HOME", kept->c_str(), 1);
    else
      ::unsetenv("ZORVIK_HOME");
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_EQ(outcome.err.rfind("zorvik: ZORVIK_HOME is empty", 0), 0u) << outcome.err;
  }
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{});
}

// Each command's help says what it does, what each argument is, and the defaults and limits.
TEST_F(ZorvikCommandTest, HelpDescribesEveryArgumentWithItsDefaultsAndLimits) {
  auto help = run({"--help"}, false, false);
  ASSERT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--timeout SECONDS=60"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("from 0.1 to 86400"), std::string::npos) << help.out;
  const auto listed = help.out.find("Subcommands:");
  ASSERT_NE(listed, std::string::npos);
  for (const auto& line : linesOf(help.out.substr(listed + 12))) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name)) continue;
    SCOPED_TRACE(name);
    auto command = run({name, "--help"}, false, false);
    ASSERT_EQ(command.status, 0);
    // An argument's line ends with its description, not with its type or "REQUIRED".
    for (const auto& option : linesOf(command.out)) {
      if (option.rfind("  ", 0) == 0) {
        EXPECT_GT(option.size(), 30u) << option;
      }
    }
  }
  auto cut = run({"make-ringtone", "--help"}, false, false);
  std::replace(cut.out.begin(), cut.out.end(), '\n', ' ');
  for (const char* fact : {"from 8 to 30 s long", "over its first 2 s", "(linearly)",
                           "Documents/<artist> - <title> <dd MMMM yyyy HH-mm-ss>.m4r"})
    EXPECT_NE(cut.out.find(fact), std::string::npos) << fact << "\n" << cut.out;
}

TEST_F(ZorvikCommandTest, TheParserGivenTheNamedCommandReadsLinesAsWithEveryCommand) {
  // The commands --help lists, each asked for its help or given arguments it refuses.
  const auto help = run({"--help"}, false, false, ParserCommands::Every);
  const auto listed = help.out.find("Subcommands:");
  ASSERT_NE(listed, std::string::npos) << help.out;
  std::vector<std::string> commands;
  for (const auto& line : linesOf(help.out.substr(listed + 12))) {
    std::istringstream words(line);
    if (std::string name; words >> name) commands.push_back(name);
  }
  ASSERT_GE(commands.size(), 19u);
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"bogus"},
      {"--json"},
      {"--home"},
      {"--home=charts"},
      {"--", "charts"},
      {"--json", "--help", "charts"},
      {"--bogus", "charts"},
      {"--timeout", "5s", "charts"},
      {"--timeout=0.01", "charts"},
      {"charts", "--timeout"},
  };
  for (const auto& name : commands) {
    cases.push_back({name, "--help"});
    cases.push_back({"--json", name, "-h"});
    cases.push_back({"--timeout", "1", name, "--bogus"});
    cases.push_back({name, "--home"});
    cases.push_back({name, "one", "two", "three"});
    cases.push_back({name, commands.front(), "--bogus"});
  }
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto named = run(args, false, false);
    const auto every = run(args, false, false, ParserCommands::Every);
    EXPECT_NE(every.status, kExitFailure) << every.err;
    EXPECT_EQ(named.status, every.status);
    EXPECT_EQ(named.out, every.out);
    EXPECT_EQ(named.err, every.err);
  }
}

TEST_F(ZorvikCommandTest, ServerOptionsPointTheirEndpointsAtOneServerForTheRun) {
  SessionOptions options;
  options.home = appHome_;
  options.analyticsServer = "http://127.0.0.1:8765/";
  options.containerServer = "http://127.0.0.1:8766/";
  options.storeLookup = "http://127.0.0.1:8767/lookup";
  const std::string storeDefault = ZVServiceSettings::storeLookupURL();
  options.adServer = "http://127.0.0.1:8767/";
  {
    AppSession session(options, environment_);
    EXPECT_EQ(ANLCollectionSettings::secureURL(), "http://127.0.0.1:8765");
    EXPECT_EQ(ANLCollectionSettings::plainURL(), "http://127.0.0.1:8765");
    EXPECT_EQ(TAGServingSettings::serverAddress(), "http://127.0.0.1:8766");
    EXPECT_EQ(ZVServiceSettings::storeLookupURL(), "http://127.0.0.1:8767/lookup");
    EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
              "http://127.0.0.1:8767/network_ads_common/");
  }
  EXPECT_EQ(ZVServiceSettings::storeLookupURL(), storeDefault);
  EXPECT_EQ(VVAdSettings::getDeliveryEndpoint().absoluteString(),
            "https://ads.vavezazi.viz/network_ads_common/");
  EXPECT_EQ(ANLCollectionSettings::secureURL(), ANLCollectionSettings::kDefaultSecureURL);
  EXPECT_EQ(TAGServingSettings::serverAddress(), TAGServingSettings::kDefaultServerAddress);
}

// The longest search text the command takes is one the server answers.
TEST_F(ZorvikCommandTest, TheLongestSearchTextIsAnswered) {
  const std::string longest(ZVSearchText::maximumBytes(), 's');
  for (const char* command : {"search", "gifs"}) {
    auto outcome = run({command, longest});
    EXPECT_EQ(outcome.status, 0) << command << ": " << outcome.err;
  }
}

TEST_F(ZorvikCommandTest, ListingsPrintOneJsonObjectPerLine) {
  struct Case {
    std::vector<std::string> command;
    const char* key;
  };
  const std::vector<Case> cases = {
      {{"search", "Comet"}, "title"},
      {{"collections"}, "collection_id"},
      {{"categories"}, "name"},
      {{"wallpapers", "1"}, "category_id"},
      {{"gifs"}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    auto outcome = run(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto lines = linesOf(outcome.out);
    ASSERT_FALSE(lines.empty());
    for (auto& line : lines) {
      auto object = platform::JSON::parse(line);
      ASSERT_TRUE(object && object.value().isMap()) << line;
      EXPECT_TRUE(object.value().asMap()->contains(c.key)) << line;
    }
  }
}

// The first --json line of a command's output, parsed.
platform::Value firstObject(const Outcome& outcome) {
  auto lines = linesOf(outcome.out);
  if (lines.empty()) return platform::Value();
  auto object = platform::JSON::parse(lines[0]);
  EXPECT_TRUE(object) << lines[0];
  return object ? object.value() : platform::Value();
}

// A ringtone's --json line carries what its text line shows, with one value for one fact: the
// file on this device and its size, a made ringtone's length.
TEST_F(ZorvikCommandTest, JsonRingtonesCarryWhatTheirTextLinesShow) {
  auto added = run({"--json", "add", "33"});
  ASSERT_EQ(added.status, 0) << added.err;
  const platform::Value ringtone = firstObject(added);
  const std::string file = ringtone["file"].stringOr("");
  ASSERT_TRUE(fs::is_regular_file(file)) << added.out;
  const auto bytes = static_cast<double>(fs::file_size(file));
  EXPECT_EQ(ringtone["fullsize"].doubleOr(-1), bytes) << added.out;
  // One form for a size, whoever tells it.
  const std::string size = "\"fullsize\":" + std::to_string(fs::file_size(file)) + ",";
  EXPECT_NE(added.out.find(size), std::string::npos) << added.out;
  EXPECT_FALSE(ringtone["uploadPending"].boolOr(true));
  EXPECT_FALSE(ringtone["deletePending"].boolOr(true));
  // The catalogue names the same size for it.
  for (const auto& line : linesOf(run({"--json", "charts"}).out)) {
    auto listed = platform::JSON::parse(line).value();
    if (listed["id"].intOr(0) == 33) {
      EXPECT_EQ(listed["fullsize"].doubleOr(-1), bytes) << line;
      EXPECT_NE(line.find(size), std::string::npos) << line;
    }
  }
  auto synced = run({"sync"});
  EXPECT_EQ(synced.out, "your list: 1 ringtone, 0 uploads pending\n") << synced.err;

  auto made = run({"make-ringtone", makeSong("Cut.m4a", 20), "--start", "2", "--end", "14"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto listed = run({"--json", "my-ringtones"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  bool found = false;
  for (const auto& line : linesOf(listed.out)) {
    auto object = platform::JSON::parse(line).value();
    if (object["id"].intOr(0) == 33) continue;
    found = true;
    EXPECT_EQ(object["duration"].doubleOr(0), 12) << line;
    EXPECT_EQ(object["file"].stringOr("") + "\n", made.out) << line;
  }
  EXPECT_TRUE(found) << listed.out;
  auto counts = firstObject(run({"--json", "sync"}));
  EXPECT_EQ(counts["ringtones"].intOr(-1), 2);
  EXPECT_EQ(counts["pendingUploads"].intOr(-1), 0);
  EXPECT_EQ(counts["pendingDeletes"].intOr(-1), 0);
}

// An add whose download brings no audio (something else, or nothing) says that the ringtone is in
// the list without its audio, shows none of the app's own files, leaves none behind, and a later
// add fetches the audio.
TEST_F(ZorvikCommandTest, AFailedDownloadSaysTheRingtoneIsListedWithoutItsAudio) {
  ASSERT_EQ(run({"charts"}).status, 0);
  const std::string served = data_ + "/media/ringtones/5.m4r";
  for (const char* body : {"<html>not audio</html>", ""}) {
    SCOPED_TRACE(body);
    fs::create_directories(fs::path(served).parent_path());
    zvtest::writeFile(served, body);
    auto added = run({"add", "5"});
    EXPECT_EQ(added.status, 1);
    EXPECT_TRUE(added.out.empty()) << added.out;
    EXPECT_EQ(added.err.rfind("zorvik: ringtone 5 is in your list, but its audio could not be "
                              "downloaded: The server did not send a ringtone's audio",
                              0),
              0u)
        << added.err;
    EXPECT_NE(added.err.find("\"zorvik add 5\" tries again"), std::string::npos) << added.err;
    for (const char* internal : {".partial", appHome_.c_str()})
      EXPECT_EQ(added.err.find(internal), std::string::npos) << added.err;
    auto mine = run({"my-ringtones"});
    EXPECT_EQ(mine.out.rfind("5\t", 0), 0u) << mine.out;
    EXPECT_EQ(mine.out.find("file="), std::string::npos) << mine.out;
    for (const auto& entry : fs::recursive_directory_iterator(appHome_))
      EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
  // The server makes the file again: the next add brings it.
  fs::remove(served);
  auto again = run({"add", "5"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("file="), std::string::npos) << again.out;
}

TEST_F(ZorvikCommandTest, WaveformWritesAPicture) {
  const std::string png = temp_.path() + "/wave.png";
  auto outcome = run({"waveform", makeSong("wave.m4a", 10), "--out", png});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::ifstream in(png, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
}

TEST_F(ZorvikCommandTest, DemoRunsTheJourneyInTextAndJson) {
  // The demo keeps its folder under the temporary folder: here, the test's own.
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  setenv("TMPDIR", temp_.path().c_str(), 1);
  auto text = run({"demo"}, false, false);
  auto json = run({"--json", "demo"}, false, false);
  previous ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR");

  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("== Your ringtones"), std::string::npos) << text.out;
  // The demo's screens are drawn into its folder.
  const auto at = text.out.find("the screens as PNG files in ");
  ASSERT_NE(at, std::string::npos) << text.out;
  std::string screens = text.out.substr(at + 28);
  screens = screens.substr(0, screens.find(")."));
  EXPECT_TRUE(fs::exists(screens + "/ZVPopularTableViewController.png")) << screens;
  EXPECT_EQ(text.err.find("pending"), std::string::npos) << text.err;
  ASSERT_EQ(json.status, 0) << json.err;
  std::string folder;
  std::vector<std::string> listedScriptReports;
  for (auto& line : linesOf(json.out)) {
    auto object = platform::JSON::parse(line);
    ASSERT_TRUE(object) << line;
    if ((*object)["demoFolder"].isString()) folder = (*object)["demoFolder"].stringOr("");
    const platform::Value& report = (*object)["adScript"];
    if (report.isString()) listedScriptReports.push_back(report.stringOr(""));
    if (report.isMap()) {
      listedScriptReports.push_back(report["event"].stringOr("") + "|" +
                                    report["requestId"].stringOr(""));
    }
  }
  // "What the ads did" lists what the ad pages' scripts had reported to the server by then (a
  // report still on its way may arrive after the listing), or says that nothing came.
  ASSERT_FALSE(listedScriptReports.empty());
  if (listedScriptReports == std::vector<std::string>{"none"}) listedScriptReports.clear();
  auto db = devserver::SqliteDatabase::open(folder + "/server-data/devserver.sqlite");
  ASSERT_TRUE(db) << folder;
  auto rows = (*db)->query("SELECT event || '|' || request_id FROM ad_script_reports ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::string> received;
  for (const auto& row : *rows) received.push_back(row.text(0));
  ASSERT_LE(listedScriptReports.size(), received.size());
  EXPECT_EQ(listedScriptReports,
            std::vector<std::string>(received.begin(),
                                     received.begin() + std::ssize(listedScriptReports)));
  EXPECT_TRUE(text.out.find("no ad page's script reported to the server") != std::string::npos ||
              text.out.find("page's script reported ") != std::string::npos)
      << text.out;
}

TEST_F(ZorvikCommandTest, VideoToneNeedsTheRingtoneOnTheDevice) {
  auto charts = run({"--json", "charts"});
  const std::string id = std::to_string(idsOf(charts.out).at(0));
  auto gifs = run({"gifs"});
  ASSERT_EQ(gifs.status, 0) << gifs.err;
  const std::string gif = gifs.out.substr(0, gifs.out.find('\t'));

  auto before = run({"video-tone", "--gif", gif, "--ringtone", id});
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("zorvik add " + id), std::string::npos) << before.err;

  ASSERT_EQ(run({"add", id}).status, 0);
  auto made = run({"video-tone", "--gif", gif, "--ringtone", id});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string path = linesOf(made.out).at(0);
  EXPECT_TRUE(path.ends_with("/" + gif + ".mp4")) << path;
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head.substr(4), "ftyp");

  // A later one of the same GIF, with another ringtone, is kept under its own name: the first
  // stays as it was.
  const std::string first = zvtest::readFile(path);
  const std::string other = std::to_string(idsOf(charts.out).at(1));
  ASSERT_EQ(run({"add", other}).status, 0);
  auto second = run({"video-tone", "--gif", gif, "--ringtone", other});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(linesOf(second.out).at(0), path.substr(0, path.size() - 4) + " 2.mp4");
  EXPECT_EQ(zvtest::readFile(path), first);

  // The made tone is copied out whole within the limit in force, and not past it. The encoder
  // does not promise the same bytes twice, so each row copies a tone of known size: one the app
  // already made for the GIF in its temporary folder, which it takes as it is and clears as it
  // ends.
  const std::string tone = zvtest::readFile(linesOf(second.out).at(0));
  const std::string madeForGif =
      appHome_ + "/tmp/viz.vesk.Zorvik/videoToneTempData/" + gif + ".mp4";
  struct Case {
    const char* name;
    std::uint64_t limit;
    int status;
  };
  const Case cases[] = {{"one byte short", tone.size() - 1, 1}, {"at the limit", tone.size(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::writeFile(madeForGif, tone);
    zvtest::LimitScope limit([&](platform::Limits& l) { l.files.videoToneBytes = c.limit; });
    auto again = run({"video-tone", "--gif", gif, "--ringtone", other});
    EXPECT_EQ(again.status, c.status) << again.err;
    if (c.status) {
      EXPECT_NE(again.err.find("could not be kept"), std::string::npos) << again.err;
    } else {
      EXPECT_EQ(zvtest::readFile(linesOf(again.out).at(0)), tone);
    }
    EXPECT_FALSE(fs::exists(madeForGif));
  }

  EXPECT_EQ(run({"video-tone", "--gif", "../escape", "--ringtone", id}).status, 2);
}

TEST_F(ZorvikCommandTest, ServerTextReachesTheTerminalWithoutControlCharacters) {
  // Escapes that retitle and clear the terminal, a carriage return that would overwrite the
  // line, NUL, DEL and C1 codes, and line breaks.
  using namespace std::string_literals;  // the title holds a NUL
  const std::string title =
      "Red\x1b]0;owned\x07\x1b[2J\rHidden\x00Nul\x7f\xC2\x9b"
      "31m\xC2\x85Tail"s;
  const std::string artist = "Two\nLines\tTab";
  const std::string message = "\x1b[2J" + std::string(5000, 'x');
  zvtest::LoopbackServer hostile;
  hostile.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T","token_type":"bearer","expires_in":3600})"));
  platform::Value item = platform::Value::map({{"id", 7}, {"title", title}, {"artist", artist}});
  hostile.on("GET", "/api/v3/ringtones/top",
             Reply::json(platform::JSON::serialize(platform::Value::map(
                 {{"success", true},
                  {"data", platform::Value::map({{"items", platform::Value::list({item})}})}}))));
  hostile.on("GET", "/api/v3/ringtones/search",
             Reply::json(platform::JSON::serialize(
                 platform::Value::map({{"success", false}, {"code", 3}, {"message", message}}))));
  serverURL_ = hostile.url("/");

  auto text = run({"charts"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(linesOf(text.out).size(), 1u) << text.out;
  EXPECT_FALSE(holdsControls(text.out)) << text.out;
  EXPECT_EQ(text.out.rfind("7\tTwo Lines Tab - Red", 0), 0u) << text.out;

  auto json = run({"--json", "charts"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_FALSE(holdsControls(json.out)) << json.out;
  auto object = platform::JSON::parse(linesOf(json.out).at(0));
  ASSERT_TRUE(object) << json.out;
  EXPECT_EQ(object.value()["title"].stringOr(""), title);
  EXPECT_EQ(object.value()["artist"].stringOr(""), artist);

  auto failed = run({"search", "x"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(linesOf(failed.err).size(), 1u);
  EXPECT_FALSE(holdsControls(failed.err)) << failed.err;
  EXPECT_EQ(failed.err.rfind("zorvik: search: ", 0), 0u) << failed.err;
  EXPECT_LE(failed.err.size(), 600u);
  EXPECT_NE(failed.err.find("..."), std::string::npos) << failed.err;
}

// A command leaves nothing of its own behind and reads no wrong thing as right: an export its
// deadline stopped leaves no partial file, and a preview copy that is not audio never becomes the
// user's copy.
TEST_F(ZorvikCommandTest, NoLeftoversAndNoWrongCopies) {
  const zvtest::HeldPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string song = makeSong("cut.m4a", 30);
  const std::string honest = serverURL_;
  serverURL_ = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  for (const char* timeout : {"0.1", "0.3", "0.6", "1"}) {
    SCOPED_TRACE(timeout);
    auto outcome =
        run({"--timeout", timeout, "make-ringtone", song, "--start", "0", "--end", "30"});
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.err;
    if (outcome.status == 1) {
      EXPECT_EQ(outcome.err.find("no answer"), std::string::npos) << outcome.err;
    }
    for (const auto& entry : fs::directory_iterator(appHome_ + "/Documents"))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
  }
  serverURL_ = honest;

  auto charts = run({"--json", "charts"});
  const auto top = platform::JSON::parse(linesOf(charts.out).at(0)).value();
  std::string cached;
  {
    platform::EnvironmentScope home;
    home.setHome(appHome_);
    ZVZorvikRingtone ringtone;
    ringtone.setItem_id(top["id"].intOr(0));
    ringtone.setTitle(top["title"].string() ? std::optional(*top["title"].string()) : std::nullopt);
    ringtone.setArtist(top["artist"].string() ? std::optional(*top["artist"].string())
                                              : std::nullopt);
    cached = ringtone.pathToCachedAudio().value_or("");
  }
  ASSERT_FALSE(cached.empty());
  const std::string junk = "<html>not a ringtone</html>";
  std::ofstream(cached) << junk;
  auto added = run({"--json", "add", std::to_string(top["id"].intOr(0))});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string file = firstObject(added)["file"].stringOr("");
  ASSERT_FALSE(file.empty()) << added.out;
  EXPECT_NE(zvtest::readFile(file), junk);
  EXPECT_GT(fs::file_size(file), junk.size());
}

// What a command says names what happened, and it says it without waiting for what cannot come.
TEST_F(ZorvikCommandTest, MessagesSayWhatHappened) {
  zvtest::LoopbackServer hostile;
  hostile.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T","token_type":"bearer","expires_in":3600})"));
  hostile.on("GET", "/api/v3/ringtones/top",
             Reply::json(R"({"success":true,"data":{"items":[{"id":7,"title":"ab\u202ecd"}]}})"));
  const std::string longLink = "http://127.0.0.1/" + std::string(4080, 'a');
  hostile.on("GET", "/api/v3/ringtones/77",
             Reply::json(R"({"success":true,"data":{"id":77,"title":"t","url_m4r":")" + longLink +
                         R"("}})"));
  hostile.on("GET", "/api/v3/events",
             Reply::json(R"({"success":true,"data":{"items":[{"collection_id":1,"event_id":1,)"
                         R"("name":"n","ringtones":[],"release_date":")" +
                         std::string(4097, '2') + R"("}]}})"));
  hostile.on("GET", "/api/v3/ringtones/78",
             Reply::json(R"({"success":true,"data":{"id":78,"title":"t"}})"));
  hostile.on("GET", "/api/v3/ringtones/similar", Reply::json(R"({"success":true,"data":{"items":[
               {"id":9,"title":"a\u200eb\u200fc\u061cd"}]}})"));
  hostile.on("GET", "/api/v3/ringtones/search", [&](const zvtest::RecordedRequest& request) {
    if (request.target.find("refused") != std::string::npos)
      return Reply::json(
          R"({"success":false,"code":400,"message":"The search text is longer than 1000 bytes."})",
          400);
    return Reply::json(R"({"success":true,"data":{"items":[{"id":9},{"id":{"not":"an id"}}]}})");
  });
  hostile.on("GET", "/api/v3/ringtones/user",
             Reply::json(R"({"success":true,"data":{"items":[{"id":1},{"id":2},{"id":3}]}})"));
  const zvtest::HeldPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string honest = serverURL_;
  // Runs the command against another server.
  auto against = [this, honest](const std::string& url, std::vector<std::string> command) {
    serverURL_ = url;
    auto outcome = run(std::move(command));
    serverURL_ = honest;
    return outcome;
  };
  const std::string longName = temp_.path() + "/" + std::string(251, 'w') + ".png";
  struct Case {
    const char* name;
    std::function<Outcome()> act;
    int status;
    std::string says;   // on stdout or stderr
    std::string never;  // on either
  };
  const Case cases[] = {
      {"--json escapes a right-to-left override",
       [&] {
         return against(hostile.url("/"), {"--json", "charts"});
       },
       0, "ab\\u202ecd", "\xE2\x80\xAE"},
      {"an output file of the longest name a folder takes",
       [&] {
         return run({"waveform", makeSong("song.m4a", 12), "--out", longName});
       },
       0, "", "File name too long"},
      // A run ended mid-upload left its record: the next command looks for the copy at once and,
      // finding none, holds it until its settle time (the server may still be storing it),
      // saying when and how to send it now.
      {"sync after a run that ended mid-upload",
       [&] {
         auto made = against(
             "http://127.0.0.1:" + std::to_string(closed.port()) + "/",
             {"--json", "make-ringtone", makeSong("held.m4a", 12), "--start", "1", "--end", "11"});
         EXPECT_EQ(made.status, 0) << made.err;
         auto path = platform::JSON::parse(linesOf(made.out).at(0));
         EXPECT_TRUE(path) << made.out;
         inHomeStore(appHome_, [&] {
           ZVRingtoneSyncQueue::markUploadInFlight(
               fs::path(path ? path.value()["path"].stringOr("") : "").filename().string(), true);
         });
         return run({"sync"});
       },
       1, "if the list still lacks it; \"zorvik sync --resend-refused\" sends it now",
       "Something went wrong"},
      {"a ringtone whose audio link is over its limit names the field and the limit",
       [&] {
         return against(hostile.url("/"), {"add", "77"});
       },
       1,
       "its \"url_m4r\" is " + std::to_string(longLink.size()) + " bytes, over the limit of 4096",
       "Something went wrong"},
      {"the server's own reason for a refused search",
       [&] {
         return against(hostile.url("/"), {"search", "refused"});
       },
       1, "search: The search text is longer than 1000 bytes.", ""},
      {"a search whose list cannot be read fails as charts does",
       [&] {
         return against(hostile.url("/"), {"search", "unreadable"});
       },
       1, "search: the server's list cannot be read", ""},
      {"a user's list over its limit says so",
       [&] {
         platform::Limits limits;
         limits.lists.items = 2;
         platform::EnvironmentScope environment;
         environment.setLimits(limits);
         return against(hostile.url("/"), {"my-ringtones"});
       },
       1, "your ringtones on the server: ", "could not be read or stored"},
      {"a collection whose date is over the texts' limit is refused, not taken as none",
       [&] { return against(hostile.url("/"), {"collections"}); }, 1, "a date of 4097 bytes", ""},
      {"--json escapes the bidirectional marks, text replaces them",
       [&] {
         auto json = against(hostile.url("/"), {"--json", "similar", "78"});
         auto text = against(hostile.url("/"), {"similar", "78"});
         json.out += text.out;
         return json;
       },
       0, "\\u200e", "\xE2\x80\x8E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = c.act();
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    const std::string said = outcome.out + outcome.err;
    // Nothing here waits for an answer that cannot come: no wait ran out.
    EXPECT_EQ(said.find(" within "), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    if (!c.never.empty()) {
      EXPECT_EQ(said.find(c.never), std::string::npos) << said;
    }
  }
  EXPECT_TRUE(fs::exists(longName));
}

TEST_F(ZorvikCommandTest, SongNamesPrintOnOneLineAndLongOnesStillMakeAFile) {
  struct Case {
    const char* name;
    std::string song;
  };
  const Case cases[] = {
      {"line break", "two\nlines.m4a"},
      {"long title", std::string(240, 't') + ".m4a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = run({"make-ringtone", makeSong(c.song, 12), "--start", "1", "--end", "11"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(linesOf(made.out).size(), 1u) << made.out;
  }
  std::size_t files = 0;
  for (auto& entry : fs::directory_iterator(appHome_ + "/Documents")) {
    EXPECT_TRUE(entry.path().filename().string().ends_with(".m4r")) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
  auto listed = run({"my-ringtones"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(linesOf(listed.out).size(), 2u) << listed.out;

  auto missing = run({"waveform", temp_.path() + "/no\nsuch.m4a", "--out", "x.png"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(linesOf(missing.err).size(), 1u) << missing.err;
}

// The stored list belongs to the device the keychain identifies: a damaged keychain must not
// turn into a new device whose empty list replaces it.
TEST_F(ZorvikCommandTest, DamagedKeychainStopsEveryCommandUntilTheUserDealsWithIt) {
  auto charts = run({"--json", "charts"});
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);
  const std::string keychain = appHome_ + "/Library/Keychains/generic-passwords.plist";
  const std::string good = zvtest::readFile(keychain);

  for (const char* damage : {"garbage", "more garbage"}) {
    zvtest::writeFile(keychain, damage);
    auto blocked = run({"my-ringtones"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(linesOf(blocked.err).size(), 1u) << blocked.err;
    EXPECT_NE(blocked.err.find(keychain + " is damaged"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("nothing is signed in or merged"), std::string::npos) << blocked.err;
    EXPECT_TRUE(blocked.out.empty()) << blocked.out;
  }
  // Each damaged file is kept under a name of its own.
  EXPECT_EQ(zvtest::readFile(keychain + ".corrupt"), "garbage");
  EXPECT_EQ(zvtest::readFile(keychain + ".corrupt-2"), "more garbage");
  EXPECT_EQ(run({"my-ringtones"}).status, 1);

  // Restored: the same device, the same list.
  zvtest::writeFile(keychain, good);
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{kept});

  // The other way out, followed as the line gives it, starts a new device at once.
  zvtest::writeFile(keychain, "garbage again");
  auto blocked = run({"my-ringtones"});
  const std::size_t rm = blocked.err.find("(rm ");
  ASSERT_NE(rm, std::string::npos) << blocked.err;
  const std::string command = blocked.err.substr(rm + 1, blocked.err.find(") to start", rm) - rm - 1);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(run({"my-ringtones"}).status, 0);
  EXPECT_FALSE(zvtest::fileExists(keychain + ".corrupt"));
}

// A catalogue list within every limit whose entries are long never takes the store past what its
// open accepts: the user's list stays readable through an honest server afterwards, and a store
// over the limit (made under a larger one) opens without its copies of the catalogue.
TEST_F(ZorvikCommandTest, LongCatalogueListsNeverLockTheUsersList) {
  namespace fs = std::filesystem;
  constexpr std::uint64_t kLimit = 256 * 1024;
  const std::string store =
      appHome_ + "/Library/Application Support/" + ZVStoreModel::kStoreFileName;
  auto charts = run({"--json", "charts"});
  const std::int64_t kept = idsOf(charts.out).at(0);
  ASSERT_EQ(run({"add", std::to_string(kept)}).status, 0);

  zvtest::LoopbackServer hostile;
  hostile.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T","token_type":"bearer","expires_in":3600})"));
  platform::Value::List collections;
  for (int i = 1; i <= 2000; ++i)
    collections.push_back(platform::Value::map({{"collection_id", i},
                                                {"event_id", i},
                                                {"name", std::string(200, 'n')},
                                                {"ringtones", platform::Value::List()}}));
  hostile.on("GET", "/api/v3/events",
             Reply::json(platform::JSON::serialize(platform::Value::map(
                 {{"success", true},
                  {"data", platform::Value::map({{"items", std::move(collections)}})}}))));
  const std::string honest = serverURL_;
  struct Case {
    const char* name;
    std::uint64_t writtenUnder;  // the store's limit while the list is stored
  };
  const Case cases[] = {
      {"a list that would pass the limit", kLimit},
      {"a store over the limit", 4 * kLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Limits limits;
    limits.store.storeBytes = c.writtenUnder;
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    serverURL_ = hostile.url("/");
    (void)run({"collections"});
    EXPECT_LE(fs::file_size(store), c.writtenUnder);
    limits.store.storeBytes = kLimit;
    environment.setLimits(limits);
    serverURL_ = honest;
    EXPECT_EQ(myIDs(), std::vector<std::int64_t>{kept});
    EXPECT_LE(fs::file_size(store), kLimit);
  }
}

// The store opens when a command first reads or writes something stored.
TEST_F(ZorvikCommandTest, OnlyCommandsThatUseTheStoreOpenItOrFailOnIt) {
  namespace fs = std::filesystem;
  const std::string store =
      appHome_ + "/Library/Application Support/" + ZVStoreModel::kStoreFileName;
  ASSERT_EQ(run({"charts"}).status, 0);
  EXPECT_FALSE(fs::exists(store));
  ASSERT_EQ(run({"my-ringtones"}).status, 0);
  EXPECT_TRUE(fs::exists(store));

  // A store that cannot be opened fails the commands that use it, saying why, and no other.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store + suffix);
  fs::create_directories(store);
  EXPECT_EQ(run({"charts"}).status, 0);
  for (const char* command : {"my-ringtones", "sync"}) {
    auto failed = run({command});
    EXPECT_EQ(failed.status, 1) << command;
    EXPECT_EQ(linesOf(failed.err).size(), 1u) << failed.err;
    EXPECT_NE(failed.err.find("the app's store " + store + " could not be opened"),
              std::string::npos)
        << failed.err;
  }
}

// A screen whose list or preview cannot be had shows the failure, and `screens` ends with it at
// once, saying why, instead of waiting out its timeout.
TEST_F(ZorvikCommandTest, AScreenThatCannotLoadEndsTheScreensCommandWithTheCause) {
  const std::string store =
      appHome_ + "/Library/Application Support/" + ZVStoreModel::kStoreFileName;
  const std::string downloads = appHome_ + "/tmp/URLSessionDownloads";
  std::optional<zvtest::HeldPort> closed;
  const struct {
    const char* name;
    std::string blocked;  // a folder or a file stands there; empty: the server stops instead
    bool folder;
    std::string message;
  } cases[] = {
      {"the store cannot be opened", store, true,
       "ZVRingtoneCollectionTableViewController: the app's store " + store +
           " could not be opened"},
      {"the preview cannot be written", downloads, false,
       "ZVSelectedRingtoneViewController: The file could not be written. (Not a directory)"},
      // The first screen's list cannot be had: nothing is drawn blank.
      {"the server is down", "", false, "ZVPopularTableViewController: "},
  };
  const std::string folder = temp_.path() + "/screens";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(appHome_);
    fs::remove_all(folder);
    ASSERT_EQ(run({"status"}).status, 0);
    if (c.blocked.empty()) {
      // Its port stays closed: held, so nothing else can listen on it.
      closed.emplace(stopServer());
    } else {
      fs::remove_all(c.blocked);
      if (c.folder) {
        fs::create_directories(c.blocked);
      } else {
        zvtest::writeFile(c.blocked, "not a folder");
      }
    }
    auto screens = run({"screens", "--out", folder});
    EXPECT_EQ(screens.status, 1);
    EXPECT_EQ(linesOf(screens.err).size(), 1u) << screens.err;
    EXPECT_NE(screens.err.find(c.message), std::string::npos) << screens.err;
    EXPECT_EQ(screens.err.find("no answer"), std::string::npos) << screens.err;
    if (c.blocked.empty()) {
      EXPECT_TRUE(screens.out.empty()) << screens.out;
    }
  }
}

// A category without wallpapers is drawn empty as soon as its page answers; the wallpaper screen
// after it then says why it cannot be drawn, long before the timeout.
TEST_F(ZorvikCommandTest, ACategoryWithoutWallpapersEndsScreensAtOnce) {
  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  ASSERT_TRUE((*serverData)->execute("DELETE FROM wallpapers"));
  const std::string folder = temp_.path() + "/screens";
  ZorvikProcess process(processArguments({"--timeout", "30", "screens", "--out", folder}),
                        temp_.path(), 0);
  EXPECT_TRUE(process.endsWithin(zvtest::kHangSeconds)) << process.err();
  EXPECT_EQ(process.status(), 1);
  EXPECT_NE(process.err().find("the first wallpaper category has no wallpapers"), std::string::npos)
      << process.err();
  EXPECT_TRUE(fs::exists(folder + "/ZVWallpapersCollectionViewController.png"));
}

// Catalogue lists a server can send within the reply's size limit: a list refused for its length
// (the most the store reads back of a list included), for an item's size, for an item's address
// past the text limit, or one the store has no room for, ends each command at once, saying why
// (no screen waits out its timeout, a search does not pass for one without results, and the cut
// address is never asked for), and a title of millions of characters is held cut and drawn in
// bounded time. The list limits and the store's are made small here, but for the row of the
// read-back figure.
TEST_F(ZorvikCommandTest, HostileCatalogueListsEndCommandsAtOnceOrAreHeldBounded) {
  auto charts = run({"--json", "charts"});
  ASSERT_EQ(charts.status, 0) << charts.err;
  const std::int64_t first = idsOf(charts.out).at(0);
  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  // The server reads its changed data afresh.
  auto changeServerData = [&](const std::string& sql,
                              const std::vector<devserver::SqlValue>& values = {}) {
    ASSERT_TRUE((*serverData)->execute(sql, values));
    server_.reset();
    startServer(0);
  };
  changeServerData("UPDATE ringtones SET title = ? WHERE id = ?",
                   {std::string(3'000'000, 'x'), first});

  // A catalogue whose one chart item has an audio link of 5,000 bytes.
  zvtest::LoopbackServer hostile;
  hostile.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T","token_type":"bearer","expires_in":3600})"));
  const std::string audioPath = "/audio/" + std::string(5000, 'a');
  hostile.on("GET", "/api/v3/ringtones/top",
             Reply::json(platform::JSON::serialize(platform::Value::map(
                 {{"success", true},
                  {"data", platform::Value::map(
                               {{"items", platform::Value::list({platform::Value::map(
                                              {{"id", 7},
                                               {"title", "Long link"},
                                               {"artist", "Hostile"},
                                               {"url_m4r", hostile.url(audioPath)}})})}})}}))));

  const std::string folder = temp_.path() + "/screens";
  const std::vector<std::vector<std::string>> everyList = {
      {"--json", "charts"}, {"search", "e"}, {"screens", "--out", folder}};
  const std::string readBack = std::to_string(platform::Limits{}.lists.listedRows);
  // Wallpaper categories that take more than the store's room, even without its other copies of
  // the catalogue.
  auto categoriesOverTheStoresRoom = [&](platform::Limits& rowLimits) {
    rowLimits.store.storeBytes = 256 * 1024;
    // A fresh home: no stored copy stands in for the list while it is fetched.
    fs::remove_all(appHome_);
    fs::create_directories(appHome_);
    serverURL_ = server_->baseURL();
    changeServerData(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 2000) INSERT INTO categories (name) SELECT i || ? FROM n",
        {std::string(200, 'c')});
  };
  const ZVParser::ListLimits limits{};
  const struct {
    const char* name;
    ZVParser::ListLimits limits;
    std::string why;  // empty: the commands succeed
    std::vector<std::vector<std::string>> commands;
    // Sets the catalogue and the row's limits up.
    std::function<void(platform::Limits&)> serve;
  } cases[] = {
      {"a title of millions of characters", limits, "", everyList, [](platform::Limits&) {}},
      {"a list over the item cap",
       {3, limits.itemValues},
       "a list of more than 3 items",
       everyList,
       [](platform::Limits&) {}},
      {"an item of too many values",
       {limits.items, 4},
       "a list item of more than 4 values",
       everyList,
       [](platform::Limits&) {}},
      {"an item's address past the text limit",
       limits,
       "\"url_m4r\" is " + std::to_string(hostile.url(audioPath).size()) +
           " bytes, over the limit of 4096 bytes",
       {{"charts"}},
       [&](platform::Limits&) { serverURL_ = hostile.url("/"); }},
      {"a list over the store's room",
       limits,
       "bytes a store of this kind may take",
       {{"screens", "--out", folder}},
       categoriesOverTheStoresRoom},
      {"a list past the rows the store reads back",
       limits,
       "more than " + readBack + " entries",
       {{"categories"}},
       [&](platform::Limits&) {
         serverURL_ = server_->baseURL();
         changeServerData(
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= " +
             readBack + ") INSERT INTO categories(id, name) SELECT 1000000 + i, 'c' FROM n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Limits limits;
    limits.lists.items = c.limits.items;
    limits.lists.itemValues = c.limits.itemValues;
    c.serve(limits);
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    fs::remove_all(folder);
    for (const auto& command : c.commands) {
      SCOPED_TRACE(command.back());
      auto outcome = run(command);
      // No wait ran out: a list refused for what it holds ends the wait at once, with its reason.
      EXPECT_EQ(outcome.err.find(" within "), std::string::npos) << outcome.err;
      if (c.why.empty()) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        continue;
      }
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(linesOf(outcome.err).size(), 1u) << outcome.err;
      EXPECT_NE(outcome.err.find(c.why), std::string::npos) << outcome.err;
    }
  }
  // No address was asked for cut.
  for (const auto& request : hostile.requests())
    EXPECT_EQ(request.path.rfind("/audio", 0), std::string::npos) << request.path.substr(0, 100);
  // The model held the long title cut to its limit.
  serverURL_ = server_->baseURL();
  auto held = run({"--json", "charts"});
  ASSERT_EQ(held.status, 0) << held.err;
  std::optional<std::string> title;
  for (const auto& line : linesOf(held.out)) {
    auto object = platform::JSON::parse(line);
    ASSERT_TRUE(object) << line.substr(0, 200);
    if (object.value()["id"].intOr(0) == first) title = object.value()["title"].stringOr("");
  }
  EXPECT_EQ(title, std::string(platform::Limits::current().texts.modelTextBytes, 'x'));
}

// Pictures whose addresses change at every launch (the server on another port each time) are
// kept on disk within the picture cache's budget, made small here: the oldest go first.
TEST_F(ZorvikCommandTest, ThePictureCacheStaysWithinItsBudgetOverLaunches) {
  platform::Limits limits = platform::Limits::current();
  // Each launch draws some 20 pictures (580 KB), the largest 140 KB.
  limits.diskCaches.pictureBytes = 256 * 1024;
  limits.diskCaches.pictureEntries = 10;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  const std::string cache = appHome_ + "/Library/Caches/ImageCache";
  const std::string folder = temp_.path() + "/screens";
  std::set<std::string> kept;
  for (int launch = 0; launch < 3; ++launch) {
    SCOPED_TRACE(launch);
    server_.reset();
    startServer(0);
    fs::remove_all(folder);
    auto screens = run({"screens", "--out", folder});
    ASSERT_EQ(screens.status, 0) << screens.err;
    std::uintmax_t bytes = 0;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) {
      bytes += entry.file_size();
      names.insert(entry.path().filename().string());
    }
    EXPECT_LE(bytes, limits.diskCaches.pictureBytes);
    EXPECT_LE(names.size(), limits.diskCaches.pictureEntries);
    EXPECT_FALSE(names.empty());
    // Each launch's pictures are new ones.
    for (const auto& name : names) EXPECT_EQ(kept.count(name), 0u);
    kept = names;
  }
}

// Once a command ended, nothing of its run writes into its home: a home removed and made anew
// (as a user may do between two commands) stays empty until the next command takes it, once the
// kits' queues ran what was queued. The event kit's timer, which would start a run later, is off,
// and a run that starts anyway (as a late fire would) writes nothing.
TEST_F(ZorvikCommandTest, NothingWritesIntoTheHomeAfterTheCommandEnds) {
  const std::vector<std::vector<std::string>> commands = {
      {"--json", "charts"}, {"search", "e"}, {"status"}, {"categories"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    auto outcome = run(command);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    fs::remove_all(appHome_);
    fs::create_directories(appHome_);
    auto kit = Tally::sharedInstance()->analyticsController();
    ASSERT_TRUE(kit);
    EXPECT_FALSE(kit->hasMaintenanceTimer());
    kit->maintainSessionFragmentsIgnoringError();
    EXPECT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(zvtest::kHangSeconds));
    EXPECT_TRUE(fs::is_empty(appHome_));
  }
}

TEST_F(ZorvikCommandTest, ProcessesOnOneHomeTakeTurns) {
  auto charts = run({"--json", "charts"});
  const std::string id = std::to_string(idsOf(charts.out).at(0));
  const auto add = processArguments({"add", id});
  std::vector<std::unique_ptr<ZorvikProcess>> processes;
  for (int i = 0; i < 3; ++i)
    processes.push_back(std::make_unique<ZorvikProcess>(add, temp_.path(), i));
  for (auto& p : processes) EXPECT_EQ(p->wait(), 0) << p->err();
  EXPECT_EQ(myIDs(), std::vector<std::int64_t>{std::stoll(id)});
  // The runs' usage hits reached the development server's collection endpoints.
  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  auto hits = (*serverData)->query("SELECT count(*) FROM analytics_hits");
  ASSERT_TRUE(hits) << hits.error().toString();
  EXPECT_GT(hits->at(0).integer(0), 0);

  // While this process holds the home, another gives up after its timeout.
  auto lock = platform::HomeLock::acquire(appHome_, 0);
  ASSERT_TRUE(lock);
  ZorvikProcess waiting(processArguments({"--timeout", "0.2", "charts"}), temp_.path(), 9);
  EXPECT_EQ(waiting.wait(), 1);
  EXPECT_NE(waiting.err().find("another zorvik is working in the app home " + appHome_),
            std::string::npos)
      << waiting.err();
}

// The command never loads the page engine (its libraries load in the page host, which the first
// page a command shows starts): the dynamic loader's trace of each run names every file it mapped.
TEST_F(ZorvikCommandTest, CommandsThatShowNoPageLoadNoPageEngine) {
  const std::vector<std::vector<std::string>> commands = {{"--help"}, processArguments({"charts"})};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string trace = temp_.path() + "/loads-" + std::to_string(i);
    ::setenv("LD_DEBUG", "files", 1);
    ::setenv("LD_DEBUG_OUTPUT", trace.c_str(), 1);
    ZorvikProcess process(commands[i], temp_.path(), 30 + static_cast<int>(i));
    ::unsetenv("LD_DEBUG");
    ::unsetenv("LD_DEBUG_OUTPUT");
    EXPECT_EQ(process.wait(), 0) << process.err();
    std::string loads;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      if (entry.path().filename().string().rfind("loads-" + std::to_string(i) + ".", 0) == 0)
        loads += zvtest::readFile(entry.path().string());
    }
    EXPECT_NE(loads.find("libcurl"), std::string::npos) << "no trace of the run's loads";
    for (const char* engine : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3"})
      EXPECT_EQ(loads.find(engine), std::string::npos) << commands[i].back() << " " << engine;
  }
}

// Where the page engine cannot start (no display and no virtual one to be had, or no temporary
// folder for its private one), the screens are still drawn, the pages as their text, and one
// line on stderr says why, with --verbose (in the log) or without.
TEST_F(ZorvikCommandTest, WithoutThePageEngineWebViewsShowThePagesText) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> environment;  // "" unsets
    bool verbose;
    std::string why;
  };
  const Case cases[] = {
      {"no display",
       {{"DISPLAY", ""}, {"PATH", temp_.path() + "/nothing"}},
       true,
       "web views show the pages' text: the page engine cannot start (Xvfb is not installed)"},
      {"no temporary folder",
       {{"DISPLAY", ""}, {"TMPDIR", temp_.path() + "/no-such-folder"}},
       false,
       "web views show the pages' text: the page engine cannot start (no temporary folder (TMPDIR "
       "is " +
           temp_.path() + "/no-such-folder)"},
  };
  int index = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = temp_.path() + "/screens-" + std::to_string(index);
    auto arguments = processArguments({"screens", "--out", folder});
    arguments.insert(arguments.begin(), {"--ad-server", serverURL_});
    if (c.verbose) arguments.insert(arguments.begin(), "--verbose");
    std::map<std::string, std::optional<std::string>> kept;
    for (const auto& [name, value] : c.environment) {
      const char* was = std::getenv(name.c_str());
      kept[name] = was ? std::optional<std::string>(was) : std::nullopt;
      value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
    }
    ZorvikProcess process(arguments, temp_.path(), index++);
    for (const auto& [name, value] : kept)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    EXPECT_EQ(process.wait(), 0) << process.err();
    const std::string err = process.err();
    const auto first = err.find(c.why);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(c.why, first + 1), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(folder + "/MyRingtonesViewController.png"));
  }
}

// A kit service and a container server that take requests and never answer hold up the first
// screen at most (it waits for what the launch has on its way), not every screen after it, and a
// GIF service that never answers holds up the GIF screen alone, which is drawn without its GIFs: a
// screen held up says what it waits for ("waiting for <screen> (2 requests to <host>, ...)"), and
// only one names each silent service. The time-out leaves a busy machine room for every screen
// after the first screen's half of it.
TEST_F(ZorvikCommandTest, RequestsLeftHangingDoNotHoldUpEveryScreen) {
  const zvtest::HeldPort silent(0, zvtest::HeldPort::Kind::Silent);
  const zvtest::HeldPort silentGifs(0, zvtest::HeldPort::Kind::Silent);
  ASSERT_NE(silent.port(), 0);
  ASSERT_NE(silentGifs.port(), 0);
  const std::string silentHost = "127.0.0.1:" + std::to_string(silent.port());
  const std::string gifHost = "127.0.0.1:" + std::to_string(silentGifs.port());
  const std::string never = "http://" + silentHost + "/";
  const std::string folder = temp_.path() + "/screens";
  ZorvikProcess process(processArguments({"--timeout", "60", "screens", "--out", folder},
                                         {{"--kit-server", never},
                                          {"--container-server", never},
                                          {"--gif-server", "http://" + gifHost + "/"}}),
                        temp_.path(), 40);
  EXPECT_EQ(process.wait(), 0) << process.err();
  for (const char* scene : {"MyRingtonesViewController", "ZVGiffRingtoneViewController", "ShareSheet"})
    EXPECT_TRUE(fs::exists(folder + "/" + scene + ".png")) << scene << process.err();
  std::istringstream err(process.err());
  std::set<std::string> heldUp[2];
  for (std::string line; std::getline(err, line);) {
    const auto waiting = line.find("waiting for ");
    if (waiting == std::string::npos || line.find(" to ") == std::string::npos) continue;
    const std::string screen = line.substr(waiting, line.find(' ', waiting + 12) - waiting);
    if (line.find(silentHost) != std::string::npos) heldUp[0].insert(screen);
    if (line.find(gifHost) != std::string::npos) heldUp[1].insert(screen);
  }
  EXPECT_LE(heldUp[0].size(), 1u) << process.err();
  EXPECT_LE(heldUp[1].size(), 1u) << process.err();
}

// Sends a request a proxy took on to the server on `port` as it came (with `body`, and
// `contentType` in place of its own when given), without the headers of the hop itself, and copies
// the server's answer into `out`; a server that does not answer is a 502.
void forwardRequest(int port, const httplib::Request& in, const std::string& body,
                    httplib::Response& out,
                    const std::optional<std::string>& contentType = std::nullopt) {
  const auto isAny = [](const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (platform::equalsIgnoringASCIICase(name, n)) return true;
    return false;
  };
  httplib::Request forward;
  forward.method = in.method;
  forward.path = in.target;
  forward.body = body;
  if (contentType) forward.headers.emplace("Content-Type", *contentType);
  for (const auto& [name, value] : in.headers) {
    if (contentType && isAny(name, {"Content-Type"})) continue;
    if (!isAny(name, {"Host", "Content-Length", "Accept-Encoding", "Connection"}) &&
        name.find("_ADDR") == std::string::npos && name.find("_PORT") == std::string::npos)
      forward.headers.emplace(name, value);
  }
  httplib::Client server("127.0.0.1", port);
  auto answer = server.send(forward);
  if (!answer) {
    out.status = 502;
    return;
  }
  out.status = answer->status;
  for (const auto& [name, value] : answer->headers) {
    if (!isAny(name, {"Content-Length", "Content-Encoding", "Transfer-Encoding", "Connection"}))
      out.headers.emplace(name, value);
  }
  out.body = answer->body;
}

// A server in front of the development server that answers each request only after `delay`
// seconds, as a far or overloaded one would.
class SlowProxy {
 public:
  // Only the requests `slow` picks are late (every request without it); those `answer` answers
  // itself (it says so) never reach the development server.
  SlowProxy(int target, double delay, std::function<bool(const httplib::Request&)> slow = nullptr,
            std::function<bool(const httplib::Request&, httplib::Response&)> answer = nullptr)
      : target_(target), delay_(delay) {
    auto forward = [this, slow, answer](const httplib::Request& req, httplib::Response& res) {
      if (answer && answer(req, res)) return;
      if (!slow || slow(req)) {
        std::unique_lock lock(mutex_);
        stopped_.wait_for(lock, std::chrono::duration<double>(delay_), [this] { return stop_; });
        if (stop_) return;
      }
      if (!req.is_multipart_form_data()) return forwardRequest(target_, req, req.body, res);
      // The parts the server took apart are passed on in a body of the proxy's own boundary.
      const std::string boundary = "proxied-part-boundary";
      std::string body;
      for (const auto& [name, part] : req.files) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
        if (!part.content_type.empty()) body += "\r\nContent-Type: " + part.content_type;
        body += "\r\n\r\n" + part.content + "\r\n";
      }
      body += "--" + boundary + "--\r\n";
      forwardRequest(target_, req, body, res, "multipart/form-data; boundary=" + boundary);
    };
    server_.Get(".*", forward);
    server_.Post(".*", forward);
    server_.Put(".*", forward);
    server_.Delete(".*", forward);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~SlowProxy() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  const int target_;
  const double delay_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// An upload that does not end by the deadline leaves the made ringtone kept and queued: the
// command succeeds, says the upload is pending, and names the server it waited for. The next
// command looks for its copy at once and, finding none, sends it again, once: late again, it ends
// by its deadline naming the server and still shows the stored list; later ones send nothing until
// the user asks (sync says so), and once the server answers in time the ringtone is on it once.
TEST_F(ZorvikCommandTest, ALateUploadLeavesTheMadeRingtonePending) {
  std::atomic<bool> late{true};
  std::atomic<int> posts{0};
  SlowProxy slow(
      server_->port(), 60,
      [&late](const httplib::Request& req) {
        return late && req.method == "POST" && req.path == "/api/v3/ringtones";
      },
      [&posts](const httplib::Request& req, httplib::Response&) {
        if (req.method == "POST" && req.path == "/api/v3/ringtones") ++posts;
        return false;
      });
  std::vector<std::string> arguments{"--home", appHome_, "--server", slow.url(), "--timeout", "5"};
  for (const char* option : {"--gif-server", "--push-server", "--container-server", "--kit-server"})
    arguments.insert(arguments.end(), {option, serverURL_});
  auto command = [&](std::vector<std::string> words, bool json) {
    auto all = arguments;
    if (json) all.insert(all.begin(), "--json");
    all.insert(all.end(), words.begin(), words.end());
    return run(all, false, false);
  };
  const std::string slowServer = slow.url().substr(0, slow.url().size() - 1);
  auto made =
      command({"make-ringtone", makeSong("late.m4a", 12), "--start", "1", "--end", "11"}, true);
  EXPECT_EQ(made.status, 0) << made.err;
  auto record = platform::JSON::parse(linesOf(made.out).at(0));
  ASSERT_TRUE(record) << made.out;
  EXPECT_FALSE(record.value()["uploaded"].boolOr(true));
  EXPECT_NE(made.err.find("the upload is pending (uploading it to " + slowServer),
            std::string::npos)
      << made.err;
  EXPECT_EQ(posts, 1);

  // Listed while it waits, it shows no id of the server's (its 0 names nothing a command takes).
  // The server may still be storing it: it is not sent again before its settle time.
  auto listed = command({"my-ringtones"}, false);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(posts, 1);
  const auto lines = linesOf(listed.out);
  ASSERT_EQ(lines.size(), 1u) << listed.out;
  EXPECT_EQ(lines[0].rfind("-\t", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("late\t10 s\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("upload-pending"), std::string::npos) << lines[0];

  auto json = command({"my-ringtones"}, true);
  EXPECT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(linesOf(json.out).size(), 1u) << json.out;
  auto object = platform::JSON::parse(linesOf(json.out)[0]).value();
  EXPECT_TRUE(object["id"].isNull()) << json.out;
  EXPECT_TRUE(object["uploadPending"].boolOr(false)) << json.out;
  auto synced = command({"sync"}, false);
  EXPECT_EQ(synced.status, 1) << synced.err;
  EXPECT_NE(synced.err.find("the upload of \"late\" left at "), std::string::npos) << synced.err;
  EXPECT_NE(synced.err.find("\"zorvik sync --resend-refused\" sends it now"), std::string::npos)
      << synced.err;
  EXPECT_EQ(posts, 1);

  // The server answers in time again: sent when the user asks, and listed once under its id.
  late = false;
  auto resent = command({"sync", "--resend-refused"}, false);
  EXPECT_EQ(resent.status, 0) << resent.err;
  EXPECT_EQ(posts, 2);
  const auto ids = idsOf(command({"my-ringtones"}, true).out);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_GT(ids[0], 0);
}

// A made ringtone whose upload the server refused has one state, told the same by every command
// in text and JSON: make-ringtone, my-ringtones and sync say it is refused (not pending), and the
// user can send it again (sync --resend-refused) or drop it (remove its file; the next sync drops
// the row).
TEST_F(ZorvikCommandTest, ARefusedUploadIsToldAsRefusedEverywhereAndCanBeSentAgainOrDropped) {
  // The service refuses the upload (413 with its own error reply) while `refuse` holds.
  std::atomic<bool> refuse{true};
  SlowProxy proxy(
      server_->port(), 0, [](const httplib::Request&) { return false; },
      [&refuse](const httplib::Request& req, httplib::Response& res) {
        if (!refuse || req.method != "POST" || req.path != "/api/v3/ringtones") return false;
        // The service's own refusal: a proxy's bare 413 would refuse nothing for good.
        res.status = 413;
        res.set_content(
            R"({"success":false,"code":413,"message":"The ringtone is too large.","data":null})",
            "application/json");
        return true;
      });
  std::vector<std::string> base{"--server", proxy.url()};
  for (const char* option : {"--gif-server", "--push-server", "--container-server", "--kit-server"})
    base.insert(base.end(), {option, serverURL_});
  auto command = [&](std::vector<std::string> words, bool json) {
    std::vector<std::string> arguments = base;
    if (json) arguments.insert(arguments.begin(), "--json");
    arguments.insert(arguments.end(), words.begin(), words.end());
    return run(arguments, false);
  };
  auto made =
      command({"make-ringtone", makeSong("big.m4a", 12), "--start", "1", "--end", "11"}, true);
  EXPECT_EQ(made.status, 1) << made.err;
  EXPECT_NE(made.err.find("refused its upload"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("--resend-refused"), std::string::npos) << made.err;
  const auto record = platform::JSON::parse(linesOf(made.out).at(0)).value();
  EXPECT_FALSE(record["uploaded"].boolOr(true));
  EXPECT_TRUE(record["uploadRefused"].boolOr(false));
  const std::string file = record["path"].stringOr("");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto text = command({"my-ringtones"}, false);
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(linesOf(text.out).size(), 1u) << text.out;
    EXPECT_NE(text.out.find("upload-refused"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("upload-pending"), std::string::npos) << text.out;
    auto json = command({"my-ringtones"}, true);
    const auto listed = platform::JSON::parse(linesOf(json.out).at(0)).value();
    EXPECT_TRUE(listed["uploadRefused"].boolOr(false)) << json.out;
    EXPECT_FALSE(listed["uploadPending"].boolOr(true)) << json.out;
    auto synced = command({"sync"}, true);
    EXPECT_EQ(synced.status, 1) << synced.err;
    const auto counts = platform::JSON::parse(linesOf(synced.out).at(0)).value();
    EXPECT_EQ(counts["pendingUploads"].intOr(-1), 0) << synced.out;
    EXPECT_EQ(counts["refusedUploads"].intOr(-1), 1) << synced.out;
    EXPECT_NE(synced.err.find("--resend-refused"), std::string::npos) << synced.err;
    EXPECT_NE(synced.err.find("HTTP 413: The ringtone is too large."), std::string::npos)
        << synced.err;
    EXPECT_NE(synced.err.find(file), std::string::npos) << synced.err;
  }

  // Sent again once the server takes it.
  refuse = false;
  auto resent = command({"sync", "--resend-refused"}, true);
  EXPECT_EQ(resent.status, 0) << resent.err;
  auto json = command({"my-ringtones"}, true);
  auto listed = platform::JSON::parse(linesOf(json.out).at(0)).value();
  EXPECT_GT(listed["id"].intOr(0), 0) << json.out;
  EXPECT_FALSE(listed["uploadRefused"].boolOr(true)) << json.out;

  // Another one refused, then dropped: its file removed, the next sync drops its row.
  refuse = true;
  made = command({"make-ringtone", makeSong("other.m4a", 12), "--start", "1", "--end", "11"}, true);
  EXPECT_EQ(made.status, 1) << made.err;
  const std::string other =
      platform::JSON::parse(linesOf(made.out).at(0)).value()["path"].stringOr("");
  ASSERT_TRUE(fs::remove(other)) << other;
  auto dropped = command({"sync"}, true);
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(linesOf(command({"my-ringtones"}, false).out).size(), 1u);
}

// Every server answers each request after nine tenths of the time-out: all the waits of a
// command draw from one deadline, so it ends by that deadline, saying so, where waits of their
// own would each get their answer in time and the command would succeed.
TEST_F(ZorvikCommandTest, WithEveryServerSlowACommandEndsByItsOneDeadline) {
  constexpr double kTimeout = 2;
  SlowProxy slow(server_->port(), 0.9 * kTimeout);
  std::map<std::string, std::string> everywhere;
  for (const char* option : {"--server", "--gif-server", "--analytics-server", "--push-server",
                             "--container-server", "--kit-server"})
    everywhere[option] = slow.url();
  const std::string folder = temp_.path() + "/screens";
  const std::vector<std::string> commands[] = {
      {"charts"}, {"screens", "--out", folder}, {"open", "zorvik://ringtone/33"}};
  int index = 60;
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    std::vector<std::string> arguments{"--timeout", "2", "--store-lookup", slow.url() + "lookup"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    ZorvikProcess process(processArguments(arguments, everywhere), temp_.path(), index++);
    ASSERT_TRUE(process.endsWithin(zvtest::kHangSeconds)) << process.err();
    // `open` asks one thing, whose answer may come just inside the deadline: it may succeed. The
    // others ask several things one after another, which cannot all come within it.
    if (command.front() == "open" && process.status() == 0) continue;
    EXPECT_EQ(process.status(), 1) << process.err();
    EXPECT_NE(process.err().find("within 2 s"), std::string::npos) << process.err();
  }
}

// Every server answers after nine tenths of the time-out, so each command's deadline passes
// while a reply is on its way, which then comes while the run ends: whatever its completion
// touches is its own, so the command ends by itself, saying why (run under the sanitizers, a
// completion writing into a frame that is gone fails the run). Each command in a home of its own,
// all at once.
TEST_F(ZorvikCommandTest, ACommandWhoseDeadlineEndsWithAReplyOnItsWayEndsByItself) {
  constexpr double kTimeout = 3;
  const std::string id = std::to_string(idsOf(run({"--json", "charts"}).out).at(0));
  const std::string song = makeSong("cut.m4a", 12);
  struct Case {
    std::vector<std::string> command;
    // What the home holds before, made against the development server directly.
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {{"add", id}, {}},
      {{"delete", id}, {"add", id}},
      {{"my-ringtones"}, {"add", id}},
      {{"sync"}, {"add", id}},
      {{"search", "Comet"}, {}},
      {{"similar", id}, {}},
      {{"collections"}, {}},
      {{"make-ringtone", song, "--start", "0", "--end", "10"}, {}},
      {{"video-tone", "--gif", "zv3igd", "--ringtone", id}, {"add", id}},
      {{"status"}, {}},
      {{"open", "zorvik://ringtone/" + id}, {}},
  };
  SlowProxy slow(server_->port(), 0.9 * kTimeout);
  std::map<std::string, std::string> everywhere;
  for (const char* option : {"--server", "--gif-server", "--analytics-server", "--push-server",
                             "--container-server", "--kit-server"})
    everywhere[option] = slow.url();
  const std::string home = appHome_;
  std::vector<std::unique_ptr<ZorvikProcess>> processes;
  int index = 120;
  for (const auto& c : cases) {
    appHome_ = temp_.path() + "/home-" + std::to_string(index);
    fs::create_directories(appHome_);
    if (!c.before.empty()) {
      EXPECT_EQ(run(c.before).status, 0) << c.command.front();
    }
    std::vector<std::string> arguments{"--timeout", "3", "--store-lookup", slow.url() + "lookup"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    processes.push_back(std::make_unique<ZorvikProcess>(processArguments(arguments, everywhere),
                                                        temp_.path(), index++));
  }
  appHome_ = home;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    SCOPED_TRACE(cases[i].command.front());
    auto& process = *processes[i];
    ASSERT_TRUE(process.endsWithin(zvtest::kHangSeconds)) << process.err();
    // Ended by itself (a signal leaves no status), with a reason when it failed.
    EXPECT_TRUE(process.status() == 0 || process.status() == 1) << process.err();
    if (process.status() == 1) {
      EXPECT_NE(process.err().find("zorvik: "), std::string::npos);
    }
    EXPECT_EQ(process.err().find("Sanitizer"), std::string::npos) << process.err();
  }
}

// The memory a process and every process under it hold together, as the machine counts it: each
// one's share of what is in memory (PSS), so a page they share (a library's) counts once in all.
std::size_t treeMemoryBytes(pid_t root) {
  std::size_t held = 0;
  std::ifstream rollup("/proc/" + std::to_string(root) + "/smaps_rollup");
  for (std::string key; rollup >> key;) {
    if (key == "Pss:" && rollup >> held) held <<= 10;
  }
  std::error_code error;
  for (const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(root) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) held += treeMemoryBytes(child);
  }
  return held;
}

// The template an ad request asks for ("TEMPLATE_ID", in its query or its form).
int templateOf(const zvtest::RecordedRequest& request) {
  for (const std::string* text : {&request.target, &request.body}) {
    if (const auto at = text->find("TEMPLATE_ID="); at != std::string::npos) {
      return std::atoi(text->c_str() + at + 12);
    }
  }
  return 0;
}

// An interstitial's reply as ad servers write it, with this markup.
Reply interstitialReply(const std::string& markup) {
  using platform::Value;
  const Value definition = Value::map({{"type", "interstitial"},
                                       {"min_viewability_percentage", 1},
                                       {"refresh", 0},
                                       {"refresh_threshold", 0},
                                       {"cacheable", false},
                                       {"placement_width", 0},
                                       {"placement_height", 0}});
  const Value ad =
      Value::map({{"adapter", "AN"},
                  {"data", Value::map({{"markup", markup},
                                       {"activation_command", "vavezaziAd.activate();"},
                                       {"request_id", "R"}})}});
  return Reply::json(platform::JSON::serialize(Value::map(
      {{"type", "ads"},
       {"code", 0},
       {"message", ""},
       {"placements",
        Value::list({Value::map({{"definition", definition}, {"ads", Value::list({ad})}})})}})));
}

// Ad servers that mean harm, each reply's markup different as a real server's (its own ad id):
// `screens` ends by itself and draws every screen, and the whole process tree (the app, its
// display, the page engine's processes) stays within the engine's budget. The ads are optional:
// they share a small wait of their own under the one `--timeout`, whose end the log names. (How
// long `screens` takes is the benchmarks' claim, BM_ScreensWithAndWithoutPageEngine.)
TEST_F(ZorvikCommandTest, HostileAdServersCostScreensABoundedTimeAndMemory) {
  const std::string close =
      "<a href='vvad://close' style='position:absolute;left:0;top:0;width:80px;height:80px'>"
      "close</a><script>var vavezaziAd = { activate: function() {} };</script>";
  struct Case {
    std::string name;
    std::string body;  // the page's body after its ad id
    bool stalls = false;
  };
  const Case cases[] = {
      {"a reply that stalls after its first byte", "", true},
      {"a picture that never comes", "<img src='/never.png'>"},
      {"an endless script", "<script>while (true) {}</script>"},
      {"endless dialogs", "<script>while (true) alert('win');</script>"},
      {"a blob bomb",
       "<script>var kept = []; for (var i = 0; i < 160; i++)"
       " kept.push(new Blob([new Uint8Array(8 << 20).fill(i)]));</script>"},
      {"a cookie flood",
       "<script>var v = 'x'.repeat(4000); for (var i = 0; i < 3000; i++)"
       " document.cookie = 'c' + i + '=' + v + '; max-age=86400';</script>"},
      // The engine's own answer to printing is a modal dialog that would hold the app for good.
      {"print on load", "<script>print();</script>"},
      {"print later", "<script>setTimeout(function() { print(); }, 200);</script>"},
      {"print as the activation command",
       "<script>vavezaziAd.activate = function() { print(); };</script>"},
  };
  int index = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::LoopbackServer ads;
    Reply held = Reply::text("");
    held.hold = true;
    ads.on("GET", "/never.png", held);
    std::atomic<int> served = 0;
    ads.on("POST", "/network_ads_common/", [&](const zvtest::RecordedRequest& request) {
      if (const int asked = templateOf(request); asked < 101 || asked > 103) {
        return Reply::json(R"({"type":"ads","code":1,"message":"No fill","placements":[]})");
      }
      if (c.stalls) {
        Reply stalled = Reply::json("");
        stalled.generatedBodySize = 1 << 20;
        stalled.stallAfterBytes = 1;
        return stalled;
      }
      return interstitialReply("<html><body><!-- ad " + std::to_string(++served) + " -->" + close +
                               c.body + "</body></html>");
    });
    const std::string folder = temp_.path() + "/screens-" + std::to_string(index);
    // A wait that took the whole time-out would leave the screens after it undrawn (exit 1).
    auto arguments =
        processArguments({"--verbose", "--timeout", "120", "screens", "--out", folder});
    arguments.insert(arguments.begin(), {"--ad-server", ads.url("/")});
    ZorvikProcess process(arguments, temp_.path(), ++index);
    std::size_t peak = 0;
    EXPECT_TRUE(process.endsWithin(zvtest::kHangSeconds, [&] {
      peak = std::max(peak, treeMemoryBytes(process.pid()));
    })) << process.err();
    EXPECT_EQ(process.status(), 0) << process.err();
    EXPECT_TRUE(fs::exists(folder + "/MyRingtonesViewController.png")) << process.err();
    // The engine's processes hold 1 GB together at most (PSS, as the budget counts them); the app,
    // its display and the host hold the rest.
    EXPECT_LT(peak, std::size_t{1300} << 20);
    // An ad that never came is given up, and the log says why.
    if (c.stalls) {
      EXPECT_NE(process.err().find("gave up waiting for the my-ringtones interstitial: the 4 s"),
                std::string::npos)
          << process.err();
    }
    ads.releaseHeldReplies();
  }
}

TEST_F(ZorvikCommandTest, ALaunchRegistersTheBuildWithTheKitService) {
  const auto status = processArguments({"status"}, {{"--kit-server", serverURL_ + "/"}});
  auto registered = [&] {
    auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
    auto rows = (*serverData)->query("SELECT count(*) FROM kit_apps");
    return rows && rows->at(0).integer(0) > 0;
  };
  // The registration runs beside the command; a later launch finds it done.
  for (int run = 0; run < 3 && !registered(); ++run) {
    ZorvikProcess process(status, temp_.path(), 20 + run);
    EXPECT_EQ(process.wait(), 0) << process.err();
  }
  EXPECT_TRUE(registered());
  auto settings = zvtest::readFile(appHome_ + "/Library/Caches/vo.zurire.ved.ero.data/" +
                                   "viz.vesk.Zorvik/settings.json");
  EXPECT_NE(settings.find("\"analytics\""), std::string::npos) << settings;
}

// The kits' event log uploads the fragments it packaged before the run ends, so they do not pile
// up in the home (each later run would list, prune and send them again). A fragment packaged
// while the run's upload pass is under way waits for the next run.
TEST_F(ZorvikCommandTest, TheKitsEventLogIsSentBeforeTheRunEnds) {
  const auto charts = processArguments({"charts"});
  namespace fs = std::filesystem;
  auto packagedFragments = [this] {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(appHome_ + "/Library/Caches")) {
      if (entry.path().parent_path().parent_path().filename() == "PACKAGED") ++count;
    }
    return count;
  };
  for (int launch = 0; launch < 4; ++launch) {
    ZorvikProcess process(charts, temp_.path(), 40 + launch);
    EXPECT_EQ(process.wait(), 0) << process.err();
    EXPECT_LE(packagedFragments(), 1u) << launch;
  }
  EXPECT_FALSE(fs::is_empty(data_ + "/kit-events"));
}

// Passes each request on to the development server and its answer back, but the answer to the
// first ringtone upload never reaches the app. `Cut`: the server stores it and the connection is
// cut after the answer's head. The others send no byte of an answer until release() (while the
// test ends the app's process): `Kept`, the server stored it first; `Dropped`, the request was
// read whole and never passed on; `DroppedUnread`, its body was never even read.
class UploadAnswerLosingProxy {
 public:
  enum class Upload { Cut, Kept, Dropped, DroppedUnread };

  UploadAnswerLosingProxy(int serverPort, Upload upload)
      : serverPort_(serverPort), upload_(upload) {
    const auto plain = [this](const httplib::Request& in, httplib::Response& out) {
      forwardRequest(serverPort_, in, in.body, out);
    };
    proxy_.Get(".*", plain);
    proxy_.Delete(".*", plain);
    proxy_.Put(".*", plain);
    proxy_.Post(".*", [this](const httplib::Request& in, httplib::Response& out,
                             const httplib::ContentReader& read) {
      bool first = false;
      if (in.path == "/api/v3/ringtones") {
        std::lock_guard lock(mutex_);
        first = uploads_++ == 0;
      }
      if (first && upload_ == Upload::DroppedUnread) return stall(out);
      std::string body;
      std::optional<std::string> contentType;
      if (in.is_multipart_form_data()) {
        // The parts are passed on as they came, in a body of the proxy's own boundary.
        const std::string boundary = "proxied-part-boundary";
        std::vector<std::pair<std::string, std::string>> parts;  // head, content
        read(
            [&](const httplib::MultipartFormData& part) {
              std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                                 part.name + "\"";
              if (!part.filename.empty()) head += "; filename=\"" + part.filename + "\"";
              if (!part.content_type.empty()) head += "\r\nContent-Type: " + part.content_type;
              parts.emplace_back(head + "\r\n\r\n", "");
              return true;
            },
            [&](const char* bytes, std::size_t size) {
              parts.back().second.append(bytes, size);
              return true;
            });
        for (const auto& [head, content] : parts) body += head + content + "\r\n";
        body += "--" + boundary + "--\r\n";
        contentType = "multipart/form-data; boundary=" + boundary;
      } else {
        read([&](const char* bytes, std::size_t size) {
          body.append(bytes, size);
          return true;
        });
      }
      if (first && upload_ == Upload::Dropped) return stall(out);
      forwardRequest(serverPort_, in, body, out, contentType);
      if (first) stall(out);
    });
    port_ = proxy_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { proxy_.listen_after_bind(); });
  }
  ~UploadAnswerLosingProxy() {
    release();
    proxy_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Waits until the first upload is where it stays (stored, or dropped).
  bool waitForUpload() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, zvtest::kHangLimit, [this] { return stalled_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  // Sends nothing until release() unless cut; then the head goes out and the body never does.
  void stall(httplib::Response& out) {
    std::unique_lock lock(mutex_);
    stalled_ = true;
    changed_.notify_all();
    if (upload_ != Upload::Cut) changed_.wait(lock, [this] { return released_; });
    const std::size_t length = std::max<std::size_t>(out.body.size(), 1);
    out.body.clear();
    out.set_content_provider(length, "application/json",
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  }

  const int serverPort_;
  const Upload upload_;
  httplib::Server proxy_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int uploads_ = 0;
  bool stalled_ = false;
  bool released_ = false;
};

// A made ringtone's upload whose answer never reached the app (the connection cut after its head,
// or the app's process ended by a signal while it waited for a server that sent no byte) is on
// the server once, whether or not the server stored it, and listed once under that copy's id:
// one the server stored is taken by the very next sync, one it did not is held until its settle
// time or until the user asks. The moment of the signal is drawn (ZORVIK_STALL_SEED replays it).
TEST_F(ZorvikCommandTest, AnUploadWhoseAnswerWasLostIsListedOnce) {
  using Upload = UploadAnswerLosingProxy::Upload;
  struct Case {
    const char* name;
    Upload upload;
    int signal;  // 0: the answer is cut and the command runs in process
  };
  const Case cases[] = {
      {"the answer cut off", Upload::Cut, 0},
      {"SIGTERM awaiting it; the server kept it", Upload::Kept, SIGTERM},
      {"Ctrl-C awaiting it; the server kept it", Upload::Kept, SIGINT},
      {"Ctrl-C awaiting it; the server dropped it", Upload::Dropped, SIGINT},
      {"Ctrl-C awaiting it; the server never read it", Upload::DroppedUnread, SIGINT},
  };
  const char* seedText = std::getenv("ZORVIK_STALL_SEED");
  const std::uint64_t seed =
      seedText && *seedText ? std::strtoull(seedText, nullptr, 10) : std::random_device()();
  SCOPED_TRACE("ZORVIK_STALL_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  const auto serverCopies = [&] {
    std::set<std::int64_t> ids;
    auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
    EXPECT_TRUE(serverData) << serverData.error().toString();
    auto rows = (*serverData)->query("SELECT id FROM ringtones WHERE uploaded_by IS NOT NULL");
    EXPECT_TRUE(rows) << rows.error().toString();
    for (const auto& row : *rows) ids.insert(row.integer(0));
    return ids;
  };
  const std::string honest = serverURL_;
  std::size_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool stored = c.upload == Upload::Cut || c.upload == Upload::Kept;
    const std::string song = makeSong("lost-" + std::to_string(made) + ".m4a", 12);
    const std::vector<std::string> make{"--json", "make-ringtone", song, "--start",
                                        "1",      "--end",         "11"};
    UploadAnswerLosingProxy proxy(server_->port(), c.upload);
    if (c.signal != 0) {
      ZorvikProcess app(processArguments(make, {{"--server", proxy.url()}}), temp_.path(), 60);
      ASSERT_TRUE(proxy.waitForUpload());
      const auto pause = std::uniform_int_distribution<int>(0, 300)(random);
      SCOPED_TRACE("the signal " + std::to_string(pause) + " ms after the upload stalled");
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      ::kill(app.pid(), c.signal);
      EXPECT_TRUE(app.endsWithin(zvtest::kHangSeconds));
      EXPECT_EQ(app.err().find("minute"), std::string::npos) << app.err();
    } else {
      serverURL_ = proxy.url();
      auto outcome = run(make);
      serverURL_ = honest;
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    }
    ++made;
    EXPECT_EQ(serverCopies().size(), stored ? made : made - 1);
    serverURL_ = proxy.url();
    if (!stored) {
      // Not on the list: the server may still be storing it, so it is held until its settle
      // time, and sent when the user asks.
      auto held = run({"sync"});
      EXPECT_EQ(held.status, 1) << held.err;
      EXPECT_NE(held.err.find("\"zorvik sync --resend-refused\" sends it now"), std::string::npos)
          << held.err;
      EXPECT_EQ(serverCopies().size(), made - 1);
      auto resent = run({"sync", "--resend-refused"});
      EXPECT_EQ(resent.status, 0) << resent.err;
    }
    // The same server, then once more: its copy taken or sent once.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "the next sync" : "the sync after");
      auto synced = run({"sync"});
      EXPECT_EQ(synced.status, 0) << synced.err;
      EXPECT_NE(synced.out.find(", 0 uploads pending"), std::string::npos) << synced.out;
      EXPECT_EQ((synced.out + synced.err).find("minute"), std::string::npos) << synced.err;
      const auto listed = myIDs();
      EXPECT_EQ(serverCopies().size(), made);
      EXPECT_EQ(std::set<std::int64_t>(listed.begin(), listed.end()), serverCopies());
      EXPECT_EQ(listed.size(), made);
    }
    // Sent again only when the server had not stored it.
    EXPECT_EQ(proxy.uploads(), stored ? 1 : 2);
    serverURL_ = honest;
  }
}

// Whatever stands in place of a file the app or its kits read or write at launch (a FIFO, a link
// to a file elsewhere), the launch ends by itself (done, or by its deadline, saying so), writes
// nothing through the link and sends nothing of what it names.
TEST_F(ZorvikCommandTest, EveryLaunchEndsByItselfWhateverTheHomeHolds) {
  const auto status = processArguments({"--timeout", "5", "status"});
  const auto crash = processArguments({"--timeout", "5", "--crash-after-launch", "status"});
  const std::string outside = zvtest::writeFile(temp_.path() + "/outside", "not the app's");
  const std::string reports = appHome_ + "/Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3";
  // Files of the home, and files of the report a crashed launch leaves ("" when none).
  const std::pair<const char*, const char*> files[] = {
      {"Library/Caches/vo.zurire.ved.ero.data/viz.vesk.Zorvik/settings.json", ""},
      {"Library/AppEvents/events.log", ""},
      {"Library/Preferences/viz.vesk.Zorvik.plist", ""},
      {"Library/Application Support/vir.ezevirevadu/CRKUserDefaults.plist", ""},
      {"Library/PushBackend/installation.json", ""},
      {"Library/Keychains/generic-passwords.plist", ""},
      {"", "sdk.log"},
      {"", "internal_incremental_kv.crkrecord"},
      {"", "signal.crkrecord"},
  };
  int index = 50;
  for (const auto& [file, reportFile] : files) {
    for (bool fifo : {true, false}) {
      SCOPED_TRACE(std::string(file) + reportFile + (fifo ? " (FIFO)" : " (link)"));
      std::string path = appHome_ + "/" + file;
      if (*reportFile) {
        ZorvikProcess crashed(crash, temp_.path(), index++);
        ASSERT_TRUE(crashed.endsWithin(zvtest::kHangSeconds));
        const auto active = fs::directory_iterator(reports + "/active");
        ASSERT_NE(active, fs::directory_iterator());
        path = active->path().string() + "/" + reportFile;
      } else {
        ZorvikProcess before(status, temp_.path(), index++);
        ASSERT_TRUE(before.endsWithin(zvtest::kHangSeconds));
      }
      fs::remove(path);
      if (fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        fs::create_symlink(outside, path);
      }
      ZorvikProcess launch(status, temp_.path(), index++);
      ASSERT_TRUE(launch.endsWithin(zvtest::kHangSeconds)) << launch.err();
      // Ended by itself (a signal leaves no status), with its reason when it failed or refused
      // what stands there (the keychain's or the preferences' place: exit 2).
      EXPECT_TRUE(launch.status() >= 0 && launch.status() <= 2) << launch.err();
      if (launch.status() != 0) {
        EXPECT_NE(launch.err().find("zorvik: "), std::string::npos) << launch.err();
      }
      fs::remove_all(appHome_);
      fs::create_directories(appHome_);
    }
  }
  EXPECT_EQ(zvtest::readFile(outside), "not the app's");
  for (const auto& entry : fs::recursive_directory_iterator(data_)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".sqlite") continue;
    EXPECT_EQ(zvtest::readFile(entry.path().string()).find("not the app's"), std::string::npos)
        << entry.path();
  }
}

// Launches that crash right after their start, then clean ones: each crash reaches the kit
// service once, though each launch ends as soon as its command is done.
TEST_F(ZorvikCommandTest, EachCrashReachesTheKitServiceOnce) {
  const auto crash = processArguments({"--crash-after-launch", "status"});
  const auto clean = processArguments({"status"});
  int index = 80;
  for (const auto* arguments : {&crash, &crash, &clean, &clean}) {
    ZorvikProcess launch(*arguments, temp_.path(), index++);
    ASSERT_TRUE(launch.endsWithin(zvtest::kHangSeconds));
  }
  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  auto rows =
      (*serverData)->query("SELECT report_id, count(*) FROM kit_reports GROUP BY report_id");
  ASSERT_TRUE(rows) << rows.error().toString();
  EXPECT_EQ(rows->size(), 2u);
  for (const auto& row : *rows) EXPECT_EQ(row.integer(1), 1) << row.text(0);
}

TEST_F(ZorvikCommandTest, ACrashIsReportedToTheKitServiceByTheNextLaunch) {
  ZorvikProcess crash(processArguments({"--crash-after-launch", "status"}), temp_.path(), 30);
  EXPECT_EQ(crash.wait(), -1) << crash.err();  // ended by its signal

  auto serverData = devserver::SqliteDatabase::open(data_ + "/devserver.sqlite");
  ASSERT_TRUE(serverData) << serverData.error().toString();
  auto reports = [&] {
    auto rows = (*serverData)->query("SELECT parts FROM kit_reports ORDER BY id");
    return rows ? *rows : std::vector<devserver::SqlRow>{};
  };
  EXPECT_TRUE(reports().empty());
  // The next launch sends the report (during its start when the crashed launch died before its
  // first main-queue turn, else beside its command, which may leave it to a later launch).
  const auto next = processArguments({"status"});
  for (int run = 0; run < 3 && reports().empty(); ++run) {
    ZorvikProcess launch(next, temp_.path(), 31 + run);
    EXPECT_EQ(launch.wait(), 0) << launch.err();
  }
  auto rows = reports();
  ASSERT_EQ(rows.size(), 1u);
  auto parts = platform::JSON::parse(rows[0].text(0));
  ASSERT_TRUE(parts);
  std::map<std::string, std::string> stored;
  for (const auto& part : *parts->asList()) {
    EXPECT_TRUE(part["gunzipped"].boolOr(false)) << part.description();
    stored[part["field"].stringOr("")] = part["stored_as"].stringOr("");
  }
  ASSERT_TRUE(stored.count("signal") && stored.count("signal.crkrecord") &&
              stored.count("metadata"));
  const std::string folder = data_ + "/kit-reports/";
  EXPECT_NE(zvtest::readFile(folder + stored["signal"]).find("\"signal\""), std::string::npos);
  // Symbolicated against this build: the function that trapped is named.
  const std::string symbolicated = zvtest::readFile(folder + stored["signal.crkrecord"]);
  EXPECT_NE(symbolicated.find("Vovudivirez::crash()"), std::string::npos) << symbolicated;
  // Nothing of the crashed launch is left to send again.
  const std::string tree = appHome_ + "/Library/Caches/vir.ezevirevadu.data/viz.vesk.Zorvik/v3";
  EXPECT_TRUE(fs::is_empty(tree + "/prepared"));
  EXPECT_TRUE(fs::is_empty(tree + "/processing"));
}

}  // namespace
