#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace platform {

// The device's installation record with the push backend: a fixed installation id, the device
// token and the app's own fields. It lives in Library/PushBackend/installation.json under the app
// home. saveInBackground() writes the file at once and sends the record to the backend's
// endpoint PUT <server>installations/<installation id> (JSON body, the credentials in the
// headers "X-Push-Application-Id" and "X-Push-Client-Key") off the caller's thread. A save that
// fails (no backend started, offline, refused) is kept pending: it is retried a minute later on
// the main run loop, at the next save and when the backend starts. Saves never overlap; one asked
// for during a send follows it. A save of a record that has not changed since it reached the
// current server sends and writes nothing. The file is never written larger than its load reads
// (Limits' files.pushRecordBytes): a record over it is not kept (logged), and the file keeps the
// last record that fit. Thread-safe.
class PushInstallation : public std::enable_shared_from_this<PushInstallation> {
 public:
  static constexpr double kRetryDelay = 60;

  // The installation of the current app home, read from its file on first use.
  static std::shared_ptr<PushInstallation> currentInstallation();
  // Forgets the loaded installation so the next call reads the file again (tests, home change).
  static void resetCurrentInstallation();

  std::string installationId() const;
  std::optional<std::string> deviceToken() const;
  void setDeviceToken(const std::string& token);
  // The system's token bytes as lower-case hex.
  void setDeviceTokenFromData(const Data& token);

  Value objectForKey(const std::string& key) const;
  void setObject(const Value& value, const std::string& key);
  // Appends the value to the list under the key unless the list holds it already.
  void addUniqueObject(const Value& value, const std::string& key);

  void saveInBackground();
  // Whether the last save has not reached the backend yet.
  bool hasPendingSave() const;
  // Whether a failed save waits for its retry, kRetryDelay after the failure.
  bool retryWaiting() const { return retryWaiting_; }

 private:
  explicit PushInstallation(Value record);
  void writeFileLocked();
  void send();
  // Remembers what a save that reached `server` sent.
  void savedFields(Value fields, const std::string& server);
  void finishSend(bool saved);

  // Guards the record and the sending flags.
  mutable std::mutex mutex_;
  Value record_;       // the fields, plus "installationId", "pendingSave" and "savedTo"
  Value savedFields_;  // what the server named by "savedTo" holds
  std::string written_;  // the file's text as last read or written
  // What stands at the file's place is not the app's: the record is neither kept nor sent.
  bool refused_ = false;
  bool sending_ = false;
  std::atomic<bool> retryWaiting_{false};
  bool sendAgain_ = false;
};

}  // namespace platform
