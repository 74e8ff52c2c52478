#include "tagmanager/container/TAGContainer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "tagmanager/container/TAGInstallGuard.h"
#include "tagmanager/container/TAGResourceLoader.h"
#include "tagmanager/container/TAGResourceLoaderScheduler.h"
#include "tagmanager/container/TAGResourceStorageImpl.h"
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"
#include "tagmanager/container/functions/TAGMacro.h"
#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "tagmanager/core/TAGFunctionRegistry.h"
#include "tagmanager/core/TAGRuntime.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::constantResource;
using tagtest::ContainerTest;

using TAGContainerTest = ContainerTest;

TEST_F(TAGContainerTest, InitialResourceComesFromTheFirstBundleFileThatReads) {
  const std::string binary =
      TAGPBMessage::data(constantResource({{"k", "binary"}}, "1")).toString();
  const std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>k</key><string>plist</string></dict></plist>)";
  const std::string json = R"({"k": "json", "flag": false})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
    const char* line;
  };
  const Case cases[] = {
      {"binary first", {{"", binary}, {".plist", plist}, {".json", json}}, "binary", nullptr},
      {"plist before json", {{".plist", plist}, {".json", json}}, "plist", nullptr},
      {"json alone", {{".json", json}}, "json", "Cannot find resource file 'TAG-TEST.plist'."},
      {"undecodable binary counts as missing",
       {{"", "\xff\xff\xff"}, {".json", json}},
       "json",
       "Resource from container could not be decoded"},
      {"json that is no object",
       {{".json", "[1, 2]"}},
       "",
       "No default container found; creating an empty container."},
      {"nothing", {}, "", "No default container found; creating an empty container."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", ".plist", ".json"}) {
      std::filesystem::remove(bundlePath_ + "/" + kId + suffix);
    }
    for (const auto& [suffix, bytes] : c.files) writeBundleFile(kId + suffix, bytes);
    log_.clear();
    auto container = manager_->containerById(kId);
    EXPECT_EQ(container->stringForKey("k"), c.expected);
    EXPECT_TRUE(container->isDefault());
    if (c.line) {
      EXPECT_TRUE(log_.contains(c.line)) << ::testing::PrintToString(log_.lines());
    }
  }
}

TEST_F(TAGContainerTest, ShippedDefaultContainerTurnsBothRemoteSettingsOff) {
  auto bundle = platform::Bundle::open(
      (std::filesystem::path(__FILE__).parent_path() / "../../app/bundle").string());
  ASSERT_TRUE(bundle);
  environment_.setBundle(*bundle);
  log_.clear();
  auto container = manager_->containerById("TAG-P4XRWZ");
  EXPECT_FALSE(log_.contains("No default container found"));
  for (const char* key : {"channel_from_language", "rate_is_turned_off"}) {
    EXPECT_EQ(container->stringForKey(key), "false");
    EXPECT_FALSE(container->booleanForKey(key));
  }
}

TEST_F(TAGContainerTest, TypedLookupsConvertTheMacroValue) {
  writeBundleFile(std::string(kId) + ".json",
                  R"({"s": "text", "n": "42", "d": "2.5", "t": "true", "f": false})");
  auto container = manager_->containerById(kId);
  EXPECT_EQ(container->stringForKey("s"), "text");
  EXPECT_EQ(container->int64ForKey("n"), 42);
  EXPECT_DOUBLE_EQ(container->doubleForKey("d"), 2.5);
  EXPECT_TRUE(container->booleanForKey("t"));
  EXPECT_FALSE(container->booleanForKey("f"));
  EXPECT_EQ(container->stringForKey("f"), "false");
  // A value of another kind goes through the same conversions.
  EXPECT_EQ(container->int64ForKey("s"), 0);
  EXPECT_FALSE(container->booleanForKey("s"));
  EXPECT_TRUE(log_.contains("Failed to parse an invalid boolean: text"));
}

TEST_F(TAGContainerTest, MissingKeysAnswerTheDefaultsOfAnEmptyString) {
  auto container = manager_->containerById(kId);
  log_.clear();
  EXPECT_EQ(container->stringForKey("channel_from_language"), "");
  EXPECT_FALSE(container->booleanForKey("rate_is_turned_off"));
  EXPECT_EQ(container->int64ForKey("missing"), 0);
  EXPECT_EQ(container->doubleForKey("missing"), 0.0);
  EXPECT_TRUE(log_.contains("E Invalid macro: channel_from_language"));
  EXPECT_TRUE(log_.contains("Failed to parse an invalid boolean"));
}

TEST_F(TAGContainerTest, ClosedContainerAnswersDefaultsAndLeavesTheManager) {
  writeBundleFile(std::string(kId) + ".json", R"({"s": "text", "n": 3})");
  auto container = manager_->openContainerById(kId, std::make_shared<tagtest::RecordingCallback>());
  ASSERT_EQ(manager_->getContainerById(kId), container);
  container->close();
  log_.clear();
  EXPECT_TRUE(container->isClosed());
  EXPECT_EQ(container->stringForKey("s"), "");
  EXPECT_EQ(container->int64ForKey("n"), 0);
  EXPECT_EQ(container->doubleForKey("n"), 0.0);
  EXPECT_FALSE(container->booleanForKey("s"));
  container->refresh();
  for (const char* line :
       {"E stringForKey called for closed container", "E int64ForKey called for closed container",
        "E doubleForKey called for closed container", "E booleanForKey called for closed container",
        "W refresh called for closed container"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
  EXPECT_EQ(manager_->getContainerById(kId), nullptr);
}

TEST_F(TAGContainerTest, OpeningAnIdTwiceIsRefused) {
  auto callback = std::make_shared<tagtest::RecordingCallback>();
  auto first = manager_->openContainerById(kId, callback);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager_->openContainerById(kId, callback), nullptr);
  EXPECT_TRUE(log_.contains("E Container id: TAG-TEST has already been opened"));
  try {
    first->loadWithCallback(callback);
    ADD_FAILURE() << "a second load was accepted";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), TAGContainer::kContainerAlreadyLoadedException);
    EXPECT_EQ(e.reason(), "Container already loaded: container Id:TAG-TEST");
  }
}

