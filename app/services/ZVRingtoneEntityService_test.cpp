#include "app/services/MadeRingtoneUploads.h"
#include "app/services/ZVRingtoneEntityService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneSyncQueue.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/store/ZVRingtoneCache.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/URLErrors.h"
#include "testing/Fixtures.h"

namespace {

using platform::OptionalError;
using zvservicestest::FixedLink;
using zvtest::Reply;

class RingtoneServiceTest : public zvservicestest::ServicesTest {
 protected:
  RingtoneServiceTest() {
    // Every upload looks at the user's list first: an empty one unless a test scripts another.
    server_.on("GET", "/api/v3/ringtones/user", Reply::json(zvservicestest::itemsReply({})));
    token_ = platform::NotificationCenter::defaultCenter().addObserverForName(
        ZVRingtoneEntityService::kNotificationName, service().get(), nullptr,
        [this](const platform::Notification&) { ++posts_; });
  }
  ~RingtoneServiceTest() override {
    platform::NotificationCenter::defaultCenter().removeObserver(token_);
  }

  const std::shared_ptr<ZVRingtoneEntityService>& service() {
    return layer_->ringtoneEntityService();
  }

  static ZVZorvikRingtonePtr ringtone(std::int64_t id, bool mine, std::string url = "") {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(id);
    r->setTitle("Song " + std::to_string(id));
    r->setArtist("Band");
    r->setIsUserRingtone(mine);
    if (!url.empty()) r->setUrlToCloudAudio(url);
    return r;
  }
  // A ringtone cut on the device: no server id yet, its file in Documents.
  static ZVZorvikRingtonePtr made(const std::string& fileName) {
    auto r = std::make_shared<ZVZorvikRingtone>();
    r->setItem_id(0);
    r->setTitle(fileName);
    r->setArtist("Me");
    r->setLocalAudioFileName(fileName);
    r->setIsUserRingtone(true);
    r->setCreatedByApp(true);
    zvtest::writeFile(*r->pathToLocalAudio(), "made audio " + fileName);
    return r;
  }

  // The server's copy of a made ringtone under `id`, named after its file (as an upload without
  // names is) or by its own title and artist.
  static std::string onServer(const ZVZorvikRingtonePtr& r, std::int64_t id,
                              bool namedAfterFile = true) {
    const std::string file = r->localAudioFileName();
    const std::string names =
        namedAfterFile ? R"("title":")" + file.substr(0, file.rfind('.')) + R"(","artist":"")"
                       : R"("title":")" + *r->title() + R"(","artist":"Me")";
    return R"({"id":)" + std::to_string(id) + "," + names + R"(,"fullsize":)" +
           std::to_string(std::filesystem::file_size(*r->pathToLocalAudio())) + "}";
  }

  void store(const std::vector<ZVZorvikRingtonePtr>& list) {
    for (const auto& r : list) {
      bool done = false;
      service()->cache()->appendEntity(r, [&](OptionalError error) {
        EXPECT_FALSE(error);
        done = true;
      });
      ASSERT_TRUE(waitFor([&] { return done; }));
    }
  }
  ZVRingtoneEntityService::Ringtones stored() {
    std::optional<ZVRingtoneEntityService::Ringtones> list;
    bool done = false;
    service()->getMappedRingtonesFromDBWithCompletion(
        [&](const std::optional<ZVRingtoneEntityService::Ringtones>& l, const OptionalError&) {
          list = l;
          done = true;
        });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return list.value_or(ZVRingtoneEntityService::Ringtones());
  }
  bool fetchUser() {
    std::optional<bool> result;
    service()->fetchUserEntitiesWithCompletion([&](bool ok) { result = ok; });
    EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
    return result.value_or(false);
  }
  // Merges the server's list; its outcome.
  bool updateFromServer() {
    std::optional<bool> ok;
    service()->updateEntitiesFromServerWithCompletion([&](bool result) { ok = result; });
    EXPECT_TRUE(waitFor([&] { return ok.has_value(); }));
    return ok.value_or(false);
  }
  static std::set<std::int64_t> ids(const ZVRingtoneEntityService::Ringtones& list) {
    std::set<std::int64_t> out;
    for (const auto& r : list) out.insert(r->item_id().value_or(-1));
    return out;
  }
  std::size_t requestsTo(const std::string& method, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
  }

  platform::NotificationToken token_;
  int posts_ = 0;
  platform::EnvironmentScope environment_;
};

TEST_F(RingtoneServiceTest, ChartsComeWithTheBearerTokenAndAreMarkedAgainstTheUserList) {
  store({ringtone(2, true)});
  ASSERT_TRUE(fetchUser());
  server_.on("GET", "/api/v3/ringtones/top",
             Reply::json(zvservicestest::itemsReply(
                 {zvservicestest::ringtoneJSON(1), zvservicestest::ringtoneJSON(2)})));

  std::optional<ZVRingtoneEntityService::Ringtones> top;
  bool answered = false;
  service()->obtainTopRingtonesWithRequestHandler(
      [&](const std::optional<ZVRingtoneEntityService::Ringtones>& list, const OptionalError& e) {
        EXPECT_FALSE(e);
        top = list;
        answered = true;
      });
  ASSERT_TRUE(waitFor([&] { return answered; }));
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 2u);
  EXPECT_EQ((*top)[0]->item_id(), 1);
  service()->markUserRingtones(*top);
  EXPECT_FALSE((*top)[0]->isUserRingtone());
  EXPECT_TRUE((*top)[1]->isUserRingtone());

  auto request = server_.lastRequest();
  EXPECT_EQ(request.param("offset"), "0");
  EXPECT_EQ(request.param("limit"), "50");
  EXPECT_EQ(request.header("Authorization"), "Bearer T-device");
}

