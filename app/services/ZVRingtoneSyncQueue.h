#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/services/RetryBackoff.h"
#include "app/store/ZVUploadRecords.h"
#include "platform/foundation/Value.h"
#include "platform/store/Predicate.h"

// The bookkeeping that brings the user's stored ringtones in line with a server, shared by the
// version-3 service and the older version-2 manager: the upload records of made ringtones (kept
// in the app's store, ZVUploadRecords), the hold-off of refused server deletes, the cap on
// background downloads over Wi-Fi and the row of a made ringtone that is not uploaded yet. Each
// owner keeps its own queue; used on the main thread.
//
// A made ringtone's upload state and its moves belong to MadeRingtoneUploads; the record
// functions here serve the version-2 manager.
class ZVRingtoneSyncQueue {
 public:
  // Background fetching on Wi-Fi: at most this many downloads per call, and none once this many
  // files are local.
  static constexpr std::size_t kMaxBackgroundDownloads = 10;
  // Pauses before a failed server delete is retried: first, doubled up to the cap.
  static constexpr double kFirstDeleteRetryDelay = 30;
  static constexpr double kMaxDeleteRetryDelay = 3600;
  // User defaults an earlier version kept the records in (local id -> start time; the list of
  // refused files); taken into the store once and removed.
  static constexpr const char* kUploadsInFlightKey = "RESUploadsInFlight";
  static constexpr const char* kFailedUploadsKey = "ZVFailedRingtoneUploads";

  // The stored row of a made ringtone that is not uploaded yet: found by its own file, which no
  // other ringtone shares.
  static platform::store::PredicatePtr unuploadedRow(const std::string& localID);

  // Starts the background downloads of `list` (a copy is walked, so `start` may change the
  // owner's list): none off Wi-Fi or once kMaxBackgroundDownloads files are local, else up to that
  // many of the members without a local file and not downloading already.
  static void startBackgroundDownloads(
      std::vector<ZVZorvikRingtonePtr> list,
      const std::function<void(const ZVZorvikRingtonePtr&)>& start);

  // Takes the records an earlier version kept in the user defaults into the store, once.
  static void takeEarlierRecords();
  // The made ringtone's record (after takeEarlierRecords); none when it has none or the store
  // cannot be read (logged).
  static std::optional<ZVUploadRecord> record(const std::string& localID);

  // Upload records (MadeRingtoneUploads owns their states). A begun upload was sent (to any
  // server, or any spelling of its address) and its answer not seen: the server may hold it.
  static bool uploadBegun(const std::string& localID);
  // Records the upload as begun now for the server (before its request leaves); the error of a
  // store that could not keep it (the upload must not leave then).
  static platform::OptionalError markUploadSent(const std::string& localID,
                                                const std::string& server);
  // As markUploadSent, or, with `inFlight` false, forgets the record (the upload went through,
  // or nothing of it can be on a server).
  static void markUploadInFlight(const std::string& localID, bool inFlight,
                                 const std::string& server = "");
  // Keeps the record of a begun upload whose answer was not seen.
  static void markUploadUnanswered(const std::string& localID);
  // The server's copy of the made ringtone in `serverList`, or null: of the file's size in bytes
  // and named exactly after its file (a server names an upload after its file when no title
  // comes with it), else of its title and artist; among several, the oldest (lowest id). Entries
  // `unavailable` answers true for (another row's, or taken already) are passed over.
  static ZVZorvikRingtonePtr copyOf(const ZVZorvikRingtone& made,
                                    const std::vector<ZVZorvikRingtonePtr>& serverList,
                                    const std::function<bool(std::int64_t)>& unavailable);
  // Whether the server's ringtone is the made one's copy (as copyOf tells it).
  static bool isCopyOf(const ZVZorvikRingtone& made, const ZVZorvikRingtone& onServer);
  // Uploads the server refused for good (never sent again until the user asks): why, or none.
  static std::optional<std::string> uploadRefusal(const std::string& localID);
  static bool uploadRefused(const std::string& localID) {
    return uploadRefusal(localID).has_value();
  }
  static void markUploadRefused(const std::string& localID,
                                const std::string& reason = "its file was refused");
  // Takes the refusal off: the upload goes again with the next ones (the user asked for it, or
  // dropped the ringtone).
  static void forgetUploadRefused(const std::string& localID);
  static platform::Value::List refusedUploads();

  // Delete hold-off, by the owner's key of a row. A refused delete is held for a growing pause
  // while the queue goes on with other rows; `retry` runs on the main queue once it has passed.
  void holdDelete(const std::string& key, std::function<void()> retry);
  // Not held, or its pause has passed.
  bool deleteDue(const std::string& key, double uptime) const;
  // Refused since it last went through (whether or not its pause has passed).
  bool deleteRefused(const std::string& key) const { return heldUntil_.contains(key); }
  // Keys whose pause has not passed.
  std::vector<std::string> heldDeletes(double uptime) const;
  // The row went through: it is forgotten, and the pause starts over once none is refused.
  void deleteSucceeded(const std::string& key);
  // Forgets a refusal without counting a success.
  void forgetDelete(const std::string& key) { heldUntil_.erase(key); }
  // Seconds of the pause before the latest retry (0 when none is refused).
  double deleteRetryDelay() const { return backoff_.delay(); }

 private:
  RetryBackoff backoff_{kFirstDeleteRetryDelay, kMaxDeleteRetryDelay};
  // Refused rows by key, and the uptime until which they wait.
  std::map<std::string, double> heldUntil_;
};