TEST_F(TAGContainerTest, RefreshTokenBucketAllowsBurstsThenOnePerQuarterHour) {
  auto container = manager_->containerById(kId);
  const double start = 1'700'000'000'000;
  int accepted = 0;
  for (int i = 0; i < 31; ++i)
    accepted += container->useAvailableTokenWithCurrentTime(start + i * 6'000);
  // The bucket refills only from the last accepted refresh, so 30 go through and the 31st waits.
  EXPECT_EQ(accepted, 30);
  EXPECT_EQ(container->numTokens(), 0u);

  struct Step {
    double at;
    bool accepted;
    std::uint32_t tokensAfter;
  };
  // The 30th accepted call was at start + 174 s.
  const double last = start + 174'000;
  const Step steps[] = {
      {last + 900'000, true, 0},           // one token earned, one spent
      {last + 900'000 + 3'000, false, 0},  // within 5 s of the last accepted one
      {last + 900'000 + 3 * 900'000, true, 2},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(container->useAvailableTokenWithCurrentTime(s.at), s.accepted);
    EXPECT_EQ(container->numTokens(), s.tokensAfter);
  }
}

TEST_F(TAGContainerTest, RefreshSchedulesANetworkLoadUnlessThrottledOrInDefaultMode) {
  server_.on("GET", "/r", zvtest::Reply::text("", 404));
  auto scheduler = std::make_shared<TAGResourceLoaderScheduler>(kId);
  auto container = manager_->containerById(kId);
  auto callback = std::make_shared<tagtest::RecordingCallback>();
  container->loadWithCallback(callback, scheduler);
  ASSERT_TRUE(runUntil([&] { return callback->results().size() == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(callback->results(), (std::vector<std::string>{"failure 0 0", "failure 4 1"}));
  EXPECT_TRUE(scheduler->hasPendingLoad());  // the retry in 1 h

  container->refresh();
  EXPECT_TRUE(log_.contains("V Container refresh requested."));
  EXPECT_TRUE(runUntil([&] { return server_.requestCount() == 2; }, zvtest::kHangSeconds));
  log_.clear();
  container->refresh();
  EXPECT_TRUE(log_.contains("V Container refresh was called too often. Ignored."));

  manager_->setRefreshMode(kTAGRefreshModeDefaultContainer);
  container->refresh();
  EXPECT_TRUE(
      log_.contains("W Container is in DEFAULT_CONTAINER mode. Refresh request is ignored."));
}

TEST_F(TAGContainerTest, DefaultContainerModeLoadsNothing) {
  manager_->setRefreshMode(kTAGRefreshModeDefaultContainer);
  writeSaved(constantResource({{"k", "saved"}}, "2"), 60);
  writeBundleFile(std::string(kId) + ".json", R"({"k": "bundle"})");
  auto callback = std::make_shared<tagtest::RecordingCallback>();
  auto container = manager_->openContainerById(kId, callback);
  settle();
  clock_.advance(3600);
  settle();
  EXPECT_TRUE(log_.contains("I Container is in DEFAULT_CONTAINER mode. Use default container."));
  EXPECT_EQ(container->stringForKey("k"), "bundle");
  EXPECT_FALSE(container->isRefreshing());
  EXPECT_TRUE(callback->events().empty());
  EXPECT_EQ(server_.requestCount(), 0u);
}

// Loading: the saved copy, the network, and what each leaves installed and scheduled.
class TAGContainerLoadTest : public ContainerTest {
 protected:
  TAGContainerLoadTest() { writeBundleFile(std::string(kId) + ".json", R"({"k": "bundle"})"); }

  std::shared_ptr<TAGContainer> open() { return manager_->openContainerById(kId, callback_); }
  bool waitForResults(std::size_t count) {
    return runUntil([&] { return callback_->results().size() >= count; }, zvtest::kHangSeconds);
  }
  std::vector<std::string> results() const { return callback_->results(); }
  // The saved copy as the container left it.
  TAGPResourceWithMetadata readSaved() {
    settle();
    TAGPResourceWithMetadata saved;
    std::ifstream in(savedPath(), std::ios::binary);
    EXPECT_TRUE(saved.ParseFromIstream(&in));
    return saved;
  }

  std::shared_ptr<tagtest::RecordingCallback> callback_ =
      std::make_shared<tagtest::RecordingCallback>();
};

TEST_F(TAGContainerLoadTest, SavedCopySchedulesTheNextFetchTwelveHoursAfterItsTime) {
  struct Case {
    double ageHours;
    double nextFetchInHours;
  };
  for (const Case c : {Case{2, 10}, Case{20, 0}}) {
    SCOPED_TRACE(c.ageHours);
    server_.clearRequests();
    writeSaved(constantResource({{"k", "saved"}}, "2"), c.ageHours * 3600);
    auto container = open();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0], "success 0");
    EXPECT_EQ(container->stringForKey("k"), "saved");
    EXPECT_FALSE(container->isDefault());
    EXPECT_EQ(container->resourceVersion(), "2");
    if (c.nextFetchInHours > 0) {
      clock_.advance(c.nextFetchInHours * 3600 - 1);
      settle();
      EXPECT_EQ(server_.requestCount(), 0u);
      clock_.advance(1);
    }
    ASSERT_TRUE(runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
    EXPECT_EQ(server_.lastRequest().param("pv"), "2");
    container->close();
    callback_ = std::make_shared<tagtest::RecordingCallback>();
  }
}

TEST_F(TAGContainerLoadTest, NetworkResultIsInstalledSavedAndReadAtTheNextLaunch) {
  server_.on("GET", "/r",
             tagtest::containerReply(constantResource({{"k", "network"}}, "5"), "fp5"));
  auto container = open();
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(results(), (std::vector<std::string>{"failure 0 0", "success 1"}));
  EXPECT_EQ(container->stringForKey("k"), "network");
  const double fetchedAt = clock_.now().timeIntervalSince1970() * 1000;
  EXPECT_EQ(container->lastRefreshTime(), fetchedAt);
  TAGPResourceWithMetadata saved = readSaved();
  EXPECT_EQ(saved.time_stamp(), static_cast<std::int64_t>(fetchedAt));
  EXPECT_EQ(saved.supplemented_resource().fingerprint(), "fp5");
  EXPECT_EQ(saved.supplemented_resource().resource().version(), "5");

  // The next fetch, 12 h later, names the fingerprint; a reply without a resource keeps what is
  // installed and moves the time and the fingerprint.
  TAGPSupplementedResource unchanged;
  unchanged.set_fingerprint("fp6");
  server_.on("GET", "/r", [&](const zvtest::RecordedRequest&) {
    zvtest::Reply reply = zvtest::Reply::text(TAGPBMessage::data(unchanged).toString());
    return reply;
  });
  clock_.advance(12 * 3600);
  ASSERT_TRUE(waitForResults(3));
  EXPECT_EQ(server_.lastRequest().param("pv"), "fp5");
  EXPECT_EQ(container->stringForKey("k"), "network");
  EXPECT_EQ(readSaved().supplemented_resource().fingerprint(), "fp6");
  container->close();

  // Next launch: the saved copy is installed before any fetch.
  manager_ = TAGManager::initWithSameInstance(false);
  callback_ = std::make_shared<tagtest::RecordingCallback>();
  server_.on("GET", "/r", zvtest::Reply::text("", 500));
  auto relaunched = open();
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(results()[0], "success 0");
  EXPECT_EQ(relaunched->stringForKey("k"), "network");
  EXPECT_EQ(relaunched->lastLoadedSupplementedResource().fingerprint(), "fp6");
}

TEST_F(TAGContainerLoadTest, AnUndecodableSavedCopyIsSetAsideAndTheNetworkAsked) {
  // A value nested far deeper than a parse goes.
  TAGPSupplementedResource deep =
      tagtest::supplementedReply(constantResource({{"k", "deep"}}, "3"));
  TAGPValue* value = deep.mutable_resource()->mutable_value(0);
  for (int i = 0; i < 1000; ++i) {
    value->set_type(TAGPValue::List);
    value = value->add_list_item();
  }
  TAGPResourceWithMetadata saved;
  saved.set_time_stamp(1);
  saved.mutable_resource();
  *saved.mutable_supplemented_resource() = deep;
  const std::string nested = TAGPBMessage::data(saved).toString();
  TAGPResourceWithMetadata good;
  good.set_time_stamp(1);
  *good.mutable_resource() = constantResource({{"k", "cut"}}, "4");
  const std::string whole = TAGPBMessage::data(good).toString();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a length past the end", std::string("\x0a\xff\xff\xff\xff\x0f", 6)},
      {"a copy cut short", whole.substr(0, whole.size() - 3)},
      {"lists nested 1,000 deep", nested},
  };
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "network"}}, "5"), "fp"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    writeSavedBytes(c.bytes);
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    auto container = open();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results(), (std::vector<std::string>{"failure 1 0", "success 1"}));
    EXPECT_EQ(container->stringForKey("k"), "network");
    EXPECT_TRUE(said_.contains("it is kept as " + savedPath() + ".corrupt"));
    settle();
    std::ifstream aside(savedPath() + ".corrupt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.bytes);
    container->close();
  }
}

