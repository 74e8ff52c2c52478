/*
 * Exercises the collection service of the fixture's layer against a stub server and checks what a
 * refresh leaves behind: the service's list, the count of new events, the update date and the
 * member ringtones. A test first registers a reply for the events path, then starts a refresh.
 * obtain() waits for the completion, while updateCollectionsIfNeeded() takes none, so its effect
 * is read from the request count and the stored date.
 */
#include "app/services/ZVRingtonesCollectionEntityService.h"

#include <gtest/gtest.h>

#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "platform/app/UserDefaults.h"

namespace {

using platform::OptionalError;
using zvtest::Reply;

// The id doubles as the last digit of the release day, so only 1 to 9 give a valid date:
// eventJSON(2) is collection 2, released on 2026-01-02, with ringtone 102 as its one member.
std::string eventJSON(int id) {
  return "{\"collection_id\":" + std::to_string(id) + ",\"event_id\":" + std::to_string(id) +
         R"(,"release_date":"2026-01-0)" + std::to_string(id) + R"( 10:00:00","name":"Event )" +
         std::to_string(id) + R"(","ringtones":[)" + zvservicestest::ringtoneJSON(100 + id) + "]}";
}

class CollectionsServiceTest : public zvservicestest::ServicesTest {
 protected:
  const std::shared_ptr<ZVRingtonesCollectionEntityService>& service() {
    return layer_->ringtonesCollectionEntityService();
  }
  std::vector<OptionalError> obtain() {
    std::vector<OptionalError> answers;
    service()->obtainEventsWithRange(ZVRange{0, 100}, [&](const OptionalError& e) {
      answers.push_back(e);
      // Read inside the completion, so the tests can tell that the list is already filled when the
      // caller is answered.
      eventsAtAnswer_ = service()->events().size();
    });
    EXPECT_TRUE(waitFor([&] { return !answers.empty(); }));
    // Lets a second call of the completion arrive before returning; callers check the whole vector
    // or its size and would see it.
    platform::RunLoop::main().drain();
    return answers;
  }
  std::size_t eventsAtAnswer_ = 0;  // the service's list when the completion ran
};

TEST_F(CollectionsServiceTest, RefreshStoresCollectionsAndMembersAndCountsNewOnes) {
  server_.on("GET", "/api/v3/events", Reply::json(zvservicestest::itemsReply({eventJSON(1)})));
  ASSERT_EQ(obtain(), std::vector<OptionalError>{std::nullopt});
  EXPECT_EQ(eventsAtAnswer_, 1u);
  EXPECT_EQ(service()->numberOfNewEvents().value(), 0);  // the first fill marks nothing new
  EXPECT_EQ(server_.lastRequest().param("safe"), "0");
  EXPECT_TRUE(service()->getLatestCollectionsUpdateDate());

  // Event 1 is repeated on purpose: the count of 1 below shows that only event 2, not stored
  // before, counts as new.
  server_.on("GET", "/api/v3/events",
             Reply::json(zvservicestest::itemsReply({eventJSON(1), eventJSON(2)})));
  ASSERT_EQ(obtain(), std::vector<OptionalError>{std::nullopt});
  EXPECT_EQ(eventsAtAnswer_, 2u);
  EXPECT_EQ(service()->numberOfNewEvents().value(), 1);

  // Members are stored as ringtones of their collection.
  auto ringtones = layer_->ringtoneEntityService();
  ringtones->fetchUserEntitiesWithCompletion(nullptr);
  ASSERT_TRUE(waitFor([&] { return ringtones->ringtones().size() == 2; }));
  EXPECT_EQ(ringtones->ringtonesForCollectionID(2).size(), 1u);

  service()->markAllCollectionsAsReaded();
  EXPECT_EQ(service()->numberOfNewEvents().value(), 0);
  // The count is checked at once, but the flags on the events are polled. An event without a flag
  // passes as not new.
  ASSERT_TRUE(waitFor([&] {
    for (const auto& e : service()->events())
      if (e->isNew().value_or(false)) return false;
    return true;
  }));
}

TEST_F(CollectionsServiceTest, AFailedReplyAnswersAnErrorAndChangesNothing) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const Case cases[] = {
      {"refused", Reply::json(R"({"success":false,"code":500})")},
      {"server error", Reply::json("{}", 502)},
      {"no list", Reply::json(R"({"success":true,"code":200})")},
  };
  // The cases share one service, so a date or an event left by one case also fails the cases after
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/api/v3/events", c.reply);
    auto answers = obtain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0]);
    EXPECT_FALSE(service()->getLatestCollectionsUpdateDate());
    EXPECT_TRUE(service()->events().empty());
  }
}

TEST_F(CollectionsServiceTest, ASuccessfulReplyThatCannotBeStoredStillSetsTheUpdateDate) {
  server_.on("GET", "/api/v3/events", Reply::json(zvservicestest::itemsReply({eventJSON(1)})));
  ZVStoreModel::cleanUp();  // every save fails
  auto answers = obtain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]);
  EXPECT_EQ(service()->getLatestCollectionsUpdateDate(), clock_.now());

  // The next activation within the day fetches nothing.
  service()->updateCollectionsIfNeeded();
  // Gives an unwanted request time to reach the server. The one counted below is the request made
  // by obtain().
  settle();
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(CollectionsServiceTest, DailyRefreshStartsAtExactlyOneDay) {
  server_.on("GET", "/api/v3/events", Reply::json(zvservicestest::itemsReply({eventJSON(1)})));
  auto defaults = platform::UserDefaults::standardUserDefaults();
  service()->updateCollectionsIfNeeded();  // no stored date: nothing
  struct Case {
    double age;
    std::size_t requests;
  };
  // One day is 24 * 3600 = 86,400 seconds, and the limit is inclusive: at 86,399 nothing is sent,
  // at 86,400 one request is.
  for (const Case& c : {Case{86'399, 0}, Case{86'400, 1}}) {
    SCOPED_TRACE(c.age);
    server_.clearRequests();
    defaults->setObject(clock_.now().addingTimeInterval(-c.age),
                        ZVRingtonesCollectionEntityService::kLatestUpdateKey);
    service()->updateCollectionsIfNeeded();
    if (c.requests) {
      // The refresh ends by storing the new date.
      ASSERT_TRUE(
          waitFor([&] { return service()->getLatestCollectionsUpdateDate() == clock_.now(); }));
    } else {
      settle();
    }
    EXPECT_EQ(server_.requestCount(), c.requests);
  }
}

}  // namespace