TEST_F(RingtoneServiceTest, UserListShowsTheStoredCopyThenMergesTheServerListOnce) {
  store({ringtone(10, true), ringtone(11, true)});
  ASSERT_TRUE(fetchUser());
  EXPECT_EQ(posts_, 1);
  EXPECT_EQ(ids(service()->userRingtones()), (std::set<std::int64_t>{10, 11}));

  server_.on("GET", "/api/v3/ringtones/user",
             Reply::json(zvservicestest::itemsReply(
                 {zvservicestest::ringtoneJSON(10), zvservicestest::ringtoneJSON(12)})));
  std::vector<bool> results;
  service()->updateEntitiesFromServerWithCompletion([&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
  platform::RunLoop::main().drain();
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(posts_, 2);
  // 11, which the list lacks, stays: a list's absence proves nothing.
  EXPECT_EQ(ids(service()->userRingtones()), (std::set<std::int64_t>{10, 11, 12}));
  EXPECT_EQ(server_.lastRequest().param("limit"), "1000");
}

// A server answering more than a list request's limit costs no more than the answer asked for:
// the list keeps the first items up to the limit, and only those are stored.
TEST_F(RingtoneServiceTest, ServerListsKeepTheItemsTheirRequestAskedFor) {
  auto itemsFrom = [](std::int64_t first, std::int64_t count) {
    std::vector<std::string> items;
    for (std::int64_t id = first; id < first + count; ++id)
      items.push_back(zvservicestest::ringtoneJSON(id));
    return Reply::json(zvservicestest::itemsReply(items));
  };
  server_.on("GET", "/api/v3/ringtones/top", itemsFrom(1, 53));
  std::optional<ZVRingtoneEntityService::Ringtones> top;
  service()->obtainTopRingtonesWithRequestHandler(
      [&](const std::optional<ZVRingtoneEntityService::Ringtones>& list, const OptionalError&) {
        top = list.value_or(ZVRingtoneEntityService::Ringtones());
      });
  ASSERT_TRUE(waitFor([&] { return top.has_value(); }));
  ASSERT_EQ(top->size(), 50u);
  EXPECT_EQ(top->back()->item_id(), 50);

  // Each page from its offset, past the limit.
  server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest& request) {
    const std::int64_t offset = std::stoll(request.param("offset"));
    return itemsFrom(1 + offset, std::max<std::int64_t>(1003 - offset, 0));
  });
  std::vector<bool> results;
  service()->updateEntitiesFromServerWithCompletion([&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<bool>{true});
  const auto mine = ids(service()->userRingtones());
  // Every page was cut to the limit it asked for, and the next read from where it ended.
  EXPECT_EQ(mine.size(), 1003u);
  EXPECT_EQ(*mine.rbegin(), 1003);
  EXPECT_EQ(ids(stored()), mine);
}

// The user's list is read page after page to its end, however few a page brings. A list that
// lacks every ringtone of the device (the server restored an older copy, or lost its data while
// the sign-in stayed) removes, hides and blocks nothing: the rows stay, one line says so, and the
// next made ringtone is sent.
TEST_F(RingtoneServiceTest, AListLackingAllTheDevicesRingtonesKeepsThemAndBlocksNoUpload) {
  auto old = made("old.m4r");
  old->setRingtoneLength(10);
  old->setItem_id(13);
  store({ringtone(10, true), ringtone(11, true), ringtone(12, true), old});
  std::atomic<bool> empty = false;
  std::atomic<bool> posted = false;
  auto fresh = made("fresh.m4r");
  fresh->setRingtoneLength(10);
  server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest& request) {
    // One a page, however many were asked for.
    const std::int64_t offset = std::stoll(request.param("offset"));
    std::vector<std::string> items;
    if (!empty && offset < 3) items.push_back(zvservicestest::ringtoneJSON(10 + offset));
    if (!empty && offset == 3) items.push_back(onServer(old, 13));
    if (posted && offset == 0) items = {onServer(fresh, 20)};
    return Reply::json(zvservicestest::itemsReply(items));
  });
  server_.on("POST", "/api/v3/ringtones", [&](const zvtest::RecordedRequest&) {
    posted = true;
    return Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":20}}})");
  });
  ASSERT_TRUE(updateFromServer());
  EXPECT_EQ(ids(service()->userRingtones()), (std::set<std::int64_t>{10, 11, 12, 13}));
  EXPECT_TRUE(service()->takeNotices().empty());

  empty = true;
  for (int merge = 0; merge < 2; ++merge) {
    ASSERT_TRUE(updateFromServer());
    EXPECT_EQ(ids(stored()), (std::set<std::int64_t>{10, 11, 12, 13}));
    EXPECT_EQ(MadeRingtoneUploads::stateOf(*old), MadeRingtoneUploads::State::kNoLongerListed);
    const auto notices = service()->takeNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0].find("no longer on the server"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("zorvik sync --resend-refused"), std::string::npos) << notices[0];
    EXPECT_NE(notices[1].find("(10, 11, 12)"), std::string::npos) << notices[1];
  }
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);

  // A new made ringtone goes at once.
  bool ended = false;
  service()->postUserRingtone(
      fresh, [](bool, const OptionalError&) {}, [&] { ended = true; });
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_EQ(fresh->item_id(), 20);
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
}

TEST_F(RingtoneServiceTest, FailedUserListRefreshAnswersFalseOnceAndKeepsTheList) {
  store({ringtone(10, true)});
  ASSERT_TRUE(fetchUser());
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"server error", Reply::json("{}", 500)},
      {"refused", Reply::json(R"({"success":false,"code":401,"message":"expired token"})")},
      {"no list", Reply::json(R"({"success":true,"code":200})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/api/v3/ringtones/user", c.reply);
    std::vector<bool> results;
    service()->updateEntitiesFromServerWithCompletion([&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    platform::RunLoop::main().drain();
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(ids(stored()), std::set<std::int64_t>{10});
  }
}

TEST_F(RingtoneServiceTest, TakingARingtoneRepairsAStaleLinkOnce) {
  struct Case {
    const char* name;
    bool freshLinkWorks;
  };
  for (const Case& c : {Case{"fresh link works", true}, Case{"fresh link fails too", false}}) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    std::int64_t id = c.freshLinkWorks ? 5 : 6;
    std::string fresh = "/files/new" + std::to_string(id) + ".m4r";
    server_.on("POST", "/api/v3/ringtones/user", Reply::json(R"({"success":true,"code":200})"));
    server_.on("GET", "/files/old.m4r", Reply::text("gone", 404));
    server_.on("GET", "/api/v3/ringtones/" + std::to_string(id),
               Reply::json(R"({"success":true,"code":200,"data":)" +
                           zvservicestest::ringtoneJSON(id, server_.url(fresh)) + "}"));
    const std::string audio = zvservicestest::songBytes();
    server_.on("GET", fresh, c.freshLinkWorks ? Reply::text(audio) : Reply::text("gone", 404));

    auto r = ringtone(id, false, server_.url("/files/old.m4r"));
    r->setCollectionID(3);
    std::vector<OptionalError> answers;
    service()->downloadRingtone(r, true, [&](const OptionalError& e) { answers.push_back(e); });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    platform::RunLoop::main().drain();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(requestsTo("GET", "/api/v3/ringtones/" + std::to_string(id)), 1u);
    EXPECT_EQ(requestsTo("GET", fresh), 1u);
    EXPECT_FALSE(r->downloadingInProcess());
    EXPECT_TRUE(r->isUserRingtone());
    if (c.freshLinkWorks) {
      EXPECT_FALSE(answers[0]);
      EXPECT_EQ(zvtest::readFile(*r->pathToLocalAudio()), audio);
    } else {
      ASSERT_TRUE(answers[0]);
      EXPECT_EQ(answers[0]->code, platform::kURLErrorFileDoesNotExist);
    }
    // The user's own row, without a collection, is in the list.
    bool ownRow = false;
    for (const auto& s : stored())
      ownRow |= s->item_id() == id && !s->collectionID() && s->isUserRingtone();
    EXPECT_TRUE(ownRow);
  }
}

