/*
 * Tests the start of the kit core, its configuration, the stored settings and the registration of
 * a build. DazudiTest registers fake kits in the class registry and puts a made-up Info.plist and
 * a temporary home in place of the real ones. DZDOnboardingTest builds on it with a loopback
 * server as the kit service and records each notification with the number of requests seen by
 * then, which lets the tests check order as well as outcome. The shared instance and the registry
 * outlive a single test, so both are reset around each one.
 */
#include "kits/core/Dazudi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "kits/core/CRKUserDefaults.h"
#include "kits/core/DZDKit.h"
#include "kits/core/DZDNetworkClient.h"
#include "kits/core/DZDObfuscator.h"
#include "kits/core/DZDSettings.h"
#include "kits/core/DZDSettingsOnboardingManager.h"
#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/home/FileIO.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

// The registry's factories make a new kit object per request, so the record of starts lives
// outside the kits. It keeps its entries until a test clears it.
std::vector<std::string>& started() {
  static std::vector<std::string> names;
  return names;
}

class TestKit : public DZDKit {
 public:
  explicit TestKit(std::string name) : name_(std::move(name)) {}
  // The identifier contains the name, so two test kits take two entries in the version map and
  // don't overwrite each other.
  std::string bundleIdentifier() const override { return "test." + name_; }
  std::string kitDisplayVersion() const override { return "2.0"; }
  bool respondsToInitializeIfNeeded() const override { return true; }
  void initializeIfNeeded() override { started().push_back(name_); }

 private:
  std::string name_;
};

// Has only the older form, so with() must log the upgrade request and still call start().
class TestLegacyKit : public DZDLegacyKit {
 public:
  void start() override { started().push_back("Legacy"); }
  std::string bundleIdentifier() const override { return "test.legacy"; }
  std::string version() const override { return "0.9"; }
};

class KitObject : public DZDKitObject {
 public:
  // Answers a registered class name, so passing this object must have the same effect as passing
  // the string "Vovudivirez".
  std::string kitClassName() const override { return "Vovudivirez"; }
};

// Takes a value of any type for the "Dazudi" key, so that tests can also pass one that is not a
// dictionary.
Value info(Value dazudi) {
  return Value::map({{"CFBundleIdentifier", "test.app"},
                     {"CFBundleVersion", "7"},
                     {"CFBundleShortVersionString", "1.2"},
                     {"Dazudi", std::move(dazudi)}});
}

class DazudiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::registerURLSessionClasses();
    auto& registry = platform::ClassRegistry::shared();
    for (const char* name : {"Vovudivirez", "Tally"}) {
      registry.add<DZDKit>(name, [name] { return std::make_shared<TestKit>(name); });
    }
    registry.add<DZDLegacyKit>("Legacy", [] { return std::make_shared<TestLegacyKit>(); });
    // A registered class in neither kit form: the name is known to the registry, yet validation
    // must refuse it.
    registry.add<int>("NotAKit", [] { return std::make_shared<int>(0); });
    started().clear();
    Dazudi::resetForTesting();
  }
  void TearDown() override {
    auto& registry = platform::ClassRegistry::shared();
    // The registry is shared by the process; a "Tally" left behind would be added to the kit lists
    // of later tests.
    for (const char* name : {"Vovudivirez", "Tally", "Legacy", "NotAKit"}) registry.remove(name);
    Dazudi::resetForTesting();
  }
  void useInfo(Value value) {
    // emplace() ends the previous scope before the new one begins, so a test can call this
    // repeatedly without nesting environments. The endpoint is on the local machine, which keeps
    // the background download off the network.
    scope_.emplace();
    scope_->setBundle(platform::Bundle::withInfo(std::move(value), home_.path()))
        .setVariables({{"SettingsEndpoint", "http://127.0.0.1:9"}});
  }
  zvtest::TempHome home_;
  // Declared after home_, so the scope that refers to the folder ends before the folder is
  // removed.
  std::optional<platform::EnvironmentScope> scope_;
};