// How a launch ends half way through an install: the signal it gets (0 for none a handler sees,
// as SIGKILL or a machine that stops), and whether the container is refused at the next launch
// (else only after the guard's count of launches in a row).
struct LaunchEnding {
  const char* name;
  int signal;
  bool refusedAtOnce;
};
constexpr LaunchEnding kLaunchEndings[] = {
    {"Ctrl-C", SIGINT, false},
    {"SIGTERM", SIGTERM, false},
    {"SIGHUP", SIGHUP, false},
    {"SIGKILL", 0, false},
    {"a fault in the container's evaluation", SIGSEGV, true},
    {"an abort in the container's evaluation", SIGABRT, true},
    {"Ctrl-\\", SIGQUIT, false},
};
constexpr LaunchEnding kSilentEnding = kLaunchEndings[3];
constexpr const char* kInstallSteps[] = {"marked",  "expanded",  "trial",
                                         "runtime", "installed", "supplemented"};

// While it lives, the launch ends when an install reaches `step`, as `ending` ends it: the signal,
// raised on the installing thread, takes its course through the crash guard to a handler that
// returns, and what the tag manager's folder holds at that moment is what the launch leaves
// (restore() puts it back once the launch is over; the install itself goes on).
class EndingAtStep {
 public:
  EndingAtStep(const LaunchEnding& ending, const char* step, std::string folder)
      : chain_(ending.signal ? ending.signal : SIGUSR2, [](int) {}),
        folder_(std::move(folder)),
        image_(folder_ + ".ended") {
    std::filesystem::remove_all(image_);
    auto armed = std::make_shared<bool>(false);  // the hook is copied for each call
    TAGContainer::setInstallStepHook(
        [signal = ending.signal, step, armed, folder = folder_, image = image_](const char* at) {
          *armed = *armed || std::string_view(at) == "marked";
          if (!*armed || std::string_view(at) != step) return;
          *armed = false;
          if (signal) ::raise(signal);
          std::filesystem::copy(folder, image, std::filesystem::copy_options::recursive);
        });
  }
  ~EndingAtStep() { TAGContainer::setInstallStepHook(nullptr); }
  // Whether the launch came to the step.
  bool ended() const { return std::filesystem::exists(image_); }
  void restore() {
    ASSERT_TRUE(ended());
    std::filesystem::remove_all(folder_);
    std::filesystem::rename(image_, folder_);
  }

 private:
  TAGInstallGuard::ChainScope chain_;
  const std::string folder_;
  const std::string image_;
};

class TAGContainerEndedLaunchTest : public TAGContainerLoadTest {
 protected:
  std::string folder() { return std::filesystem::path(savedPath()).parent_path().string(); }
  // A launch that ends at the step of its first install.
  void endLaunch(const LaunchEnding& ending, const char* step, std::size_t results) {
    EndingAtStep end(ending, step, folder());
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    ASSERT_TRUE(runUntil([&] { return end.ended() && this->results().size() >= results; }));
    container->close();
    end.restore();
    manager_ = TAGManager::initWithSameInstance(false);
  }
  std::shared_ptr<TAGContainer> relaunch(std::size_t results) {
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    auto container = open();
    EXPECT_TRUE(waitForResults(results));
    return container;
  }
};

TEST_F(TAGContainerEndedLaunchTest, AnInterruptCostsAnHonestSavedCopyNothingAndAFaultSetsItAside) {
  server_.on("GET", "/r", zvtest::Reply::text("", 503));
  for (const auto& ending : kLaunchEndings) {
    for (const char* step : kInstallSteps) {
      SCOPED_TRACE(std::string(ending.name) + " at " + step);
      std::filesystem::remove_all(folder());
      writeSaved(tagtest::manyRulesResource(2), 60);
      endLaunch(ending, step, 1);
      auto relaunched = relaunch(1);
      if (ending.refusedAtOnce) {
        EXPECT_EQ(results()[0], "failure 1 0");
        EXPECT_TRUE(
            said_.contains("is not installed: a fault in its evaluation ended the last launch; "
                          "it is kept as " +
                          savedPath() + ".corrupt"));
        EXPECT_EQ(relaunched->stringForKey("k"), "bundle");
      } else {
        EXPECT_EQ(results()[0], "success 0");
        EXPECT_EQ(relaunched->stringForKey("k"), "ruled");
      }
      relaunched->close();
      settle();
      EXPECT_FALSE(std::filesystem::exists(savedPath() + ".installing"));
      manager_ = TAGManager::initWithSameInstance(false);
    }
  }
}

TEST_F(TAGContainerEndedLaunchTest, AnInterruptCostsAnHonestReplyNothingAndAFaultRefusesIt) {
  server_.on("GET", "/r", tagtest::containerReply(tagtest::manyRulesResource(2), "fp-honest"));
  for (const auto& ending : kLaunchEndings) {
    for (const char* step : kInstallSteps) {
      SCOPED_TRACE(std::string(ending.name) + " at " + step);
      std::filesystem::remove_all(folder());
      endLaunch(ending, step, 2);
      auto relaunched = relaunch(2);
      if (ending.refusedAtOnce) {
        EXPECT_EQ(results()[1], "failure 3 1");
        EXPECT_TRUE(
            log_.contains("E The container's reply was refused: a fault in its "
                          "evaluation ended the last launch"));
        EXPECT_EQ(relaunched->stringForKey("k"), "bundle");
      } else {
        EXPECT_EQ(results()[1], "success 1");
        EXPECT_EQ(relaunched->stringForKey("k"), "ruled");
      }
      relaunched->close();
      manager_ = TAGManager::initWithSameInstance(false);
    }
  }
}