TEST_F(RingtoneServiceTest, OnlyAudioFromAWebAddressWithinTheLimitBecomesARingtone) {
  const std::string song = zvservicestest::songBytes(2.0);
  setServiceSetting("MaximumRingtoneBytes", static_cast<std::int64_t>(song.size() - 1));
  const std::string small = zvservicestest::songBytes(0.2);
  ASSERT_LT(small.size(), song.size());
  const std::string secret = zvtest::writeFile(home_.path() + "/Library/secret.txt", "SECRET");
  server_.on("GET", "/files/page.m4r", Reply::text("<html>Sorry</html>"));
  server_.on("GET", "/files/empty.m4r", Reply::text(""));
  server_.on("GET", "/files/long.m4r", Reply::text(song));
  server_.on("GET", "/files/small.m4r", Reply::text(small));
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::int64_t> code;
  };
  const std::vector<Case> cases = {
      {"a file of the device", "file://" + secret, platform::kURLErrorUnsupportedURL},
      {"another scheme", "ftp://127.0.0.1/x.m4r", platform::kURLErrorUnsupportedURL},
      {"an error page sent as 200", server_.url("/files/page.m4r"),
       platform::kURLErrorCannotDecodeContentData},
      {"an empty body", server_.url("/files/empty.m4r"),
       platform::kURLErrorCannotDecodeContentData},
      {"over the size setting", server_.url("/files/long.m4r"),
       platform::net::kURLErrorDataLengthExceedsMaximum},
      {"a song", server_.url("/files/small.m4r"), std::nullopt},
  };
  std::int64_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ringtone(++id, true, c.url);
    std::vector<OptionalError> answers;
    service()->downloadFileForRingtone(r, [&](const OptionalError& e) { answers.push_back(e); });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    platform::RunLoop::main().drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(r->downloadingInProcess());
    if (!c.code) {
      EXPECT_FALSE(answers[0]) << answers[0]->toString();
      EXPECT_EQ(zvtest::readFile(*r->pathToLocalAudio()), small);
      continue;
    }
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->code, *c.code);
    EXPECT_FALSE(std::filesystem::exists(*r->pathToLocalAudio()));
  }
  // Nothing refused is left half-way in the sandbox either.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// The catalogue ringtones' cached copies stay within their budget (made small here): the copies
// written longest ago go as new ones come.
TEST_F(RingtoneServiceTest, CachedCopiesStayWithinTheirBudget) {
  const std::string song = zvservicestest::songBytes(0.2);
  server_.on("GET", "/files/song.m4r", Reply::text(song));
  platform::Limits limits = platform::Limits::current();
  limits.diskCaches.audioBytes = 3 * song.size();
  limits.diskCaches.audioEntries = 100;
  environment_.setLimits(limits);
  std::vector<ZVZorvikRingtonePtr> ringtones;
  for (std::int64_t id = 60; id < 65; ++id) {
    auto r = ringtones.emplace_back(ringtone(id, false, server_.url("/files/song.m4r")));
    std::vector<OptionalError> answers;
    service()->downloadFileForRingtone(r, [&](const OptionalError& e) { answers.push_back(e); });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    ASSERT_FALSE(answers[0]) << answers[0]->toString();
  }
  for (std::size_t i = 0; i < ringtones.size(); ++i)
    EXPECT_EQ(ringtones[i]->cachedFileExist(), i >= 2) << i;
}

// A download takes its path whatever stands there (a link is replaced, never written through);
// only a folder stays, and the download fails saying why.
TEST_F(RingtoneServiceTest, ADownloadTakesItsPathAndWritesThroughNoLink) {
  namespace fs = std::filesystem;
  const std::string song = zvservicestest::songBytes(0.2);
  server_.on("GET", "/files/song.m4r", Reply::text(song));
  const std::string outside = zvtest::writeFile(home_.path() + ".outside", "OUTSIDE");
  const std::string inside = zvtest::writeFile(home_.path() + "/Library/inside.txt", "INSIDE");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    bool taken;
  };
  // What is not the app's file at the ringtone's name (a link, a FIFO, a folder) stays, and the
  // download names it; a file of the app's own is replaced.
  const std::vector<Case> cases = {
      {"a link to a file outside the home", [&](auto& path) { fs::create_symlink(outside, path); },
       false},
      {"a link to a file of the home", [&](auto& path) { fs::create_symlink(inside, path); },
       false},
      {"a dangling link", [&](auto& path) { fs::create_symlink(home_.path() + "/none", path); },
       false},
      {"a FIFO", [](auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a 2 GiB sparse file",
       [](auto& path) { fs::resize_file(zvtest::writeFile(path, ""), 2ull << 30); }, true},
      {"a folder", [](auto& path) { fs::create_directories(path + "/kept"); }, false},
  };
  std::int64_t id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ringtone(++id, true, server_.url("/files/song.m4r"));
    const std::string path = *r->pathToLocalAudio();
    fs::create_directories(fs::path(path).parent_path());
    c.plant(path);
    const auto planted = fs::symlink_status(path).type();
    std::vector<OptionalError> answers;
    service()->downloadFileForRingtone(r, [&](const OptionalError& e) { answers.push_back(e); });
    ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
    if (c.taken) {
      EXPECT_FALSE(answers[0]) << answers[0]->toString();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      EXPECT_EQ(zvtest::readFile(path), song);
    } else {
      ASSERT_TRUE(answers[0]);
      EXPECT_NE(answers[0]->localizedDescription().find(path), std::string::npos)
          << answers[0]->localizedDescription();
      EXPECT_EQ(fs::symlink_status(path).type(), planted);
    }
  }
  EXPECT_EQ(zvtest::readFile(outside), "OUTSIDE");
  EXPECT_EQ(zvtest::readFile(inside), "INSIDE");
  fs::remove(outside);
}

TEST_F(RingtoneServiceTest, BackgroundFetchingRunsOnWiFiOnlyAndStartsAtMostTen) {
  const std::string song = zvservicestest::songBytes();
  std::vector<ZVZorvikRingtonePtr> list;
  for (int i = 1; i <= 12; ++i) {
    std::string path = "/files/" + std::to_string(i) + ".m4r";
    server_.on("GET", path, Reply::text(song));
    list.push_back(ringtone(100 + i, true, server_.url(path)));
  }
  store(list);
  ASSERT_TRUE(fetchUser());
  int answers = 0;
  auto count = [&](const OptionalError& e) {
    EXPECT_FALSE(e);
    ++answers;
  };

  environment_.setNetworkLink(
      std::make_shared<FixedLink>(platform::net::NetworkStatus::ReachableViaWWAN));
  service()->dowloadRingtonesFilesWithCompletion(count);
  platform::RunLoop::main().drain();
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(server_.requestCount(), 0u);

  environment_.setNetworkLink(
      std::make_shared<FixedLink>(platform::net::NetworkStatus::ReachableViaWiFi));
  service()->dowloadRingtonesFilesWithCompletion(count);
  ASSERT_TRUE(waitFor([&] { return answers == 10; }));
  service()->dowloadRingtonesFilesWithCompletion(count);  // ten files are local now
  platform::RunLoop::main().drain();
  EXPECT_EQ(answers, 10);
  EXPECT_EQ(server_.requestCount(), 10u);
}