TEST_F(DazudiTest, WithStartsTheKitsInOrderOnce) {
  struct Case {
    const char* name;
    std::vector<Dazudi::KitArgument> kits;
    std::vector<std::string> classes;
  };
  // An object and a class name both bring in Tally, a Tally already given is not doubled, and
  // lists without Vovudivirez stay unchanged.
  const Case cases[] = {
      {"instance", {std::make_shared<KitObject>()}, {"Vovudivirez", "Tally"}},
      {"class", {"Vovudivirez"}, {"Vovudivirez", "Tally"}},
      {"Tally given", {"Vovudivirez", "Tally"}, {"Vovudivirez", "Tally"}},
      {"legacy", {"Legacy"}, {"Legacy"}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    // Without the reset, with() would do its work for the first case alone, and the later ones
    // would compare against that case's kits.
    Dazudi::resetForTesting();
    started().clear();
    useInfo(info(Value::map({{"APIKey", "key"}, {"Kits", Value::list({})}})));
    zvtest::LogCapture log;
    auto sdk = Dazudi::with(c.kits);
    EXPECT_EQ(sdk->kitClasses(), c.classes) << c.name;
    EXPECT_EQ(started(), c.classes) << c.name;
    // The second call passes a kit on purpose: it must answer the same instance, ignore the
    // argument and start nothing more.
    EXPECT_EQ(Dazudi::with({"Vovudivirez"}), sdk) << c.name;
    EXPECT_EQ(started(), c.classes) << c.name;
    if (std::string(c.name) == "legacy") {
      EXPECT_TRUE(log.contains("[Dazudi] Please upgrade to the latest version of \"Legacy\""));
    }
    auto versions = sdk->kitVersionsByKitBundleIdentifier();
    EXPECT_EQ(versions.at("vo.zurire.ved.ero"), "1.5.5");
    // The extra entry is the core's own version: two kits give three entries, an empty list gives
    // one.
    EXPECT_EQ(versions.size(), c.classes.size() + 1) << c.name;
  }
}

TEST_F(DazudiTest, ConfigurationErrorsThrowOrLog) {
  struct Case {
    const char* name;
    Value info;
    const char* reason;  // nullptr: no exception
  };
  // The "empty" dictionary lacks both "Kits" and the key. The first is just logged, so it ends
  // with the same exception as "no key". The last case has a key and gets through with the log
  // line.
  const Case cases[] = {
      {"no info", Value::map({}), "[Dazudi] Cannot find Info.plist."},
      {"not a dictionary", info("text"),
       "[Dazudi] Value of Info.plist key \"Dazudi\" must be a NSDictionary."},
      {"empty", info(Value::map({})),
       "[Dazudi] Value of Info.plist[Dazudi][APIKey] must contain your Dazudi API Key."},
      {"no key", info(Value::map({{"Kits", Value::list({})}})),
       "[Dazudi] Value of Info.plist[Dazudi][APIKey] must contain your Dazudi API Key."},
      {"kits not a list", info(Value::map({{"APIKey", "k"}, {"Kits", "x"}})), nullptr},
  };
  for (const Case& c : cases) {
    // The configuration is cached in the instance and the started flag stays set after an
    // exception, so each case needs a fresh start.
    Dazudi::resetForTesting();
    useInfo(c.info);
    zvtest::LogCapture log;
    try {
      Dazudi::with({});
      // Reached only when with() returned, which is right just for the case without a reason. If
      // that case threw instead, the comparison with an empty reason below would fail.
      EXPECT_FALSE(c.reason) << c.name;
      EXPECT_TRUE(
          log.contains("[Dazudi] [Dazudi] Value of Info.plist[Dazudi][Kits] should be a "
                       "NSArray."));
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "DZDException") << c.name;
      EXPECT_EQ(e.reason(), c.reason ? c.reason : "") << c.name;
    }
  }
  Dazudi::resetForTesting();
  // This configuration is good enough to pass, so the exception must come from the kit check.
  useInfo(info(Value::map({{"APIKey", "k"}})));
  try {
    Dazudi::with({"NotAKit"});
    // Without this, a call that did not throw would let the test pass unnoticed.
    ADD_FAILURE() << "a class that is no kit was accepted";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(),
              "[Dazudi] It appears that \"NotAKit\" is not a valid Dazudi Kit. Please make sure "
              "you only pass Dazudi Kits to [Dazudi with:].");
  }
}

