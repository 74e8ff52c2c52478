/*
 * Runs the properties store against a real SQLite file under a temporary home, checking hit
 * numbers, refusals, the row limit, table repair and the campaign flag. SetUp builds an
 * ANLSqlStore and the store over it, and makeStores can be called again to stand in for a new
 * process over the same file. The helpers rawSql and row go round the store: they close its
 * connection, work on the file with plain sqlite3 calls, and leave the reopening to the next store
 * call. That reopening also runs the table validation, which several tests rely on.
 */
#include "analytics/ANLAnalyticsPropertiesStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "analytics/ANLSqlStore.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace {

class ANLAnalyticsPropertiesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { makeStores(); }
  // store_ is let go first because it shares the old ANLSqlStore, whose object would otherwise
  // live on until the last assignment here.
  void makeStores() {
    store_.reset();
    sql_ = ANLSqlStore::initWithDatabaseName("analytics-aux-v4.sql");
    store_ = ANLAnalyticsPropertiesStore::initWithSqlStore(sql_);
  }
  std::string next(const std::string& tid, const std::string& cid = "client-1") {
    return store_->nextHitNumberForTrackingId(tid, cid).value_or("<none>");
  }
  // Writes through a second connection, as another process (or an older release) would between
  // two runs: the store's own connection keeps the file while it is open.
  void rawSql(const std::string& sql) {
    sql_->closeDatabase();
    sqlite3* db = nullptr;
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_EQ(sqlite3_open(sql_->databasePath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // The stored row of the tracking id as "cid|hit_number|last_modified|checked".
  std::string row(const std::string& tid) {
    sql_->closeDatabase();
    sqlite3* db = nullptr;
    sqlite3_open(sql_->databasePath().c_str(), &db);
    std::string text;
    sqlite3_exec(
        db,
        ("SELECT cid, hit_number, last_modified_time_since_1970, checked_iad_campaign FROM "
         "properties WHERE tid = '" +
         tid + "'")
            .c_str(),
        [](void* out, int count, char** values, char**) {
          // The values can go into std::string unchecked because the schema makes these columns
          // NOT NULL. A tracking id without a row leaves the text empty.
          for (int i = 0; i < count; ++i)
            *static_cast<std::string*>(out) += (i ? "|" : "") + std::string(values[i]);
          // A result other than 0 would make sqlite3_exec abort the query.
          return 0;
        },
        &text, nullptr);
    sqlite3_close(db);
    return text;
  }

  // Declared first and so destroyed last: the stores are gone before the temporary home is.
  zvtest::TempHome home_;
  zvtest::LogCapture log_;
  std::shared_ptr<ANLSqlStore> sql_;
  std::shared_ptr<ANLAnalyticsPropertiesStore> store_;
};

TEST_F(ANLAnalyticsPropertiesStoreTest, BuildsItsStatementsFromTheColumnList) {
  EXPECT_EQ(
      store_->propertiesTableSchemaSql(),
      "CREATE TABLE IF NOT EXISTS properties ('tid' TEXT PRIMARY KEY NOT NULL, 'cid' TEXT NOT "
      "NULL, 'hit_number' INTEGER NOT NULL, 'last_modified_time_since_1970' REAL NOT NULL, "
      "'checked_iad_campaign' INTEGER NOT NULL);");
  // tid is the primary key, so OR REPLACE overwrites the row of a known tracking id instead of
  // adding a second one.
  EXPECT_EQ(store_->propertiesTableUpsertSql(),
            "INSERT OR REPLACE INTO properties (tid, cid, hit_number, "
            "last_modified_time_since_1970, checked_iad_campaign) VALUES (?, ?, ?, ?, ?);");
}

TEST_F(ANLAnalyticsPropertiesStoreTest, NumbersHitsPerTrackingIdAndRestartsForANewClient) {
  EXPECT_EQ(next("TR-1"), "0");
  EXPECT_EQ(next("TR-1"), "1");
  EXPECT_EQ(next("TR-2"), "0");
  EXPECT_EQ(next("TR-1"), "2");
  // Numbers survive a new process.
  makeStores();
  EXPECT_EQ(next("TR-1"), "3");
  // Another client id clears every row.
  EXPECT_EQ(next("TR-1", "client-2"), "0");
  // TR-2 was given "0" under client-1, so a row left over from then would yield "1" here.
  EXPECT_EQ(next("TR-2", "client-2"), "0");
  EXPECT_EQ(store_->trackerIdCount(), 2u);
}

TEST_F(ANLAnalyticsPropertiesStoreTest, RefusesWhatItCannotNumber) {
  EXPECT_EQ(next("", "c"), "<none>");
  EXPECT_EQ(next("TR-1", ""), "<none>");
  EXPECT_EQ(log_.count("Received empty tracking id or client id"), 2u);
  // A refused call must not leave a row behind.
  EXPECT_EQ(store_->trackerIdCount(), 0u);

  ASSERT_EQ(next("TR-1"), "0");
  // A record without a client id is still numbered, with an error logged.
  rawSql("UPDATE properties SET cid = '' WHERE tid = 'TR-1'");
  EXPECT_EQ(next("TR-1"), "1");
  EXPECT_TRUE(log_.contains("Record is missing client ID"));
  rawSql("UPDATE properties SET hit_number = 2147483647 WHERE tid = 'TR-1'");
  // 2147483647 is the largest 32-bit signed value, so there is no next number; asking twice shows
  // that the refusal lasts and the count does not wrap.
  EXPECT_EQ(next("TR-1"), "<none>");
  EXPECT_EQ(next("TR-1"), "<none>");
  rawSql("UPDATE properties SET hit_number = -4 WHERE tid = 'TR-1'");
  EXPECT_EQ(next("TR-1"), "<none>");
  EXPECT_TRUE(log_.contains("Record has negative hit number"));
}

TEST_F(ANLAnalyticsPropertiesStoreTest, AFullTableRefusesEveryWrite) {
  ASSERT_EQ(next("TR-0"), "0");
  std::string sql = "BEGIN;";
  // 999 rows plus TR-0 make the 1000 at which the table counts as full; the single transaction
  // spares a commit per row.
  for (int i = 1; i < 1000; ++i)
    sql += "INSERT INTO properties VALUES ('T" + std::to_string(i) + "', 'client-1', 0, 0, 0);";
  rawSql(sql + "COMMIT;");
  EXPECT_TRUE(store_->isPropertiesTableFull());
  // TR-0 already has a row and is refused too: a full table blocks updates as well as new rows.
  EXPECT_EQ(next("TR-0"), "<none>");
  EXPECT_EQ(next("TR-new"), "<none>");
  EXPECT_EQ(log_.count("Reached properties storage limit"), 2u);

  // The limit in force at a write decides: under a larger one the same table takes a row again.
  platform::Limits limits;
  limits.analytics.storedProperties = 1001;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  // This takes the table from 1000 to 1001 rows, which is the new limit, so it is full again
  // straight after.
  EXPECT_EQ(next("TR-new"), "0");
  EXPECT_TRUE(store_->isPropertiesTableFull());
}

TEST_F(ANLAnalyticsPropertiesStoreTest, TableWithMissingColumnIsRecreatedOnOpen) {
  rawSql(
      "DROP TABLE IF EXISTS properties; CREATE TABLE properties (tid TEXT, cid TEXT);"
      "INSERT INTO properties VALUES ('TR-1', 'client-1');");
  EXPECT_EQ(next("TR-1"), "0");
  EXPECT_TRUE(log_.contains("Columns of properties table are not valid."));

  // An extra column is kept.
  rawSql("ALTER TABLE properties ADD COLUMN extra TEXT");
  // "1" rather than "0" shows that the table and its row were kept.
  EXPECT_EQ(next("TR-1"), "1");
}

TEST_F(ANLAnalyticsPropertiesStoreTest, NumberingRestartsAfterADamagedFileWasReplaced) {
  ASSERT_EQ(next("TR-1"), "0");
  // Closed first, so that the next call has to open the overwritten file.
  sql_->closeDatabase();
  zvtest::writeFile(sql_->databasePath(), std::string(2048, '\x5a'));
  EXPECT_EQ(next("TR-1"), "0");
}

TEST_F(ANLAnalyticsPropertiesStoreTest, CampaignFlagIsSetOnce) {
  EXPECT_FALSE(store_->setCheckedIAdCampaignForTrackingId("TR-1"));
  EXPECT_TRUE(log_.contains("Attempted to set iAd flag for tracking ID with no record"));
  ASSERT_EQ(next("TR-1"), "0");
  EXPECT_TRUE(store_->setCheckedIAdCampaignForTrackingId("TR-1"));
  EXPECT_FALSE(store_->setCheckedIAdCampaignForTrackingId("TR-1"));
  makeStores();
  EXPECT_FALSE(store_->setCheckedIAdCampaignForTrackingId("TR-1"));
  // Numbering keeps the flag and the client, and stamps the write.
  zvtest::FakeClockScope clock(platform::Date::fromUnix(1'800'000'000.5));
  EXPECT_EQ(next("TR-1"), "1");
  // The row shows the new number 1, the faked time with its fraction, and the flag still 1 after
  // the renumbering.
  EXPECT_EQ(row("TR-1"), "client-1|1|1800000000.5|1");
}

}  // namespace
