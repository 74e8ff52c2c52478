#include "app/store/ZVUploadRecords.h"

#include <gtest/gtest.h>

#include "app/store/CacheTestSupport.h"
#include "app/store/ZVStoreModel.h"

namespace {

class UploadRecordsTest : public StoreFixture {};

// A record outlives the store's closing (the process that sent the upload ended), is replaced by
// the next one of its ringtone and goes when removed.
TEST_F(UploadRecordsTest, ARecordIsKeptInTheStoreFileUntilRemoved) {
  ASSERT_FALSE(ZVUploadRecords::write({"made.m4r", "http://127.0.0.1:80", 100, {}, "sending"}));
  ASSERT_FALSE(ZVUploadRecords::write({"other.m4r", "http://127.0.0.1:80", 5, "HTTP 403", "refused"}));
  ASSERT_FALSE(ZVUploadRecords::write({"made.m4r", "http://127.0.0.1:80", 200, {}, "unanswered"}));
  ZVStoreModel::cleanUp();
  ASSERT_FALSE(ZVStoreModel::setupAutoMigratingCoreDataStack(home_.path() + "/" +
                                                             ZVStoreModel::kStoreFileName));
  auto made = ZVUploadRecords::find("made.m4r");
  ASSERT_TRUE(made && *made);
  EXPECT_EQ((*made)->sentAt, 200);
  EXPECT_FALSE((*made)->refusal);
  auto other = ZVUploadRecords::find("other.m4r");
  ASSERT_TRUE(other && *other);
  EXPECT_EQ((*other)->refusal, "HTTP 403");
  ASSERT_EQ(ZVUploadRecords::all()->size(), 2u);
  ASSERT_FALSE(ZVUploadRecords::remove("made.m4r"));
  EXPECT_FALSE(*ZVUploadRecords::find("made.m4r"));
}

// Every spelling of one address keys the same server; another port or scheme is another.
TEST(UploadRecordsServerKeyTest, SpellingsOfOneAddressGiveOneKey) {
  const std::string key = ZVUploadRecords::serverKey("http://127.0.0.1:8765/");
  for (const char* same : {"http://127.0.0.1:8765", "HTTP://127.0.0.1:8765/", "http://localhost:8765/",
                           "http://LOCALHOST:8765/api/", "http://[::1]:8765/"})
    EXPECT_EQ(ZVUploadRecords::serverKey(same), key) << same;
  EXPECT_EQ(ZVUploadRecords::serverKey("http://example.org/"),
            ZVUploadRecords::serverKey("http://Example.org:80"));
  for (const char* other : {"http://127.0.0.1:8766/", "https://127.0.0.1:8765/"})
    EXPECT_NE(ZVUploadRecords::serverKey(other), key) << other;
}

}  // namespace