// "shared" stands in both dictionaries and must come out as "plain"; "only-packed" shows that the
// unpacked values are merged and not dropped.
TEST_F(DazudiTest, KitInfoWinsOverThePackedConfiguration) {
  platform::Data packed =
      DZDObfuscator::obfuscatedDataFromDictionary({{"shared", "packed"}, {"only-packed", 1}});
  useInfo(info(
      Value::map({{"APIKey", "k"},
                  {"Kits", Value::list({Value::map({{"KitName", "Tally"},
                                                    {"KitInfo", Value::map({{"shared", "plain"}})},
                                                    {"ObfuscatedKitInfo", packed}})})}})));
  auto config = Dazudi::configurationDictionaryForKitClass("Tally");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config->find("shared"), Value("plain"));
  EXPECT_EQ(*config->find("only-packed"), Value(1));
  // Vovudivirez is a registered kit, but without an entry in "Kits" it has no configuration.
  EXPECT_FALSE(Dazudi::configurationDictionaryForKitClass("Vovudivirez"));
}

TEST(DZDObfuscatorTest, RoundTripsAndRefusesBadData) {
  // The nested list with a bool and a fraction checks that value types survive the round trip, not
  // just strings.
  platform::ValueMap dictionary{{"a", "b"}, {"n", 3}, {"list", Value::list({true, 1.5})}};
  auto data = DZDObfuscator::obfuscatedDataFromDictionary(dictionary);
  EXPECT_EQ(data.view().find('\n'), std::string_view::npos);
  EXPECT_EQ(DZDObfuscator::dictionaryWithObfuscatedData(data), dictionary);
  struct Case {
    platform::Data data;
    const char* reason;
  };
  // Empty data has a reason of its own; the other two inputs fail with a common one.
  const Case cases[] = {
      {{}, "Attempting to deobfuscate nil or empty data."},
      {platform::Data::fromString("!!!"), "Improperly obfuscated data."},
      {platform::Data::fromString("aGVsbG8="), "Improperly obfuscated data."},
  };
  for (const Case& c : cases) {
    try {
      DZDObfuscator::dictionaryWithObfuscatedData(c.data);
      ADD_FAILURE() << c.reason;
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), "InvalidObfuscatedData");
      EXPECT_EQ(e.reason(), c.reason);
    }
  }
}

