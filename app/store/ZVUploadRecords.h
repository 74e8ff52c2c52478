#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

// What became of the upload of a made ringtone, kept in the app's store beside the ringtone's
// row (one row per made ringtone, by the file name that is its local id): written before the
// request leaves and read by every later run, so that no refusal of another file of the home
// loses it and no run sends the ringtone twice.
struct ZVUploadRecord {
  // The made ringtone's file name.
  std::string localID;
  // The server it was sent to, as ZVUploadRecords::serverKey gives it.
  std::string server;
  // When the request left (seconds since 2001).
  double sentAt = 0;
  // Why the server refused it for good ("HTTP 403: ..."); none while its answer is awaited or
  // was never seen.
  std::optional<std::string> refusal;
  // The state it stands in (MadeRingtoneUploads names them): "sending", "unanswered",
  // "unlisted"; empty in a record an earlier version wrote (refused when it has a refusal, else
  // sent and unanswered).
  std::string state;
};

// A change of the made ringtone's row that goes with a change of its record: the row of that
// file holding `fromID` (none: whatever it holds) takes `toID` (0: none) and `shortLink`.
struct ZVUploadRowChange {
  std::optional<std::int64_t> fromID;
  std::int64_t toID = 0;
  std::optional<std::string> shortLink;
};

// The store's upload records. Synchronous, on the thread that calls (the main thread in the
// app); each write is saved through to the store file before it answers.
class ZVUploadRecords {
 public:
  static constexpr const char* kEntity = "ZVRingtoneUploadManagedObject";
  static constexpr const char* kLocalIDAttribute = "localAudioFileName";
  static constexpr const char* kServerAttribute = "server";
  static constexpr const char* kSentAtAttribute = "sentAt";
  static constexpr const char* kRefusalAttribute = "refusal";
  static constexpr const char* kStateAttribute = "state";

  // The record of the made ringtone; none when no upload of it was begun or it went through.
  static platform::Result<std::optional<ZVUploadRecord>> find(const std::string& localID);
  static platform::Result<std::vector<ZVUploadRecord>> all();
  // Writes the record in place of the ringtone's earlier one.
  static platform::OptionalError write(const ZVUploadRecord& record);
  static platform::OptionalError remove(const std::string& localID);
  // Writes the record (or, without one, removes the ringtone's) and changes its row, in one
  // transaction: both are saved, or neither. A row that is not there (or holds another id)
  // fails the whole.
  static platform::OptionalError writeWithRow(const std::string& localID,
                                              const std::optional<ZVUploadRecord>& record,
                                              const ZVUploadRowChange& row);

  // The server of a base URL as the records key it: the origin with its scheme and host in
  // lower case, the scheme's port written out and the loopback names as one ("localhost",
  // "127.0.0.1" and "[::1]" name this machine alike). Every spelling of one address gives one key.
  static std::string serverKey(const std::string& baseURL);
};