// A container that ends every launch without a word (killed, say, by what it costs) is refused
// once it has ended kEndedLaunchesToRefuse in a row; an interrupt (or Ctrl-\) between them is not
// counted and breaks the row.
TEST_F(TAGContainerEndedLaunchTest, ASavedCopyThatEndsLaunchesInARowWithoutAWordIsSetAsideAtLast) {
  writeSaved(tagtest::manyRulesResource(2), 60);
  server_.on("GET", "/r", zvtest::Reply::text("", 503));
  for (const LaunchEnding& between : {kLaunchEndings[1], kLaunchEndings[6]}) {
    SCOPED_TRACE(between.name);
    endLaunch(kSilentEnding, "trial", 1);
    endLaunch(kSilentEnding, "trial", 1);
    endLaunch(between, "expanded", 1);
  }
  for (unsigned launch = 1; launch < TAGInstallGuard::kEndedLaunchesToRefuse; ++launch) {
    endLaunch(kSilentEnding, "trial", 1);
  }
  EXPECT_TRUE(std::filesystem::exists(savedPath()));
  endLaunch(kSilentEnding, "runtime", 1);
  auto relaunched = relaunch(1);
  EXPECT_EQ(results()[0], "failure 1 0");
  EXPECT_TRUE(
      said_.contains("is not installed: the last launches ended while installing it, each "
                    "without a word; it is kept as " +
                    savedPath() + ".corrupt"));
  EXPECT_EQ(relaunched->stringForKey("k"), "bundle");
  relaunched->close();
}

// A launch that closes its container while the saved copy installs (the command ended, or its
// time ran out) stopped the install on purpose: the install ends its own mark saying so, however
// many launches in a row do it, and no pass stopped so claims to be over a budget.
TEST_F(TAGContainerEndedLaunchTest, AnInstallStoppedByACloseNeverSetsAnHonestSavedCopyAside) {
  server_.on("GET", "/r", zvtest::Reply::text("", 503));
  struct Why {
    const char* given;
    const char* said;
  };
  const Why whys[] = {{nullptr, "the container was closed"},
                      {TAGContainer::kTimeRanOut, "the command's time ran out"}};
  for (const Why& why : whys) {
    for (const char* step : kInstallSteps) {
      SCOPED_TRACE(std::string(why.said) + " at " + step);
      std::filesystem::remove_all(folder());
      writeSaved(tagtest::manyRulesResource(2), 60);
      for (unsigned launch = 0; launch <= TAGInstallGuard::kEndedLaunchesToRefuse; ++launch) {
        std::mutex opened;
        std::shared_ptr<TAGContainer> container;
        std::thread closer;
        std::atomic<bool> marked{false};
        std::atomic<bool> reached{false};
        std::atomic<bool> closerMade{false};  // `closer` holds the closing thread
        // The steps of the saved copy's install, which starts with its mark (the bundle's install
        // in open() has none).
        TAGContainer::setInstallStepHook([&](const char* at) {
          if (std::string_view(at) == "marked") marked = true;
          if (!marked || std::string_view(at) != step || reached.exchange(true)) return;
          std::shared_ptr<TAGContainer> closing;
          {
            std::lock_guard lock(opened);
            closing = container;
          }
          // close() waits for the install, which goes on once the close has stopped its work.
          closer = std::thread(
              [closing, &why] { why.given ? closing->close(why.given) : closing->close(); });
          closerMade = true;
          while (!closing->isClosed()) std::this_thread::yield();
        });
        log_.clear();
        {
          std::lock_guard lock(opened);
          container = open();
        }
        ASSERT_TRUE(runUntil([&] { return closerMade.load() && container->isClosed(); }));
        closer.join();
        TAGContainer::setInstallStepHook(nullptr);
        EXPECT_FALSE(log_.contains("over its budget"));
        if (std::string_view(step) == "expanded" || std::string_view(step) == "trial") {
          EXPECT_TRUE(log_.contains(std::string("The container's install stopped: ") + why.said));
        }
        // The mark is gone or says the install stopped: never one of a launch that ended
        // without a word.
        std::ifstream mark(savedPath() + ".installing", std::ios::binary);
        if (mark) {
          EXPECT_EQ(mark.get(), TAGInstallGuard::kStopped);
        }
        manager_ = TAGManager::initWithSameInstance(false);
      }
      auto relaunched = relaunch(1);
      EXPECT_EQ(results()[0], "success 0");
      EXPECT_EQ(relaunched->stringForKey("k"), "ruled");
      EXPECT_FALSE(std::filesystem::exists(savedPath() + ".corrupt"));
      relaunched->close();
      manager_ = TAGManager::initWithSameInstance(false);
    }
  }
}

// An allocation the machine refuses during an install (a launch under a small address-space
// limit), caught inside the install, says nothing of the container: an honest saved copy is kept,
// with a line, and installed at the next launch.
TEST_F(TAGContainerEndedLaunchTest, AnAllocationTheMachineRefusedNeverSetsAnHonestSavedCopyAside) {
  server_.on("GET", "/r", zvtest::Reply::text("", 503));
  for (const char* step : {"trial", "runtime"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(folder());
    writeSaved(tagtest::manyRulesResource(2), 60);
    std::atomic<bool> marked{false};
    TAGContainer::setInstallStepHook([&](const char* at) {
      if (std::string_view(at) == "marked") marked = true;
      if (std::string_view(at) != step || !marked.exchange(false)) return;
      // What operator new does when it finds no memory: the process's new handler, which fails
      // with std::bad_alloc.
      if (std::new_handler noMemory = std::get_new_handler()) noMemory();
      throw std::bad_alloc();
    });
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    auto container = open();
    ASSERT_TRUE(waitForResults(1));
    TAGContainer::setInstallStepHook(nullptr);
    EXPECT_EQ(results()[0], "failure 1 0");
    EXPECT_TRUE(log_.contains("the machine refused it memory; it is kept for the next launch"));
    container->close();
    settle();
    EXPECT_FALSE(std::filesystem::exists(savedPath() + ".corrupt"));
    manager_ = TAGManager::initWithSameInstance(false);
    auto relaunched = relaunch(1);
    EXPECT_EQ(results()[0], "success 0");
    EXPECT_EQ(relaunched->stringForKey("k"), "ruled");
    relaunched->close();
    manager_ = TAGManager::initWithSameInstance(false);
  }
}

TEST_F(TAGContainerEndedLaunchTest, AReplyThatEndsLaunchesInARowIsRefusedWhenItComesAgain) {
  server_.on("GET", "/r", tagtest::containerReply(tagtest::manyRulesResource(2), "fp-ends"));
  for (unsigned launch = 0; launch < TAGInstallGuard::kEndedLaunchesToRefuse; ++launch) {
    endLaunch(kSilentEnding, "trial", 2);
    std::filesystem::remove(savedPath());
  }
  // The next launches fetch it again and never evaluate it; another reply installs.
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    auto relaunched = relaunch(2);
    EXPECT_EQ(results(), (std::vector<std::string>{"failure 0 0", "failure 3 1"}));
    EXPECT_TRUE(
        log_.contains("E The container's reply was refused: the last launches ended "
                      "while installing it, each without a word"));
    EXPECT_EQ(relaunched->stringForKey("k"), "bundle");
    relaunched->close();
    manager_ = TAGManager::initWithSameInstance(false);
  }
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "network"}}, "5"), "fp"));
  auto fixed = relaunch(2);
  EXPECT_EQ(results().back(), "success 1");
  EXPECT_EQ(fixed->stringForKey("k"), "network");
}