TEST_F(DazudiTest, IdentifiersOverTwoLaunches) {
  useInfo(info(Value::map({{"APIKey", "k"}})));
  auto first = Dazudi::sharedSDK();
  EXPECT_TRUE(first->isFirstInstall());
  std::string install = first->installID();
  // A UUID with dashes has 36 characters. The execution identifier below has 32, as its four
  // dashes are removed.
  EXPECT_EQ(install.size(), 36u);
  EXPECT_EQ(CRKUserDefaults::standardUserDefaults()->stringForKey("vir.ezevirevadu.iuuid"),
            install);
  std::string execution = first->executionIdentifier();
  EXPECT_EQ(execution.size(), 32u);
  EXPECT_EQ(execution.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(first->instanceIdentifier().size(), 40u);

  // Stands in for a relaunch: the instance is gone, but the temporary home with the stored
  // defaults remains. The installation identifier must therefore survive while the execution
  // identifier changes.
  Dazudi::resetForTesting();
  auto second = Dazudi::sharedSDK();
  EXPECT_FALSE(second->isFirstInstall());
  EXPECT_EQ(second->installID(), install);
  EXPECT_NE(second->executionIdentifier(), execution);
}

TEST_F(DazudiTest, SettingsURLAndReading) {
  // The bundle identifier holds a space and a slash. In the path the slash becomes an underscore
  // and the space is escaped, so "a b/c" turns into "a%20b_c" and stays one path component.
  useInfo(Value::map({{"CFBundleIdentifier", "a b/c"},
                      {"CFBundleVersion", "7"},
                      {"CFBundleShortVersionString", "1.2"}}));
  EXPECT_EQ(DZDSettings::settingsURLForEndpoint("https://s.invalid", "inst", std::nullopt),
            "https://s.invalid/spi/v2/platforms/ios/apps/a%20b_c/settings?build_version=7&"
            "display_version=1.2&instance=inst&source=1");
  // With a hash, icon_hash appears between instance and source; without one the parameter is left
  // out entirely, not sent empty.
  EXPECT_EQ(DZDSettings::settingsURLForEndpoint("https://s.invalid", "inst", "hash"),
            "https://s.invalid/spi/v2/platforms/ios/apps/a%20b_c/settings?build_version=7&"
            "display_version=1.2&instance=inst&icon_hash=hash&source=1");

  std::string path = home_.path() + "/settings.json";
  DZDSettings settings(path);
  EXPECT_FALSE(settings.settingsDictionary());
  // An "app" that is null gives no status, and both questions about the app are answered with no.
  platform::FileIO::writeAtomically(path, platform::Data::fromString(R"({"app":null})"));
  EXPECT_FALSE(settings.appStatus());
  EXPECT_FALSE(settings.appNeedsOnboarding());
  EXPECT_FALSE(settings.appUpdateRequired());
  platform::FileIO::writeAtomically(path,
                                    platform::Data::fromString(R"({"app":{"status":"new"}})"));
  EXPECT_FALSE(settings.appNeedsOnboarding());  // the cached document stays
  settings.clearSettingsDictionary();
  EXPECT_TRUE(settings.appNeedsOnboarding());
  settings.clearSettingsDictionary();
  // A file that cannot be parsed is logged and deleted, so the next read finds no file at all.
  platform::FileIO::writeAtomically(path, platform::Data::fromString("not json"));
  zvtest::LogCapture log;
  EXPECT_FALSE(settings.settingsDictionary());
  EXPECT_TRUE(log.contains("[Dazudi] Could not load settings with error:"));
  EXPECT_FALSE(*platform::FileIO::exists(path));
}

// What stands in the stored document's place and is no document of a sane size (a FIFO, a link
// to a file elsewhere, a huge file) is removed when read, never waited on nor followed.
TEST_F(DazudiTest, AStoredSettingsFileThatIsNotADocumentIsRemoved) {
  const std::string path = home_.path() + "/settings.json";
  const std::string outside = zvtest::writeFile(home_.path() + "/outside.json", R"({"app":{}})");
  // Each make() needs a free path, since mkfifo and symlink fail on an existing name. The check at
  // the end of a case that the file is gone also clears the way for the next one.
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link", [&] { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); }},
      {"too large",
       [&] {
         // The padding alone fills the limit and the JSON around it adds 19 bytes. The text is
         // valid JSON, so its size is the only ground for refusing it.
         zvtest::writeFile(path, R"({"app":{},"pad":")" +
                                     std::string(platform::Limits{}.files.kitSettingsBytes, 'x') +
                                     "\"}");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    zvtest::LogCapture log;
    DZDSettings settings(path);
    EXPECT_FALSE(settings.settingsDictionary());
    EXPECT_TRUE(log.contains("[Dazudi] Could not load settings with error:"));
    EXPECT_FALSE(*platform::FileIO::exists(path));
  }
  // The link itself was removed; the file it pointed to must still have its content.
  EXPECT_EQ(zvtest::readFile(outside), R"({"app":{}})");
}

// The kit service on a loopback server: what it answered and what the manager did.
class DZDOnboardingTest : public DazudiTest {
 protected:
  void SetUp() override {
    DazudiTest::SetUp();
    // Replaces the base environment so that both the settings and the configure requests go to the
    // loopback server.
    scope_.emplace();
    scope_
        ->setBundle(platform::Bundle::withInfo(info(Value::map({{"APIKey", "key"}})), home_.path()))
        .setVariables(
            {{"SettingsEndpoint", server_.url("")}, {"ConfigureEndpoint", server_.url("")}});
    // Registered before a test calls with(), so a notification posted early in the run is not
    // missed.
    token_ = platform::NotificationCenter::defaultCenter().addObserverForName(
        kDZDSettingsAvailableNotification, nullptr, nullptr,
        [this](const platform::Notification&) { notified(); });
  }
  void TearDown() override {
    // The block captures this fixture, so it has to be gone before the fixture is destroyed.
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
    DazudiTest::TearDown();
  }
  void notified() {
    std::lock_guard lock(mutex_);
    // The number is how many requests the server had received at that moment: "notification@1"
    // means one had arrived when it was posted.
    events_.push_back("notification@" + std::to_string(server_.requestCount()));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string settingsPath() const {
    return DZDSettingsOnboardingManager::settingsDirectoryPath() + "/settings.json";
  }

  zvtest::LoopbackServer server_;
  platform::NotificationToken token_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(DZDOnboardingTest, ANewAppIsCreatedThenTheSettingsAreFetchedAgain) {
  const std::string settings = "/spi/v2/platforms/ios/apps/test.app/settings";
  // The queued reply answers the first GET and the standing one the GET after the create. The
  // second still says "new", which checks that a run does not create the app twice.
  server_.enqueue("GET", settings, zvtest::Reply::json(R"({"app":{"status":"new"}})"));
  server_.on("GET", settings, zvtest::Reply::json(R"({"app":{"status":"new"},"later":1})"));
  server_.on("POST", "/spi/v1/platforms/ios/apps", zvtest::Reply::json("{}"));
  Dazudi::with({});
  // The three requests are the download, the create and the second download.
  ASSERT_TRUE(server_.waitForRequests(3));
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return !events().empty(); }, zvtest::kHangSeconds));
  EXPECT_EQ(events(), std::vector<std::string>{"notification@3"});
  // Allows a short while for a fourth request, which would mean another create or download.
  EXPECT_FALSE(server_.waitForRequests(4, 0.3));

  auto requests = server_.requests();
  EXPECT_EQ(requests[0].param("instance"), Dazudi::sharedSDK()->instanceIdentifier());
  EXPECT_EQ(requests[0].header("X-Vovudivirez-Installation-ID"), Dazudi::sharedSDK()->installID());
  EXPECT_EQ(requests[0].header("X-Vovudivirez-API-Key"), "key");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  const auto& create = requests[1];
  EXPECT_EQ(create.method, "POST");
  std::vector<std::string> names;
  for (const auto& part : create.parts) names.push_back(part.name);
  // Stops the test here if parts are missing, because the range of eight taken below would
  // otherwise run past the end. The order is checked for these eight; later parts are looked up by
  // name.
  ASSERT_GE(names.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
            (std::vector<std::string>{"app[identifier]", "app[instance_identifier]", "app[name]",
                                      "app[build_version]", "app[display_version]", "app[source]",
                                      "app[minimum_sdk_version]", "app[built_sdk_version]"}));
  EXPECT_EQ(create.part("app[build][libraries][vo.zurire.ved.ero]")->content, "1.5.5");
  EXPECT_TRUE(create.part("app[slices][][uuid]"));
  EXPECT_FALSE(create.part("app[icon][hash]"));  // this bundle has no icon
  // The "later" field is only in the second reply, so the file on disk must come from the second
  // download.
  EXPECT_EQ(platform::FileIO::read(settingsPath())->toString(),
            R"({"app":{"status":"new"},"later":1})");
}