TEST_F(RingtoneServiceTest, UploadsGoOutOnceAndLandOnTheirOwnRows) {
  // Both cut within the same second: their creation times are equal.
  auto a = made("a.m4r");
  auto b = made("b.m4r");
  std::map<std::string, int> uploads;
  std::mutex mutex;
  server_.on("POST", "/api/v3/ringtones", [&](const zvtest::RecordedRequest& request) {
    auto* item = request.part("item");
    std::string name = item ? item->filename : "";
    {
      std::lock_guard lock(mutex);
      ++uploads[name];
    }
    std::string id = name == "a.m4r" ? "555" : "556";
    Reply reply = Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":)" + id +
                              R"(,"url_short":"https://s.example/)" + id + "\"}}}");
    reply.hold = true;
    return reply;
  });

  // The completion reports the stored row at once; the upload callback comes once the upload has
  // ended and the row holds the server's id.
  int storedAnswers = 0;
  auto answer = [&](bool ok, const OptionalError& error) {
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    ++storedAnswers;
  };
  std::vector<std::set<std::int64_t>> storedAtAnswer;
  auto uploaded = [&] { storedAtAnswer.push_back(ids(stored())); };
  service()->postUserRingtone(a, answer, uploaded);
  service()->postUserRingtone(b, answer, uploaded);
  ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "/api/v3/ringtones") == 2; }));
  // A list read while the uploads run does not post them again.
  ASSERT_TRUE(fetchUser());
  ASSERT_TRUE(fetchUser());
  platform::RunLoop::main().drain();
  EXPECT_EQ(storedAnswers, 2);
  EXPECT_TRUE(storedAtAnswer.empty());
  server_.releaseHeldReplies();
  ASSERT_TRUE(waitFor([&] { return storedAtAnswer.size() == 2; }));
  EXPECT_TRUE(storedAtAnswer[1].contains(555) && storedAtAnswer[1].contains(556));
  EXPECT_EQ(a->item_id(), 555);
  EXPECT_EQ(b->item_id(), 556);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(uploads, (std::map<std::string, int>{{"a.m4r", 1}, {"b.m4r", 1}}));
  }
  for (const auto& s : stored())
    EXPECT_EQ(s->item_id(), s->localAudioFileName() == "a.m4r" ? 555 : 556);
}

// A made ringtone whose file cannot be read (a link or a FIFO in its place) sends nothing: the
// reason is kept for the user, its mark goes (nothing can be on the server, so the next process
// sends it without waiting), and this process does not try again.
TEST_F(RingtoneServiceTest, AMadeRingtoneWhoseFileCannotBeReadSendsNothingAndSaysWhy) {
  server_.on("POST", "/api/v3/ringtones",
             Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":561}}})"));
  for (const char* kind : {"link", "FIFO"}) {
    SCOPED_TRACE(kind);
    server_.clearRequests();
    auto r = made(std::string(kind) + ".m4r");
    const std::string path = *r->pathToLocalAudio();
    std::filesystem::remove(path);
    if (std::string_view(kind) == "link") {
      std::filesystem::create_symlink(zvtest::writeFile(path + ".outside", "outside"), path);
    } else {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    bool ended = false;
    service()->postUserRingtone(
        r, [](bool, const OptionalError&) {}, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(r->item_id(), 0);
    auto why = service()->uploadUnreadable(r->localAudioFileName());
    ASSERT_TRUE(why);
    EXPECT_NE(why->localizedDescription().find(r->localAudioFileName()), std::string::npos);
    EXPECT_FALSE(ZVRingtoneSyncQueue::uploadBegun(r->localAudioFileName()));
    ASSERT_TRUE(fetchUser());
    settle();
    EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);
  }
}

// A made ringtone the service itself refuses (its own error reply) is set aside: it is not sent
// again, by this run or a later one, its row stays, and why is kept for the user. A 4xx of a
// proxy or a gateway in the way, or one that asks to try again, refuses nothing: the upload stays
// queued, and its copy is looked for before it goes again.
TEST_F(RingtoneServiceTest, OnlyTheServicesOwnRefusalSetsAMadeRingtoneAside) {
  const std::string envelope = R"({"success":false,"code":413,"message":"too large"})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {"the service's 413", 413, envelope, true},
      {"the service's 403", 403, R"({"success":false,"code":403,"message":"no"})", true},
      {"a gateway's 413", 413, R"({"error":"too large"})", false},
      {"a gateway's 400 page", 400, "<html>bad request</html>", false},
      {"a proxy's 407", 407, envelope, false},
      {"a 421", 421, envelope, false},
      {"a 425", 425, envelope, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "large-" + std::to_string(&c - cases) + ".m4r";
    const std::size_t before = requestsTo("POST", "/api/v3/ringtones");
    server_.on("POST", "/api/v3/ringtones", Reply::json(c.body, c.status));
    auto r = made(file);
    bool ended = false;
    service()->postUserRingtone(
        r, [](bool, const OptionalError&) {}, [&] { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), before + 1);
    EXPECT_EQ(ZVRingtoneSyncQueue::uploadRefused(file), c.refused);
    EXPECT_EQ(service()->uploadRefused(file).has_value(), c.refused);
    if (c.refused) {
      EXPECT_NE(
          service()->uploadRefused(file)->localizedDescription().find(std::to_string(c.status)),
          std::string::npos);
      EXPECT_FALSE(ZVRingtoneSyncQueue::uploadBegun(file));
    } else {
      EXPECT_TRUE(ZVRingtoneSyncQueue::uploadBegun(file));
    }
    // The stored uploads a later run starts send a refused one no more.
    server_.on("POST", "/api/v3/ringtones",
               Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":)" +
                           std::to_string(700 + (&c - cases)) + "}}}"));
    std::optional<bool> result;
    service()->uploadStoredRingtonesWithCompletion([&](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    settle();
    ASSERT_TRUE(waitFor([&] { return service()->uploadsOnTheirWay() == 0; }));
    // Neither is sent again now: a refused one until the user asks, an unanswered one (the
    // server may still be storing it) until its settle time has passed.
    EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), before + 1);
    EXPECT_EQ(service()->uploadHeldToSettle(file), !c.refused);
  }
}