TEST_F(TAGContainerLoadTest, AnOverLongFingerprintIsNeitherKeptNorSentBack) {
  const std::string longest(platform::Limits::current().containers.fingerprintBytes, 'f');
  struct Case {
    const char* name;
    std::string fingerprint;
    bool kept;
  };
  const Case cases[] = {
      {"the longest kept", longest, true},
      {"one byte longer", longest + "f", false},
      {"100 KB", std::string(100'000, 'f'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    server_.on("GET", "/r",
               tagtest::containerReply(constantResource({{"k", "network"}}, "5"), c.fingerprint));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(container->stringForKey("k"), "network");
    EXPECT_EQ(container->lastLoadedSupplementedResource().has_fingerprint(), c.kept);
    EXPECT_EQ(readSaved().supplemented_resource().has_fingerprint(), c.kept);
    clock_.advance(12 * 3600);
    ASSERT_TRUE(waitForResults(3));
    EXPECT_EQ(server_.lastRequest().param("pv"), c.kept ? c.fingerprint : "");
    container->close();
  }
}

// A refresh is under way from the start of loading until the load that may install a newer
// resource has ended, installed or failed; a fetch scheduled for later is not under way.
TEST_F(TAGContainerLoadTest, ARefreshIsUnderWayUntilTheLoadThatMayInstallEnds) {
  const auto heldReply = [this](zvtest::Reply reply) {
    reply.hold = true;
    server_.enqueue("GET", "/r", std::move(reply));
  };
  heldReply(tagtest::containerReply(constantResource({{"k", "network"}}, "5"), "fp5"));
  auto container = open();
  EXPECT_TRUE(container->isRefreshing());  // the saved copy is being read
  ASSERT_TRUE(runUntil([&] { return server_.requestCount() == 1; }, zvtest::kHangSeconds));
  EXPECT_EQ(results(), (std::vector<std::string>{"failure 0 0"}));
  EXPECT_TRUE(container->isRefreshing());  // the fetch is on its way
  server_.releaseHeldReplies();
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(results().back(), "success 1");
  EXPECT_FALSE(container->isRefreshing());

  // A refresh asked for is under way until its fetch fails.
  heldReply(zvtest::Reply::text("", 500));
  container->refresh();
  EXPECT_TRUE(container->isRefreshing());
  ASSERT_TRUE(runUntil([&] { return server_.requestCount() == 2; }, zvtest::kHangSeconds));
  EXPECT_TRUE(container->isRefreshing());
  server_.releaseHeldReplies();
  ASSERT_TRUE(waitForResults(3));
  EXPECT_EQ(results().back(), "failure 3 1");
  EXPECT_FALSE(container->isRefreshing());
  EXPECT_EQ(container->stringForKey("k"), "network");
  container->close();

  // Next launch: a saved copy fresh enough ends the refresh; the next fetch is 12 h away.
  manager_ = TAGManager::initWithSameInstance(false);
  callback_ = std::make_shared<tagtest::RecordingCallback>();
  auto relaunched = open();
  EXPECT_TRUE(relaunched->isRefreshing());
  ASSERT_TRUE(waitForResults(1));
  EXPECT_EQ(results()[0], "success 0");
  EXPECT_FALSE(relaunched->isRefreshing());
  relaunched->close();
}

TEST_F(TAGContainerLoadTest, FailedFetchesKeepTheResourceAndRetryInAnHour) {
  // A resource whose macro names a property beyond the list does not expand.
  TAGPResource broken = constantResource({{"k", "broken"}}, "9");
  broken.mutable_macro(0)->add_property(99);
  struct Case {
    const char* name;
    zvtest::Reply reply;
    const char* result;
  };
  const Case cases[] = {
      {"404", zvtest::Reply::text("", 404), "failure 4 1"},
      {"500", zvtest::Reply::text("", 500), "failure 3 1"},
      {"undecodable", zvtest::Reply::text("\x0a\xff\xff\xff\xff\x0f"), "failure 3 1"},
      {"does not expand", tagtest::containerReply(broken, "fp"), "failure 3 1"},
      {"empty while never loaded", zvtest::Reply::text(""), "failure 4 1"},
  };
  auto container = open();
  std::size_t expected = 1;  // the saved copy's failure
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.enqueue("GET", "/r", c.reply);
    if (expected > 1) clock_.advance(3600);  // the retry after a failure
    ASSERT_TRUE(waitForResults(++expected));
    EXPECT_EQ(results().back(), c.result);
    EXPECT_EQ(container->stringForKey("k"), "bundle");
    EXPECT_TRUE(container->isDefault());
  }
  EXPECT_TRUE(log_.contains("E The container's resource could not be expanded"));
  EXPECT_FALSE(std::filesystem::exists(savedPath()));
}

TEST_F(TAGContainerLoadTest, AContainerThatCannotBeEvaluatedNeverReplacesTheLastGoodOne) {
  // The budgets are small here, and so are the containers that outgrow them.
  const TAGBudget::Limits small{1 << 20, 60};
  const TAGBudget::Limits defaults = TAGBudget::limits();
  const std::string overBytes = "more than 1048576 bytes built";
  const std::string overEvaluated = "Evaluation over its budget: " + overBytes;
  const std::string overSupplemented = "The container's supplementals were refused: " + overBytes;
  using tagtest::supplementedReply;
  struct Case {
    const char* name;
    TAGPSupplementedResource hostile;
    TAGBudget::Limits limits;
    std::string reason;
  };
  const Case cases[] = {
      {"a chain 7,000 macros deep", supplementedReply(tagtest::deepChainResource(7000)), defaults,
       "levels deep)"},
      {"a fan of 26 levels of the clock", supplementedReply(tagtest::clockFanResource(26)),
       defaults, "steps)"},
      {"a template of references whose value is large",
       supplementedReply(tagtest::largeTemplateResource(64, 64)), small, overEvaluated},
      {"a list holding one text many times",
       supplementedReply(tagtest::repeatedTextResource(64 * 1024, 100)), small,
       "Expanded values exceed their budget: " + overBytes},
      {"300,000 rules", supplementedReply(tagtest::manyRulesResource(300'000)), small,
       "Expanded values exceed their budget: " + overBytes},
      {"a macro cycle", supplementedReply(tagtest::cycleResource()), defaults,
       "Macro cycle detected.  Current macro reference: g_cycle"},
      {"a joiner repeating a large separator between many items",
       supplementedReply(tagtest::joinerResource(64 * 1024, 1000)), small, overEvaluated},
      {"a joiner repeating a large separator over a map",
       supplementedReply(tagtest::joinerResource(64 * 1024, 1000, true)), small, overEvaluated},
      {"a joiner's 1 MiB separator between 300 items, at the real budget",
       supplementedReply(tagtest::joinerResource(1 << 20, 300)), defaults,
       "Evaluation over its budget: more than "},
      {"experiments setting many random keys",
       supplementedReply(constantResource({{"k", "random"}}, "r"), 1000), small, overSupplemented},
      {"experiments pushing many maps",
       supplementedReply(constantResource({{"k", "pushed"}}, "p"), 0, 1000), small,
       overSupplemented},
  };
  // Each launch ends within a generous time and grows the process's peak memory by far less than
  // the containers would once evaluated.
  auto peakKilobytes = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  auto bounded = [&](const std::function<void()>& launch) {
    const auto start = std::chrono::steady_clock::now();
    const long peakBefore = peakKilobytes();
    launch();
    EXPECT_LT(std::chrono::steady_clock::now() - start, zvtest::kHangLimit);
    EXPECT_LT(peakKilobytes() - peakBefore, 200 * 1024);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::BudgetScope budget(c.limits);
    // A good copy saved an hour ago; the fetch 11 h later brings the hostile one.
    writeSaved(constantResource({{"k", "good"}}, "1"), 3600);
    server_.on("GET", "/r", tagtest::containerReply(c.hostile));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    log_.clear();
    std::shared_ptr<TAGContainer> container;
    bounded([&] {
      container = open();
      ASSERT_TRUE(waitForResults(1));
      clock_.advance(11 * 3600);
      ASSERT_TRUE(waitForResults(2));
    });
    EXPECT_EQ(results(), (std::vector<std::string>{"success 0", "failure 3 1"}));
    EXPECT_EQ(container->stringForKey("k"), "good");
    EXPECT_EQ(log_.count("E The container's "), 1u);
    EXPECT_TRUE(log_.contains(c.reason)) << ::testing::PrintToString(log_.lines());
    EXPECT_EQ(readSaved().supplemented_resource().fingerprint(), "1");
    container->close();

    // A hostile copy already saved (by an older version) is refused the same way, and set aside
    // so that it slows no other launch: the bundle's default stays and the network is asked at
    // once.
    writeSaved(c.hostile, 60);
    server_.on("GET", "/r", zvtest::Reply::text("", 500));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    std::shared_ptr<TAGContainer> relaunched;
    bounded([&] {
      relaunched = open();
      ASSERT_TRUE(waitForResults(2));
    });
    EXPECT_EQ(results(), (std::vector<std::string>{"failure 1 0", "failure 3 1"}));
    EXPECT_EQ(relaunched->stringForKey("k"), "bundle");
    EXPECT_FALSE(std::filesystem::exists(savedPath()));
    EXPECT_TRUE(said_.contains("it ended the launches that installed it; it is kept as " +
                              savedPath() + ".corrupt"));
    relaunched->close();
  }
}

// Runs the work on a thread that shares its processor with four busy ones.
template <class Work>
void starved(Work work) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(0, ::sched_getcpu()), &one);
  std::atomic<bool> done{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 4; ++i) {
    busy.emplace_back([&] {
      ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
      while (!done) {
      }
    });
  }
  std::thread worker([&] {
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    work();
  });
  worker.join();
  done = true;
  for (auto& thread : busy) thread.join();
}