TEST_F(DZDOnboardingTest, UpdateRequiredPostsTheNotificationBeforeThePut) {
  server_.on("GET", "/spi/v2/platforms/ios/apps/test.app/settings",
             zvtest::Reply::json(R"({"app":{"status":"activated","update_required":true}})"));
  server_.on("PUT", "/spi/v1/platforms/ios/apps/test.app", zvtest::Reply::json("{}"));
  Dazudi::with({});
  ASSERT_TRUE(server_.waitForRequests(2));
  // The main loop need not run here: the notification is posted before the PUT goes out, so it is
  // recorded by the time the server has seen two requests. The count of one proves that order.
  EXPECT_EQ(events(), std::vector<std::string>{"notification@1"});
  EXPECT_EQ(server_.requests()[1].method, "PUT");
}

TEST_F(DZDOnboardingTest, AKnownAppGetsTheNotificationAndAFailedDownloadKeepsTheOldFile) {
  server_.on("GET", "/spi/v2/platforms/ios/apps/test.app/settings",
             zvtest::Reply::json(R"({"app":{"status":"activated"}})"));
  platform::FileIO::makeFolder(DZDSettingsOnboardingManager::settingsDirectoryPath());
  // An unrelated file in the settings folder; a successful download is expected to clear it away.
  platform::FileIO::writeAtomically(
      DZDSettingsOnboardingManager::settingsDirectoryPath() + "/other",
      platform::Data::fromString("x"));
  auto sdk = Dazudi::with({});
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return !events().empty(); }, zvtest::kHangSeconds));
  // A known app that needs no update causes one GET and no registration request.
  EXPECT_FALSE(server_.waitForRequests(2, 0.3));
  EXPECT_FALSE(
      *platform::FileIO::exists(DZDSettingsOnboardingManager::settingsDirectoryPath() + "/other"));
  EXPECT_EQ((*sdk->settings())["app"]["status"], Value("activated"));

  // Later launches fail to download, or get a document far larger than any real one (under or
  // over the limit of every kit reply): the saved file stays, nothing is posted.
  auto padded = [](std::uint64_t size) {
    std::string document = R"({"app":{"status":"new"},"pad":")";
    // Makes the document exactly the given size; the 2 is for the closing quote and brace. For 100
    // bytes, the 31 of the opening text and 67 of padding plus those two give 100.
    return document + std::string(size - document.size() - 2, 'x') + "\"}";
  };
  // An HTTP error, then documents one byte over each of the two limits. The oversized ones say
  // "new", so accepting one would show up as a changed status in the saved file.
  const zvtest::Reply failures[] = {
      zvtest::Reply::text("down", 404),
      zvtest::Reply::json(padded(platform::Limits{}.files.kitSettingsBytes + 1)),
      zvtest::Reply::json(padded(platform::Limits::current().replies.kitReplyBytes + 1))};
  for (const zvtest::Reply& reply : failures) {
    SCOPED_TRACE(reply.body.size());
    Dazudi::resetForTesting();
    events_.clear();
    server_.on("GET", "/spi/v2/platforms/ios/apps/test.app/settings", reply);
    zvtest::LogCapture log;
    auto again = Dazudi::with({});
    // Waits for the failure to be logged first; checking for no notification any earlier would
    // prove nothing, as the run could still be going on.
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return log.contains("[Dazudi] failed to download settings"); },
        zvtest::kHangSeconds));
    EXPECT_TRUE(events().empty());
    // The new instance reads the file saved by the first, successful launch.
    EXPECT_EQ((*again->settings())["app"]["status"], Value("activated"));
  }
}

TEST_F(DZDOnboardingTest, AFailedCreatePostsNothing) {
  server_.on("GET", "/spi/v2/platforms/ios/apps/test.app/settings",
             zvtest::Reply::json(R"({"app":{"status":"new"}})"));
  server_.on("POST", "/spi/v1/platforms/ios/apps", zvtest::Reply::text("no", 422));
  zvtest::LogCapture log;
  Dazudi::with({});
  // The log line marks the end of the run, so the checks after it see the final state.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return log.contains("[Dazudi] unable to complete application configure"); },
      zvtest::kHangSeconds));
  EXPECT_TRUE(events().empty());
  // The download and the refused create; the second download follows only a create that succeeded.
  EXPECT_EQ(server_.requestCount(), 2u);
}

}  // namespace