TEST_F(RingtoneServiceTest, AMadeRingtoneAddedWithoutACompletionIsUploadedByTheNextListRead) {
  server_.on("POST", "/api/v3/ringtones",
             Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":557}}})"));
  auto r = made("quiet.m4r");
  service()->postUserRingtone(r, nullptr);
  ASSERT_TRUE(waitFor([&] { return stored().size() == 1; }));
  settle();
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_EQ(posts_, 0);
  EXPECT_TRUE(service()->userRingtones().empty());

  ASSERT_TRUE(fetchUser());
  ASSERT_TRUE(waitFor([&] { return ids(stored()) == std::set<std::int64_t>{557}; }));
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
}

// The server took the upload, but the store cannot take its id (the disk filled up meanwhile):
// the row stays without server id, the server's copy is taken off the user's list (so that no
// second row of it comes back with the next list) and this process does not send it again.
TEST_F(RingtoneServiceTest, AnUploadWhoseIdCannotBeStoredIsTakenBackFromTheServer) {
  Reply accepted = Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":560}}})");
  accepted.hold = true;
  server_.on("POST", "/api/v3/ringtones", accepted);
  server_.on("DELETE", "/api/v3/ringtones/user", Reply::json(R"({"success":true,"code":200})"));
  auto r = made("full.m4r");
  bool ended = false;
  service()->postUserRingtone(
      r, [](bool, const OptionalError&) {}, [&] { ended = true; });
  ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "/api/v3/ringtones") == 1; }));
  // No file may grow from now on: the store's next write fails.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit full = {1, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &full);
  server_.releaseHeldReplies();
  const bool answered = waitFor([&] { return ended; });
  ::setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_TRUE(answered);
  EXPECT_EQ(r->item_id(), 0);
  EXPECT_TRUE(service()->uploadNotStored("full.m4r"));
  ASSERT_TRUE(waitFor([&] { return requestsTo("DELETE", "/api/v3/ringtones/user") == 1; }));
  EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["ringtone_id"], "560");
  EXPECT_EQ(ids(stored()), std::set<std::int64_t>{0});
  ASSERT_TRUE(fetchUser());
  settle();
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
}

TEST_F(RingtoneServiceTest, UploadsWaitUntilTheLaunchSignInSucceeds) {
  server_.on("POST", "/api/v3/ringtones",
             Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":559}}})"));
  store({made("waiting.m4r")});
  auto signIn = [&] {
    std::optional<OptionalError> answer;
    layer_->authorizeAtLaunch([&](const OptionalError& e) { answer = e; });
    EXPECT_TRUE(waitFor([&] { return answer.has_value(); }));
    return answer.value_or(std::nullopt);
  };
  // An expired credential that cannot be renewed: the sign-in fails, and list reads (the
  // stored list stays readable) send nothing and mark nothing as on its way.
  platform::net::OAuthCredential expired("T-old", "bearer");
  expired.setExpiration(clock_.now().addingTimeInterval(-10));
  ARUserInfo().setCredential(expired, origin());
  ASSERT_TRUE(signIn());
  for (int read = 0; read < 2; ++read) ASSERT_TRUE(fetchUser());
  settle();
  EXPECT_EQ(service()->userRingtones().size(), 1u);
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);
  EXPECT_FALSE(platform::UserDefaults::standardUserDefaults()
                   ->dictionaryForKey(ZVRingtoneEntityService::kUploadsInFlightKey)
                   .isMap());

  // The next sign-in that succeeds sends the list read while it waited, once.
  ARUserInfo().setCredential(platform::net::OAuthCredential("T-device", "bearer"), origin());
  ASSERT_FALSE(signIn());
  ASSERT_TRUE(waitFor([&] { return ids(stored()) == std::set<std::int64_t>{559}; }));
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
}

TEST_F(RingtoneServiceTest, StoredUploadsStartFromTheirOwnRowsWithoutReadingTheList) {
  std::vector<std::string> posted;
  std::mutex mutex;
  server_.on("POST", "/api/v3/ringtones", [&](const zvtest::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    posted.push_back(request.part("item") ? request.part("item")->filename : "");
    return Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":558}}})");
  });
  auto gone = made("gone.m4r");
  gone->setIsRingtoneDeleted(true);
  auto other = made("other.m4r");
  other->setIsUserRingtone(false);
  store({ringtone(31, true), made("new.m4r"), gone, other});
  // The server's list holds the device's ringtone: a list that holds none of them sends nothing.
  server_.on("GET", "/api/v3/ringtones/user",
             Reply::json(zvservicestest::itemsReply({zvservicestest::ringtoneJSON(31)})));

  std::optional<bool> result;
  service()->uploadStoredRingtonesWithCompletion([&](bool ok) { result = ok; });
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  // Only the made ringtone of the list that is neither uploaded nor deleted goes out.
  ASSERT_TRUE(waitFor([&] {
    auto list = stored();
    return std::any_of(list.begin(), list.end(), [](auto& r) { return r->item_id() == 558; });
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(posted, std::vector<std::string>{"new.m4r"});
  }
  EXPECT_TRUE(service()->userRingtones().empty());
  // A list read meanwhile does not send it again.
  ASSERT_TRUE(fetchUser());
  settle();
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
}

// An upload whose answer never came (its process ended) may be on the server already: the user's
// list there is looked at before it is sent again, and a merge of that list gives the made row
// its copy's id; either way the server gets it once and the list holds it once. The server's
// copy is known by what the server keeps: its size, and the names sent or, when none were sent,
// the file's name.
TEST_F(RingtoneServiceTest, AnUploadWhoseAnswerNeverCameIsRecognisedOnTheServer) {
  auto resent = made("resent.m4r");
  auto merged = made("merged.m4r");
  auto other = made("other.m4r");  // begun before too, and not on the server: sent
  // Never sent by this home (restored from a copy taken before its upload): looked for too.
  auto restored = made("restored.m4r");
  store({resent, merged, other, restored});
  ZVRingtoneSyncQueue::markUploadUnanswered("resent.m4r");
  ZVRingtoneSyncQueue::markUploadUnanswered("other.m4r");
  // Begun by a run that ended: its copy is looked for at once.
  ZVRingtoneSyncQueue::markUploadInFlight("merged.m4r", true);
  // The server lists what it holds: the posted one too, once posted.
  std::atomic<bool> posted = false;
  const std::string held = onServer(resent, 601, true) + "," + onServer(merged, 602, false) + "," +
                           onServer(restored, 604, true);
  const std::string sent = onServer(other, 603, true);
  server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest&) {
    return Reply::json(R"({"success":true,"code":200,"data":{"items":[)" + held +
                       (posted ? "," + sent : "") + "]}}");
  });
  server_.on("POST", "/api/v3/ringtones", [&](const zvtest::RecordedRequest&) {
    posted = true;
    return Reply::json(R"({"success":true,"code":200,"data":{"ringtone":{"id":603}}})");
  });

  std::optional<bool> result;
  service()->uploadStoredRingtonesWithCompletion([&](bool ok) { result = ok; });
  ASSERT_TRUE(waitFor([&] { return result.has_value() && service()->uploadsOnTheirWay() == 0; }));
  ASSERT_TRUE(fetchUser());
  EXPECT_TRUE(updateFromServer());
  settle();
  // The one the list lacks may still be on its way into the server: held until its settle time,
  // or until the user asks for it.
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);
  EXPECT_TRUE(service()->uploadHeldToSettle("other.m4r"));
  service()->resendRefusedUploads();
  ASSERT_TRUE(fetchUser());
  ASSERT_TRUE(waitFor([&] { return service()->uploadsOnTheirWay() == 0; }));
  EXPECT_TRUE(updateFromServer());
  settle();

  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 1u);
  std::map<std::string, std::int64_t> rows;
  for (const auto& r : stored()) rows[r->localAudioFileName()] = r->item_id().value_or(-1);
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows["restored.m4r"], 604);
  EXPECT_EQ(rows["resent.m4r"], 601);
  EXPECT_EQ(rows["merged.m4r"], 602);
  EXPECT_EQ(rows["other.m4r"], 603);
  for (const char* file : {"resent.m4r", "merged.m4r", "other.m4r"})
    EXPECT_FALSE(ZVRingtoneSyncQueue::uploadBegun(file)) << file;
}