TEST_F(TAGContainerTest, AnHonestContainerIsInstalledAgainHoweverSlowTheMachine) {
  // 2,000 rules as served containers hold them. Their install is charged for its work, so
  // neither a clock that runs far ahead of the work nor a thread that gets a fifth of its
  // processor changes the answer.
  const TAGPResource honest = tagtest::honestResource(2000);
  auto container = TAGContainer::initWithId(kId, manager_);
  struct Case {
    const char* name;
    double secondsPerClockRead;
    bool starved;
  };
  const Case cases[] = {
      {"a quiet machine", 0, false},
      {"a clock a hundred times slower than the work", 100, false},
      {"a starved thread", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(container->setupEvaluatorsWithResource(constantResource({{"k", "other"}}, "1")));
    tagtest::TickingClockScope clock(c.secondsPerClockRead);
    bool installed = false;
    auto install = [&] { installed = container->setupEvaluatorsWithResource(honest); };
    c.starved ? starved(install) : install();
    EXPECT_TRUE(installed);
    EXPECT_EQ(container->resourceVersion(), "honest2000");
    EXPECT_EQ(container->stringForKey("joined0"), "value%20of%20constant%200,");
    EXPECT_EQ(container->stringForKey("variant7"), "default variant 7");
  }
}

TEST_F(TAGContainerLoadTest, AnHonestContainerOfAnySizeIsInstalledAtTheRealBudget) {
  // Its budget grows with what was sent: 7,000 rules, and 20,000 experiment keys, each once more
  // than the budget of a container of no size.
  struct Case {
    const char* name;
    TAGPSupplementedResource reply;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"7,000 rules", tagtest::supplementedReply(tagtest::honestResource(7000)), "joined0",
       "value%20of%20constant%200,"},
      {"20,000 experiment keys",
       tagtest::supplementedReply(constantResource({{"k", "keyed"}}, "e"), 20'000), "k", "keyed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    server_.on("GET", "/r", tagtest::containerReply(c.reply));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    ASSERT_TRUE(waitForResults(2));
    EXPECT_EQ(results().back(), "success 1");
    EXPECT_EQ(container->stringForKey(c.key), c.value);
    container->close();
  }
}

TEST_F(TAGContainerLoadTest, WhatAContainerSavedIsOnDiskWhenItIsClosedAtOnce) {
  // A reply of 1 MiB: its save takes long enough for a close right after the install to come
  // first, as an app's end comes right after a short command.
  TAGPResource large = constantResource({{"k", "large"}, {"pad", std::string(1 << 20, 'p')}}, "L");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    server_.on("GET", "/r", tagtest::containerReply(large, "fp" + std::to_string(i)));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] {
          platform::RunLoop::main().drain();
          return results().size() >= 2;
        },
        zvtest::kHangSeconds));
    container->close();
    TAGPResourceWithMetadata saved;
    std::ifstream in(savedPath(), std::ios::binary);
    ASSERT_TRUE(saved.ParseFromIstream(&in));
    EXPECT_EQ(saved.supplemented_resource().fingerprint(), "fp" + std::to_string(i));
  }
}

// Pads the string until the message is `size` bytes.
template <class Message>
void padTo(Message& message, std::string& pad, std::size_t size) {
  for (int i = 0; i < 4; ++i) {
    const auto missing =
        static_cast<std::ptrdiff_t>(size) - static_cast<std::ptrdiff_t>(message.ByteSizeLong());
    pad.resize(pad.size() + missing, 'p');
  }
  EXPECT_EQ(message.ByteSizeLong(), size);
}

// A reply of `size` bytes whose resource answers `k` for "k", padded by a value of the resource
// or by a supplemental (which the container keeps until a reply brings others).
zvtest::Reply paddedReply(const std::string& k, std::size_t size, bool padSupplemental) {
  TAGPSupplementedResource r;
  *r.mutable_resource() = constantResource({{"k", k}}, k);
  r.set_fingerprint(k);
  TAGPValue* pad =
      padSupplemental ? r.add_supplemental()->mutable_value() : r.mutable_resource()->add_value();
  pad->set_type(TAGPValue::String);
  padTo(r, *pad->mutable_string(), size);
  return tagtest::containerReply(r);
}

