#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

class ANLSqlStore;
struct sqlite3_stmt;

// One small record per tracking id in the table "properties" of the shared SQLite store: the
// client id its hits were numbered for, the last hit number handed out ("&_s" of the hits), the
// time of the last write and whether the campaign attribution hit was handled. The table is
// created (or dropped and recreated when a column is missing) every time the store opens its
// file. At most Limits' analytics.storedProperties rows are kept (the limits in force at each
// write); rows are never evicted.
//
// Not thread-safe: used on the analytics thread only.
class ANLAnalyticsPropertiesStore
    : public std::enable_shared_from_this<ANLAnalyticsPropertiesStore> {
 public:
  static constexpr const char* kTableName = "properties";

  // The store over ANLSqlStore::sharedInstance() (follows the app home as that does).
  static std::shared_ptr<ANLAnalyticsPropertiesStore> sharedInstance();
  static std::shared_ptr<ANLAnalyticsPropertiesStore> initWithSqlStore(
      std::shared_ptr<ANLSqlStore> sqlStore);
  ~ANLAnalyticsPropertiesStore();
  ANLAnalyticsPropertiesStore(const ANLAnalyticsPropertiesStore&) = delete;
  ANLAnalyticsPropertiesStore& operator=(const ANLAnalyticsPropertiesStore&) = delete;

  // The next hit number of the tracking id as decimal text ("0" for a new one); nullopt when
  // none can be given. A new client id restarts every tracking id.
  std::optional<std::string> nextHitNumberForTrackingId(const std::string& trackingId,
                                                        const std::string& clientId);
  // True only when this call set the tracking id's campaign flag and stored it.
  bool setCheckedIAdCampaignForTrackingId(const std::string& trackingId);

  std::uint32_t trackerIdCount();
  std::uint32_t storageLimit() const;
  bool isPropertiesTableFull();

  const std::shared_ptr<ANLSqlStore>& sqlStore() const { return sqlStore_; }
  const std::string& propertiesTableSchemaSql() const { return schemaSql_; }
  const std::string& propertiesTableUpsertSql() const { return upsertSql_; }

  // Table set-up, run on every open of the SQLite file.
  bool createOrValidatePropertiesTable();
  bool hasValidPropertyColumns();
  bool createPropertiesTable();
  bool clearPropertiesTable();

  // A row as a map: "tid", "cid", "hit_number", "last_modified_time_since_1970",
  // "checked_iad_campaign"; nullopt when there is none.
  std::optional<platform::ValueMap> propertyRecordForTrackingId(const std::string& trackingId);
  static std::optional<platform::ValueMap> createPropertyRecord(const std::string& trackingId,
                                                                const std::string& clientId,
                                                                std::int64_t hitNumber,
                                                                bool checkedIAdCampaign);
  bool upsertPropertyRecord(platform::ValueMap* record);

 private:
  explicit ANLAnalyticsPropertiesStore(std::shared_ptr<ANLSqlStore> sqlStore);
  void onOpenDatabase();
  sqlite3_stmt* selectStmtWithTrackingId(const std::string& trackingId);
  bool bindRecord(const platform::ValueMap& record, sqlite3_stmt* statement);

  std::shared_ptr<ANLSqlStore> sqlStore_;
  std::vector<std::pair<std::string, std::string>> columns_;
  std::string schemaSql_;
  std::string upsertSql_;
  // Rewrites the row of the record's tracking id in place; takes the upsert's parameters.
  std::string updateSql_;
  std::string selectSql_;
};