// A home restored from a copy taken while the server ran on data it later lost holds ids of that
// data's numbering: under them this server lists other ringtones, and the made ones' copies under
// ids of its own. Each made row takes its copy; nothing is sent, listed again or taken off.
TEST_F(RingtoneServiceTest, ARestoredHomesStaleIdsGiveWayToTheCopiesTheServerLists) {
  auto waiting = made("waiting.m4r");  // its copy is under an id a stale row of the home holds
  auto listed = made("listed.m4r");    // listed under its own id
  auto moved = made("moved.m4r");      // held by the server under its id, listed under another
  for (const auto& r : {waiting, listed, moved}) r->setRingtoneLength(10);
  listed->setItem_id(72);
  moved->setItem_id(66);
  store({ringtone(71, true), waiting, listed, moved});
  server_.on("GET", "/api/v3/ringtones/user",
             Reply::json(zvservicestest::itemsReply(
                 {onServer(waiting, 71), onServer(listed, 72), onServer(moved, 77)})));
  server_.on("GET", "/api/v3/ringtones/66",
             Reply::json(R"({"success":true,"code":200,"data":)" + onServer(moved, 66) + "}"));

  ASSERT_TRUE(fetchUser());
  EXPECT_TRUE(updateFromServer());
  settle();

  for (const char* method : {"POST", "DELETE"}) {
    EXPECT_EQ(requestsTo(method, "/api/v3/ringtones"), 0u) << method;
    EXPECT_EQ(requestsTo(method, "/api/v3/ringtones/user"), 0u) << method;
  }
  std::map<std::string, std::int64_t> made;
  std::map<std::int64_t, int> rowsOf;
  for (const auto& r : stored()) {
    ++rowsOf[r->item_id().value_or(0)];
    if (r->isMadeHere()) made[r->localAudioFileName()] = r->item_id().value_or(0);
  }
  EXPECT_EQ(made, (std::map<std::string, std::int64_t>{
                      {"listed.m4r", 72}, {"moved.m4r", 77}, {"waiting.m4r", 71}}));
  // The stale row keeps its place beside the made one that took the id.
  EXPECT_EQ(rowsOf[71], 2);
}

// A home restored from a copy taken while its made ringtones waited holds no id to know the
// server's list by: one empty answer of the list does not send them again.
TEST_F(RingtoneServiceTest, OneEmptyListAnswerSendsNoWaitingMadeRingtoneAgain) {
  auto restored = made("restored.m4r");
  store({restored});
  std::atomic<int> reads = 0;
  server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest&) {
    return Reply::json(zvservicestest::itemsReply(
        reads++ == 0 ? std::vector<std::string>{} : std::vector{onServer(restored, 81)}));
  });

  std::optional<bool> result;
  service()->uploadStoredRingtonesWithCompletion([&](bool ok) { result = ok; });
  ASSERT_TRUE(waitFor([&] { return result.has_value() && service()->uploadsOnTheirWay() == 0; }));
  settle();

  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);
  EXPECT_EQ(ids(stored()), (std::set<std::int64_t>{81}));
}

// A restored home's waiting made ringtone whose copy sits past the first page: the copy is found
// only in a list read whole. Pages that do not follow one another (an empty later page, a server
// that ignores the offset, a row removed between two page requests) send and merge nothing.
TEST_F(RingtoneServiceTest, AListReadIsWholeOnlyWhenItsPagesFollowOneAnother) {
  enum Fault { kNone, kLaterPageEmpty, kOffsetIgnored, kRowRemovedBetweenPages };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {{"whole", kNone},
               {"a later page empty", kLaterPageEmpty},
               {"the offset ignored", kOffsetIgnored},
               {"a row removed between two page requests", kRowRemovedBetweenPages}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t copyID = 5000 + (&c - cases);
    auto restored = made("restored-" + std::to_string(&c - cases) + ".m4r");
    store({restored});
    std::vector<std::string> entries;
    for (std::int64_t id = 1; id <= 1000; ++id) entries.push_back(zvservicestest::ringtoneJSON(id));
    entries.push_back(onServer(restored, copyID));
    std::atomic<bool> removed = false;
    std::mutex mutex;
    server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest& request) {
      std::lock_guard lock(mutex);
      std::size_t offset = std::stoul(request.param("offset"));
      const std::size_t limit = std::stoul(request.param("limit"));
      if (c.fault == kOffsetIgnored) offset = 0;
      if (c.fault == kLaterPageEmpty && offset > 0) offset = entries.size();
      std::vector<std::string> page;
      for (std::size_t i = offset; i < entries.size() && page.size() < limit; ++i)
        page.push_back(entries[i]);
      if (c.fault == kRowRemovedBetweenPages && !removed.exchange(true))
        entries.erase(entries.begin());
      return Reply::json(zvservicestest::itemsReply(page));
    });
    const std::size_t posts = requestsTo("POST", "/api/v3/ringtones");
    std::optional<bool> result;
    service()->uploadStoredRingtonesWithCompletion([&](bool ok) { result = ok; });
    ASSERT_TRUE(waitFor([&] { return result.has_value() && service()->uploadsOnTheirWay() == 0; }));
    settle();
    EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), posts);
    std::int64_t id = -1;
    for (const auto& r : stored())
      if (r->localAudioFileName() == restored->localAudioFileName()) id = r->item_id().value_or(0);
    EXPECT_EQ(id, c.fault == kNone ? copyID : 0);
    // A fault that lasts keeps every merge from happening.
    if (c.fault == kLaterPageEmpty || c.fault == kOffsetIgnored) {
      EXPECT_FALSE(updateFromServer());
    }
  }
}