// The container's limits are the ones in force: each set small through a scope, a fixture at it
// is taken and one a byte larger is refused.
TEST_F(TAGContainerLoadTest, EachLimitInForceIsTheOneApplied) {
  // What a container opened now keeps of the server's answer.
  auto fetched = [this](zvtest::Reply reply) {
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    server_.on("GET", "/r", std::move(reply));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    EXPECT_TRUE(waitForResults(2));
    auto kept = container->lastLoadedSupplementedResource();
    container->close();
    return kept;
  };
  auto keptFingerprint = [&](std::uint64_t size) {
    return fetched(tagtest::containerReply(constantResource({{"k", "network"}}, "5"),
                                           std::string(size, 'f')))
        .has_fingerprint();
  };
  auto installedReply = [&](std::uint64_t size) {
    return fetched(paddedReply("cap", size, false)).resource().version() == "cap";
  };
  auto savedCopy = [&](std::uint64_t size) {
    TAGPResourceWithMetadata saved;
    saved.set_time_stamp(1);
    *saved.mutable_supplemented_resource()->mutable_resource() =
        constantResource({{"k", "saved"}}, "1");
    padTo(saved, *saved.mutable_supplemented_resource()->mutable_fingerprint(), size);
    return TAGResourceStorageImpl(kId).saveResourceToDisk(saved);
  };
  auto listFile = [](std::uint64_t size) {
    std::string pad;
    auto bytes = [&] {
      return platform::PropertyList::write(platform::Value(pad),
                                           platform::PropertyListFormat::Binary)
          ->size();
    };
    while (bytes() < size) pad += 'p';
    EXPECT_EQ(bytes(), size);
    return TAGPropertyListUtil::writePropertyList("limits", platform::Value(pad)) &&
           TAGPropertyListUtil::readPropertyList("limits") == platform::Value(pad);
  };
  struct Case {
    const char* name;
    std::uint64_t& (*field)(platform::Limits&);
    std::uint64_t limit;
    std::function<bool(std::uint64_t)> accepts;
    // The largest fixture taken under the limit (the limit itself, unless given).
    std::function<std::uint64_t()> edge = nullptr;
  };
  auto tagSavedBytes = [](platform::Limits& l) -> std::uint64_t& { return l.files.tagSavedBytes; };
  const Case cases[] = {
      {"a fingerprint",
       [](platform::Limits& l) -> std::uint64_t& { return l.containers.fingerprintBytes; }, 10,
       keptFingerprint},
      {"a saved copy", tagSavedBytes, 2000, savedCopy},
      {"a fetch's reply", tagSavedBytes, 2000, installedReply,
       [] { return TAGResourceStorage::maximumSupplementedBytes(); }},
      {"a list file", [](platform::Limits& l) -> std::uint64_t& { return l.files.tagListBytes; },
       200, listFile},
  };
  for (const Case& c : cases) {
    zvtest::LimitScope limits(c.field, c.limit);
    const std::uint64_t edge = c.edge ? c.edge() : c.limit;
    EXPECT_TRUE(c.accepts(edge)) << c.name;
    EXPECT_FALSE(c.accepts(edge + 1)) << c.name;
  }
}

TEST_F(TAGContainerLoadTest, WhatIsSavedIsWhatTheNextLaunchReadsBack) {
  const std::uint64_t saved = TAGResourceStorage::maximumSavedBytes();
  const std::uint64_t kCap = TAGResourceStorage::maximumSupplementedBytes();
  EXPECT_EQ(kCap + TAGResourceStorage::savedFramingBytes(saved), saved);
  struct Case {
    const char* name;
    std::vector<zvtest::Reply> replies;
    std::vector<std::string> results;
    const char* kept;
  };
  const Case cases[] = {
      {"a reply at the cap",
       {paddedReply("cap", kCap, false)},
       {"failure 0 0", "success 1"},
       "cap"},
      {"a reply one byte over",
       {paddedReply("good", 1000, false), paddedReply("over", kCap + 1, false)},
       {"failure 0 0", "success 1", "failure 2 1"},
       "good"},
      {"a reply that with the supplementals kept would be saved past the limit",
       {paddedReply("good", kCap / 2 + 100, true), paddedReply("big", kCap / 2 + 100, false)},
       {"failure 0 0", "success 1", "failure 3 1"},
       "good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of the row's own: a refresh the last row's relaunch started takes none of its
    // replies.
    zvtest::LoopbackServer server;
    useServer(server.baseURL());
    std::filesystem::remove_all(std::filesystem::path(savedPath()).parent_path());
    for (const auto& r : c.replies) server.enqueue("GET", "/r", r);
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto container = open();
    for (std::size_t i = 2; i <= c.results.size(); ++i) {
      if (i > 2) clock_.advance(12 * 3600);
      ASSERT_TRUE(waitForResults(i));
    }
    EXPECT_EQ(results(), c.results);
    EXPECT_EQ(container->stringForKey("k"), c.kept);
    settle();
    EXPECT_LE(std::filesystem::file_size(savedPath()), saved);
    container->close();

    // The next launch installs what was saved, and sets nothing aside.
    server.on("GET", "/r", zvtest::Reply::text("", 500));
    callback_ = std::make_shared<tagtest::RecordingCallback>();
    auto relaunched = open();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results()[0], "success 0");
    EXPECT_EQ(relaunched->stringForKey("k"), c.kept);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                std::filesystem::path(savedPath()).parent_path()),
                            {}),
              1);
    relaunched->close();
  }
}

TEST_F(TAGContainerLoadTest, NetworkReplyBeforeTheSavedCopyWins) {
  // Holds the saved copy's read back until the test lets it go.
  struct DeferredStorage : TAGResourceStorageImpl {
    using TAGResourceStorageImpl::TAGResourceStorageImpl;
    void loadResourceFromDiskInBackground() override {}
    void release() { TAGResourceStorageImpl::loadResourceFromDiskInBackground(); }
  };
  writeSaved(constantResource({{"k", "saved"}}, "2"), 20 * 3600);
  auto storage = std::make_shared<DeferredStorage>(kId);
  auto container = TAGContainer::initWithId(kId, manager_, storage);
  auto scheduler = std::make_shared<TAGResourceLoaderScheduler>(kId);
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "network"}}, "5"), "fp"));
  container->loadWithCallback(callback_, scheduler);
  scheduler->requestResource();
  ASSERT_TRUE(waitForResults(1));
  storage->release();
  ASSERT_TRUE(waitForResults(2));
  EXPECT_EQ(results(), (std::vector<std::string>{"success 1", "success 0"}));
  EXPECT_EQ(container->stringForKey("k"), "network");
  container->close();
}

// Handlers the app registers, reached through custom function calls of the resource.
class TAGContainerHandlersTest : public ContainerTest {
 protected:
  struct MacroHandler : TAGFunctionCallMacroHandler {
    platform::Value valueForMacro(const std::string& name,
                                  const platform::ValueMap& parameters) override {
      calls.push_back(name + " " + parameters.find("who")->stringOr(""));
      return platform::Value("DE");
    }
    std::vector<std::string> calls;
  };
  struct TagHandler : TAGFunctionCallTagHandler {
    void execute(const std::string& name, const platform::ValueMap& parameters) override {
      calls.push_back(name + " " + parameters.find("who")->stringOr(""));
    }
    std::vector<std::string> calls;
  };

