#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/services/RetryBackoff.h"
#include "platform/foundation/Value.h"
#include "platform/store/Predicate.h"

// The bookkeeping that brings the user's stored ringtones in line with a server, shared by the
// version-3 service and the older version-2 manager: upload marks kept in user defaults, the
// hold-off of refused server deletes, the cap on background downloads over Wi-Fi and the row of
// a made ringtone that is not uploaded yet. Each owner keeps its own queue; used on the main
// thread.
class ZVRingtoneSyncQueue {
 public:
  // Background fetching on Wi-Fi: at most this many downloads per call, and none once this many
  // files are local.
  static constexpr std::size_t kMaxBackgroundDownloads = 10;
  // Pauses before a failed server delete is retried: first, doubled up to the cap.
  static constexpr double kFirstDeleteRetryDelay = 30;
  static constexpr double kMaxDeleteRetryDelay = 3600;
  // An upload mark older than this (a process that ended mid-upload) no longer holds it back.
  static constexpr double kUploadMarkLifetime = 600;
  // User default keeping the uploads on their way: local id -> start time (seconds since 2001).
  static constexpr const char* kUploadsInFlightKey = "RESUploadsInFlight";
  // User default listing the files of made ringtones the server refused for good (a missing
  // file, a file too large): their rows stay, flagged, and leave the upload queue.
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

  // Upload marks. An upload on its way (marked within kUploadMarkLifetime, by any process).
  static bool uploadInFlight(const std::string& localID);
  // Seconds until the mark of an upload on its way stops holding it back; none when it holds
  // nothing back.
  static std::optional<double> uploadMarkSecondsLeft(const std::string& localID);
  static void markUploadInFlight(const std::string& localID, bool inFlight);
  // An upload was begun (by this process or an earlier one, at any time) and its answer never
  // seen: the server may hold it already.
  static bool uploadBegun(const std::string& localID);
  // Keeps the mark of a begun upload without holding it back (its answer is still unknown).
  static void markUploadUnanswered(const std::string& localID);
  // Whether the server's ringtone is the upload of the made one: the same title, artist and size
  // in bytes of the file sent.
  static bool isUploadOf(const ZVZorvikRingtone& made, const ZVZorvikRingtone& onServer);
  // Uploads the server refused for good (never sent again).
  static bool uploadRefused(const std::string& localID);
  static void markUploadRefused(const std::string& localID);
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
  // Sets the mark as made `age` seconds ago, or removes it.
  static void setUploadMark(const std::string& localID, std::optional<double> age);

  RetryBackoff backoff_{kFirstDeleteRetryDelay, kMaxDeleteRetryDelay};
  // Refused rows by key, and the uptime until which they wait.
  std::map<std::string, double> heldUntil_;
};