// Two live copies of one home posted the same made ringtone: every home keeps the lowest id of
// its copies and takes the others off the list, so neither undoes the other.
TEST_F(RingtoneServiceTest, CopiesOfAMadeRingtoneConvergeOnTheLowestID) {
  auto mine = made("twice.m4r");
  mine->setRingtoneLength(10);
  mine->setItem_id(31);
  store({mine});
  std::atomic<bool> takenOff = false;
  server_.on("GET", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest&) {
    std::vector<std::string> items{onServer(mine, 30)};
    if (!takenOff) items.push_back(onServer(mine, 31));
    return Reply::json(zvservicestest::itemsReply(items));
  });
  server_.on("DELETE", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest&) {
    takenOff = true;
    return Reply::json(R"({"success":true,"code":200})");
  });
  for (int merge = 0; merge < 2; ++merge) {
    ASSERT_TRUE(updateFromServer()) << service()->lastUpdateFailure()->toString();
    ASSERT_TRUE(waitFor([&] { return takenOff.load(); }));
    settle();
    EXPECT_EQ(ids(stored()), (std::set<std::int64_t>{30}));
    EXPECT_EQ(requestsTo("DELETE", "/api/v3/ringtones/user"), 1u);
    for (const auto& request : server_.requests())
      if (request.method == "DELETE") {
        EXPECT_EQ(zvapitest::fieldsOf(request)["ringtone_id"], "31");
      }
  }
  EXPECT_EQ(requestsTo("POST", "/api/v3/ringtones"), 0u);
}

// A made ringtone's upload moves only as its table allows, each move saved at once; a move that
// changes the row's id saves the row and the record together or not at all.
TEST_F(RingtoneServiceTest, AMadeRingtonesUploadMovesOnlyByItsTable) {
  using Uploads = MadeRingtoneUploads;
  using State = Uploads::State;
  using Event = Uploads::Event;
  auto r = made("walk.m4r");
  r->setRingtoneLength(10);
  store({r});
  auto storedID = [&] {
    for (const auto& row : stored())
      if (row->localAudioFileName() == "walk.m4r") return row->item_id().value_or(0);
    return std::int64_t{-1};
  };
  EXPECT_EQ(Uploads::stateOf(*r), State::kMade);
  // Not in the table: refused, nothing changes.
  for (Event event : {Event::kUnlisted, Event::kListed, Event::kNoAnswer, Event::kResendAsked})
    EXPECT_TRUE(Uploads::move(*r, event)) << Uploads::name(event);
  EXPECT_EQ(Uploads::stateOf(*r), State::kMade);

  ASSERT_FALSE(Uploads::move(*r, Event::kSend, Uploads::Details::sentTo("http://127.0.0.1:80")));
  EXPECT_EQ(Uploads::stateOf(*r), State::kSending);
  EXPECT_TRUE(Uploads::sentAt("walk.m4r"));
  ASSERT_FALSE(Uploads::move(*r, Event::kNoAnswer));
  EXPECT_EQ(Uploads::stateOf(*r), State::kSentUnanswered);

  // The store cannot grow: the row keeps no id and the record stays as it was.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  struct rlimit full = {1, before.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &full);
  const auto failed = Uploads::move(*r, Event::kTaken, Uploads::Details::takenAs(40, "s/40"));
  ::setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_TRUE(failed);
  EXPECT_EQ(storedID(), 0);
  EXPECT_EQ(Uploads::stateOf(*r), State::kSentUnanswered);

  ASSERT_FALSE(Uploads::move(*r, Event::kTaken, Uploads::Details::takenAs(40, "s/40")));
  EXPECT_EQ(storedID(), 40);
  r->setItem_id(40);
  EXPECT_EQ(Uploads::stateOf(*r), State::kOnServer);
  ASSERT_FALSE(Uploads::move(*r, Event::kUnlisted));
  EXPECT_EQ(Uploads::stateOf(*r), State::kNoLongerListed);
  EXPECT_EQ(Uploads::flag(State::kNoLongerListed), "no-longer-on-the-server");
  EXPECT_NE(Uploads::line(*r, State::kNoLongerListed)->find("zorvik sync --resend-refused"),
            std::string::npos);
  EXPECT_EQ(Uploads::resendAll(), std::vector<std::string>{"walk.m4r"});
  EXPECT_EQ(storedID(), 0);
  r->setItem_id(0);
  EXPECT_EQ(Uploads::stateOf(*r), State::kMade);
}

TEST_F(RingtoneServiceTest, DeletesGoOutOneAtATimeAndAFailedOneIsRetriedLater) {
  store({ringtone(20, true), ringtone(21, true)});
  ASSERT_TRUE(fetchUser());
  std::vector<std::string> sent;
  std::mutex mutex;
  server_.on("DELETE", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    std::string id = zvapitest::fieldsOf(request)["ringtone_id"];
    sent.push_back(id);
    // The first try of 20 fails.
    bool fail = id == "20" && std::count(sent.begin(), sent.end(), "20") == 1;
    return Reply::json(R"({"success":true,"code":200})", fail ? 500 : 200);
  });
  auto sentNow = [&] {
    std::lock_guard lock(mutex);
    return sent;
  };

  std::vector<OptionalError> ended;
  auto end = [&](const OptionalError& error) { ended.push_back(error); };
  service()->deleteRingtone(service()->userRingtones()[0]->item_id() == 20
                                ? service()->userRingtones()[0]
                                : service()->userRingtones()[1],
                            end);
  ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
  ASSERT_TRUE(ended[0]);
  EXPECT_EQ(ended[0]->localizedDescription(),
            ZVRingtoneEntityService::kServerDeleteFailedDescription);
  EXPECT_EQ(sentNow().size(), 1u);
  EXPECT_GT(service()->deleteRetryDelay(), 0);
  // A later delete still goes out while 20 waits, and answers once its row is gone.
  service()->deleteRingtone(service()->userRingtones()[0], end);
  ASSERT_TRUE(waitFor([&] { return ended.size() == 2; }));
  EXPECT_FALSE(ended[1]);
  EXPECT_EQ(ids(stored()), std::set<std::int64_t>{20});
  EXPECT_EQ(sentNow(), (std::vector<std::string>{"20", "21"}));

  clock_.advance(service()->deleteRetryDelay());
  ASSERT_TRUE(waitFor([&] { return stored().empty() && !service()->deletingInProccess(); }));
  EXPECT_EQ(sentNow(), (std::vector<std::string>{"20", "21", "20"}));
}