  // A macro "country" and a tag, both custom calls named `handler` with additional_params
  // {who: "app"}, the tag fired by a rule without predicates.
  static TAGPResource customCallResource(const std::string& handler) {
    TAGPResource r;
    for (const char* key :
         {"instance_name", "function", "function_call_macro_name", "additional_params"}) {
      r.add_key(key);
    }
    auto value = [&](TAGPValue::Type type, const std::string& text) {
      TAGPValue* v = r.add_value();
      v->set_type(type);
      type == TAGPValue::FunctionId ? v->set_function_id(text) : v->set_string(text);
      return r.value_size() - 1;
    };
    const int name = value(TAGPValue::String, "country");
    const int func = value(TAGPValue::FunctionId, "_func");
    const int handlerName = value(TAGPValue::String, handler);
    const int who = value(TAGPValue::String, "who");
    const int app = value(TAGPValue::String, "app");
    TAGPValue* map = r.add_value();
    map->set_type(TAGPValue::Map);
    map->MutableExtension(TAGPServingValue::ext)->add_map_key(who);
    map->MutableExtension(TAGPServingValue::ext)->add_map_value(app);
    const int params = r.value_size() - 1;
    auto property = [&](TAGPFunctionCall* call, int key, int v) {
      TAGPProperty* p = r.add_property();
      p->set_key(key);
      p->set_value(v);
      call->add_property(r.property_size() - 1);
    };
    for (auto* call : {r.add_macro(), r.add_tag()}) {
      call->set_function(0);
      if (call == &r.macro(0)) property(call, 0, name);
      property(call, 1, func);
      property(call, 2, handlerName);
      property(call, 3, params);
    }
    r.add_rule()->add_add_tag(0);
    return r;
  }
};

TEST_F(TAGContainerHandlersTest, MacroAndTagHandlersGetTheirNameAndParameters) {
  writeBundleFile(kId, TAGPBMessage::data(customCallResource("get_country")).toString());
  auto container = manager_->openContainerById(kId, std::make_shared<tagtest::RecordingCallback>());
  EXPECT_EQ(container->stringForKey("country"), "");  // no handler yet
  auto macro = std::make_shared<MacroHandler>();
  auto tag = std::make_shared<TagHandler>();
  container->registerFunctionCallMacroHandler(macro, "get_country");
  container->registerFunctionCallTagHandler(tag, "get_country");
  EXPECT_EQ(container->functionCallMacroHandlerForMacro("get_country"), macro);
  EXPECT_EQ(container->functionCallTagHandlerForTag("other"), nullptr);

  EXPECT_EQ(container->stringForKey("country"), "DE");
  container->evaluateTags("launch");
  EXPECT_EQ(macro->calls, std::vector<std::string>{"get_country app"});
  EXPECT_EQ(tag->calls, std::vector<std::string>{"get_country app"});

  // A pushed event runs the tags of every open container; other pushes run none.
  manager_->dataLayer()->push(TAGMap::withStringKeys({{"event", TAGString::make("tap")}}));
  manager_->dataLayer()->push(TAGMap::withStringKeys({{"screen", TAGString::make("x")}}));
  EXPECT_EQ(tag->calls.size(), 2u);
}

TEST_F(TAGContainerHandlersTest, ASnapshotReadsEveryValueFromOneResource) {
  TAGPResource first = customCallResource("get_country");
  first.set_version("1");
  writeBundleFile(kId, TAGPBMessage::data(first).toString());
  auto container = manager_->openContainerById(kId, std::make_shared<tagtest::RecordingCallback>());
  // The first read installs another resource, as a fetch may while the values are read.
  struct Installing : MacroHandler {
    std::weak_ptr<TAGContainer> container;
    platform::Value valueForMacro(const std::string& name,
                                  const platform::ValueMap& parameters) override {
      if (calls.empty()) {
        container.lock()->setupEvaluatorsWithResource(
            constantResource({{"country", "FR"}, {"other", "x"}}, "2"));
      }
      return MacroHandler::valueForMacro(name, parameters);
    }
  };
  auto handler = std::make_shared<Installing>();
  handler->container = container;
  container->registerFunctionCallMacroHandler(handler, "get_country");
  const TAGContainer::Snapshot snapshot = container->stringsForKeys({"country", "country"});
  EXPECT_EQ(snapshot.version, "1");
  EXPECT_EQ(snapshot.strings, (std::vector<std::string>{"DE", "DE"}));
  EXPECT_EQ(container->stringsForKeys({"country", "other"}).strings,
            (std::vector<std::string>{"FR", "x"}));
  container->close();
  EXPECT_EQ(container->stringsForKeys({"country"}).strings, std::vector<std::string>{""});
}

// Aborts the test process unless it is cancelled within the time: for tests whose failure is two
// threads waiting for each other forever.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, const char* what)
      : thread_([this, limit, what] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return cancelled_; })) {
            std::fprintf(stderr, "still waiting after %lld s: %s\n",
                         static_cast<long long>(limit.count()), what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool cancelled_ = false;
  std::thread thread_;
};

TEST_F(TAGContainerHandlersTest, AnInstallAndAReplayedEventReachingTheContainerBothFinish) {
  // The data layer replays its saved entries (one "event" row) when the test says so; until then
  // every push waits for them.
  auto store = std::make_shared<tagtest::RecordingStore>();
  manager_ = TAGManager::initWithSameInstance(false, store);
  writeBundleFile(kId, TAGPBMessage::data(customCallResource("h")).toString());
  // The fetched copy brings an experiment that pushes into the data layer as it is installed.
  TAGPSupplementedResource reply;
  *reply.mutable_resource() = customCallResource("h");
  reply.set_fingerprint("2");
  TAGPSupplemental* supplemental = reply.add_supplemental();
  supplemental->set_name("anlExperiment:x");
  *supplemental->mutable_experiment_supplemental()->add_value_to_push() =
      *tagtest::valueOf(R"({"exp": "on"})");
  server_.on("GET", "/r", zvtest::Reply::text(TAGPBMessage::data(reply).toString()));

  auto callback = std::make_shared<tagtest::RecordingCallback>();
  auto container = manager_->openContainerById(kId, callback);
  auto tag = std::make_shared<TagHandler>();
  container->registerFunctionCallTagHandler(tag, "h");
  // The replay starts while the fetched copy is being installed: the replayed event runs the
  // container's custom tag, which looks its handler up under the container's lock, while the
  // install pushes the experiment, which waits for the replay.
  std::thread replay;
  std::atomic<bool> started{false};
  TAGFunctionRegistry::install([&](const TAGRuntimeFunctionContext& context) {
    if (!started.exchange(true)) {
      replay = std::thread([&] {
        store->callback->onKeyValuesLoaded({TAGKeyValue{"event", TAGString::make("go")}});
      });
    }
    return TAGBuiltinFunctions::make(context);
  });
  {
    Watchdog watchdog(std::chrono::seconds(60), "the install and the replay wait for each other");
    EXPECT_TRUE(runUntil([&] { return callback->results().size() == 2; }, zvtest::kHangSeconds));
    ASSERT_TRUE(started);
    replay.join();
  }
  TAGBuiltinFunctions::install();
  EXPECT_EQ(callback->results(), (std::vector<std::string>{"failure 0 0", "success 1"}));
  EXPECT_EQ(tag->calls, std::vector<std::string>{"h app"});
  EXPECT_TRUE(TAGObject::isEqual(manager_->dataLayer()->get("exp"), TAGString::make("on")));
}

}  // namespace