TEST_F(RingtoneServiceTest, DeletingTheUserCopyOfACollectionRingtoneKeepsTheCollectionRow) {
  // The user's own copy of 105; a later collection refresh lists 105 in collection 5, so the
  // collection's row is the newest row of that ringtone.
  store({ringtone(105, true)});
  clock_.advance(60);
  server_.on("GET", "/api/v3/events",
             Reply::json(zvservicestest::itemsReply(
                 {R"({"collection_id":5,"event_id":5,"name":"Event","ringtones":[)" +
                  zvservicestest::ringtoneJSON(105) + "]}"})));
  std::vector<OptionalError> refreshed;
  layer_->ringtonesCollectionEntityService()->obtainEventsWithRange(
      ZVRange{0, 100}, [&](const OptionalError& e) { refreshed.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !refreshed.empty(); }));
  ASSERT_FALSE(refreshed[0]);
  ASSERT_TRUE(fetchUser());
  ASSERT_EQ(service()->userRingtones().size(), 1u);
  auto own = service()->userRingtones()[0];
  ASSERT_FALSE(own->collectionID());

  // The server takes the delete once and refuses a repeat.
  std::atomic<int> deletes = 0;
  server_.on("DELETE", "/api/v3/ringtones/user", [&](const zvtest::RecordedRequest&) {
    return ++deletes == 1 ? Reply::json(R"({"success":true,"code":200})")
                          : Reply::json(R"({"success":false,"code":404})", 404);
  });
  std::vector<OptionalError> ended;
  service()->deleteRingtone(own, [&](const OptionalError& e) { ended.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !ended.empty() && !service()->deletingInProccess(); }));
  settle();

  EXPECT_EQ(ended, std::vector<OptionalError>{std::nullopt});
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(service()->deleteRetryDelay(), 0);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->item_id(), 105);
  EXPECT_EQ(rows[0]->collectionID(), 5);
  EXPECT_FALSE(rows[0]->isRingtoneDeleted());
}

TEST_F(RingtoneServiceTest, DeletingAMadeRingtoneBeforeItsUploadKeepsTheOtherMadeOnes) {
  // The server takes no upload, so both keep the id 0; the newer one is the one kept.
  server_.on("POST", "/api/v3/ringtones", Reply::json("{}", 503));
  auto older = made("older.m4r");
  store({older});
  clock_.advance(60);
  store({made("newer.m4r")});
  ASSERT_TRUE(fetchUser());

  std::vector<OptionalError> ended;
  service()->deleteRingtone(older, [&](const OptionalError& e) { ended.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !ended.empty() && !service()->deletingInProccess(); }));
  EXPECT_EQ(ended, std::vector<OptionalError>{std::nullopt});
  auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]->localAudioFileName(), "newer.m4r");
  EXPECT_FALSE(rows[0]->isRingtoneDeleted());
  EXPECT_TRUE(rows[0]->localFileExist());
  EXPECT_FALSE(older->localFileExist());
  EXPECT_EQ(requestsTo("DELETE", "/api/v3/ringtones/user"), 0u);
}

TEST_F(RingtoneServiceTest, ADeleteUnderWayWhenItsServiceGoesAnswersOnce) {
  auto own = ZVRingtoneEntityService::create();
  std::vector<OptionalError> ended;
  own->deleteRingtone(ringtone(40, true), [&](const OptionalError& e) { ended.push_back(e); });
  EXPECT_TRUE(ended.empty());
  own.reset();  // before the deleted mark is even saved
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0]);
  settle();
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(RingtoneServiceTest, TwoQuickDeletesReachTheServerOneAfterTheOther) {
  store({ringtone(30, true), ringtone(31, true)});
  ASSERT_TRUE(fetchUser());
  Reply held = Reply::json(R"({"success":true,"code":200})");
  held.hold = true;
  server_.on("DELETE", "/api/v3/ringtones/user", held);
  auto list = service()->userRingtones();
  service()->deleteRingtone(list[0]);
  service()->deleteRingtone(list[1]);
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 1; }));
  settle();
  EXPECT_EQ(server_.requestCount(), 1u);
  server_.releaseHeldReplies();
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 2; }));
  server_.releaseHeldReplies();
  ASSERT_TRUE(waitFor([&] { return stored().empty(); }));
  auto requests = server_.requests();
  EXPECT_NE(zvapitest::fieldsOf(requests[0])["ringtone_id"],
            zvapitest::fieldsOf(requests[1])["ringtone_id"]);
}

TEST_F(RingtoneServiceTest, AUserRingtoneWithAPreviewCopyIsMovedIntoPlaceWithoutANetwork) {
  auto r = ringtone(40, true, server_.url("/files/never.m4r"));
  const std::string preview = zvservicestest::songBytes(0.5);
  zvtest::writeFile(*r->pathToCachedAudio(), preview);
  std::vector<OptionalError> answers;
  service()->downloadFileForRingtone(r, [&](const OptionalError& e) { answers.push_back(e); });
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0]);
  EXPECT_EQ(zvtest::readFile(*r->pathToLocalAudio()), preview);
  EXPECT_FALSE(r->cachedFileExist());
  EXPECT_EQ(server_.requestCount(), 0u);
}

// A preview copy that is not audio (a page, a file put there by hand) never becomes the user's
// copy: it is dropped and the audio fetched.
TEST_F(RingtoneServiceTest, APreviewCopyThatIsNotAudioIsFetchedAgainInstead) {
  const std::string song = zvservicestest::songBytes(0.5);
  server_.on("GET", "/files/song.m4r", Reply::text(song));
  auto r = ringtone(41, true, server_.url("/files/song.m4r"));
  zvtest::writeFile(*r->pathToCachedAudio(), "<html>not audio</html>");
  std::vector<OptionalError> answers;
  service()->downloadFileForRingtone(r, [&](const OptionalError& e) { answers.push_back(e); });
  ASSERT_TRUE(waitFor([&] { return !answers.empty(); }));
  EXPECT_FALSE(answers[0]);
  EXPECT_EQ(zvtest::readFile(*r->pathToLocalAudio()), song);
  EXPECT_FALSE(std::filesystem::exists(*r->pathToCachedAudio()));
  EXPECT_EQ(server_.requestCount(), 1u);
}

// Marking a list looks each ringtone up among the user's item ids (nil matches nil, as the list
// comparison does), in one pass over each list.
TEST(UserRingtoneIDsTest, MarkingFollowsTheUserListsItemIDs) {
  auto list = [](std::vector<std::optional<std::int64_t>> ids) {
    ZVRingtoneEntityService::Ringtones ringtones;
    for (auto id : ids) {
      ringtones.push_back(std::make_shared<ZVZorvikRingtone>());
      ringtones.back()->setItem_id(id);
    }
    return ringtones;
  };
  struct Case {
    std::vector<std::optional<std::int64_t>> mine;
    std::optional<std::int64_t> asked;
    bool marked;
  };
  const Case cases[] = {
      {{1, 2}, 2, true},          {{1, 2}, 3, false}, {{1, std::nullopt}, std::nullopt, true},
      {{1}, std::nullopt, false}, {{}, 1, false},
  };
  for (const auto& c : cases) {
    const ZVRingtoneEntityService::UserRingtoneIDs ids(list(c.mine));
    EXPECT_EQ(ids.contains(c.asked), c.marked)
        << "asked " << c.asked.value_or(-1) << " among " << c.mine.size();
  }
}

}  // namespace
