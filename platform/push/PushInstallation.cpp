#include "platform/push/PushInstallation.h"

#include <cerrno>
#include <cstdint>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "platform/push/PushBackend.h"

namespace platform {

namespace {

constexpr const char* kInstallationIdKey = "installationId";
constexpr const char* kPendingSaveKey = "pendingSave";
constexpr const char* kDeviceTokenKey = "deviceToken";
// The push server the record was last saved to, when the save reached it.
constexpr const char* kSavedToKey = "savedTo";

// The installation's fields as the backend keeps them: the record without our bookkeeping.
Value fieldsOf(const Value& record) {
  Value fields;
  for (const auto& [key, value] : *record.asMap()) {
    if (key != kPendingSaveKey && key != kSavedToKey) fields.set(key, value);
  }
  return fields;
}

std::string folder() { return Sandbox::library() + "/PushBackend"; }
std::string filePath() { return folder() + "/installation.json"; }

// Guards the current installation.
std::mutex currentMutex;
std::shared_ptr<PushInstallation>& current() {
  static std::shared_ptr<PushInstallation> installation;
  return installation;
}

// The backend answers a save with the saved record, which nothing here reads: a reply is cut
// at the push reply limit in force, so a server that answers without end costs no memory. Never
// destroyed: a save may still run while the process exits.
std::shared_ptr<net::URLSession> session() {
  static auto* sessions =
      new net::LimitedURLSession(net::URLSessionConfiguration::defaultSessionConfiguration());
  return sessions->sessionFor(Limits::current().replies.pushReplyBytes);
}

// Whether the backend took the save: a 2xx status, even when its reply was cut at the limit.
bool saved(const net::ResponsePtr& response, const OptionalError& error) {
  const bool taken = response && response->statusCode() >= 200 && response->statusCode() < 300;
  return taken && (!error || (error->domain == kURLErrorDomain &&
                              error->code == net::kURLErrorDataLengthExceedsMaximum));
}

// The record, the file's text as this process would write it when the record came from it, and
// whether what stands at the file's place is not the app's (said): it stays, and this run keeps
// no installation.
struct Loaded {
  Value record;
  std::string text;
  bool refused = false;
};

Loaded loadRecord() {
  Loaded loaded;
  auto read = FileIO::readReplacedFile(
      filePath(), Limits::current().files.pushRecordBytes, "the push installation file",
      [&](const Data& data) {
        auto parsed = JSON::parse(data);
        if (!parsed.ok() || !parsed->isMap() || !(*parsed)[kInstallationIdKey].isString())
          return false;
        loaded.record = std::move(*parsed);
        return true;
      });
  if (read && *read) loaded.text = JSON::serialize(loaded.record);
  if (!read) {
    loaded.refused = HomeRefusal::isRefusal(read.error());
    if (loaded.refused)
      HomeRefusal::say(read.error().localizedDescription());
    else
      Log::warning("Push: the installation file is not read: " + read.error().toString());
  }
  if (!loaded.record[kInstallationIdKey].isString())
    loaded.record = Value::map({{kInstallationIdKey, UUID().UUIDString()}});
  return loaded;
}

}  // namespace

std::shared_ptr<PushInstallation> PushInstallation::currentInstallation() {
  std::lock_guard lock(currentMutex);
  if (!current()) {
    Loaded loaded = loadRecord();
    current().reset(new PushInstallation(std::move(loaded.record)));
    current()->written_ = std::move(loaded.text);
    current()->refused_ = loaded.refused;
  }
  return current();
}

void PushInstallation::resetCurrentInstallation() {
  std::lock_guard lock(currentMutex);
  current().reset();
}

PushInstallation::PushInstallation(Value record) : record_(std::move(record)) {
  // A record whose last save reached its server is what that server holds.
  if (!record_[kPendingSaveKey].boolOr(false) && record_[kSavedToKey].isString())
    savedFields_ = fieldsOf(record_);
}

std::string PushInstallation::installationId() const {
  std::lock_guard lock(mutex_);
  return record_[kInstallationIdKey].stringOr("");
}

std::optional<std::string> PushInstallation::deviceToken() const {
  std::lock_guard lock(mutex_);
  const Value& token = record_[kDeviceTokenKey];
  return token.isString() ? std::optional<std::string>(*token.string()) : std::nullopt;
}

void PushInstallation::setDeviceToken(const std::string& token) {
  setObject(token, kDeviceTokenKey);
}

void PushInstallation::setDeviceTokenFromData(const Data& token) {
  setDeviceToken(token.hexString());
}

Value PushInstallation::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return record_[key];
}

void PushInstallation::setObject(const Value& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  record_.set(key, value);
}

void PushInstallation::addUniqueObject(const Value& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  Value list = record_[key].isList() ? record_[key] : Value(Value::List{});
  for (const auto& item : *list.asList()) {
    if (item == value) return;
  }
  list.append(value);
  record_.set(key, std::move(list));
}

bool PushInstallation::hasPendingSave() const {
  std::lock_guard lock(mutex_);
  return record_[kPendingSaveKey].boolOr(false);
}

void PushInstallation::writeFileLocked() {
  std::string text = JSON::serialize(record_);
  // A launch sets the same fields again: the file is rewritten only when its text changes.
  if (text == written_) return;
  if (auto error = Sandbox::makeFolder(folder())) {
    Log::warning("Push: installation not kept: " + error->toString());
    return;
  }
  // Never more than the load reads: a record over it is refused and the file stays as it was.
  if (auto error = FileIO::writeAtomicallyWithin(filePath(), Data::fromString(text),
                                                 Limits::current().files.pushRecordBytes)) {
    Log::warning("Push: installation not kept: " + error->toString());
    return;
  }
  written_ = std::move(text);
}

void PushInstallation::saveInBackground() {
  const std::string server = PushBackend::configuration().serverURL;
  {
    std::lock_guard lock(mutex_);
    // Not kept, so never sent: each run would register another installation.
    if (refused_) return;
    // The file holds what was last saved or is still to be sent: a record that did not change
    // since it reached this server needs no save.
    if (!sending_ && !record_[kPendingSaveKey].boolOr(false) && !server.empty() &&
        record_[kSavedToKey].stringOr("") == server && fieldsOf(record_) == savedFields_)
      return;
    record_.set(kPendingSaveKey, true);
    writeFileLocked();
    // Kept for a run that sends it.
    if (PushBackend::sendsHeld()) return;
    if (sending_) {
      sendAgain_ = true;
      return;
    }
    sending_ = true;
  }
  send();
}

void PushInstallation::send() {
  auto configuration = PushBackend::configuration();
  if (configuration.serverURL.empty()) {
    finishSend(false);
    return;
  }
  std::string id;
  Value body;
  {
    std::lock_guard lock(mutex_);
    id = record_[kInstallationIdKey].stringOr("");
    body = fieldsOf(record_);
  }
  auto url = URL::fromString(configuration.serverURL + "installations/" +
                             PercentEncoding::encode(id, URLCharacterSet::unreserved()));
  if (!url) {
    Log::warning("Push: the push server setting is not a URL");
    finishSend(false);
    return;
  }
  net::URLRequest request(*url);
  request.setHTTPMethod("PUT");
  request.setValue("application/json", "Content-Type");
  request.setValue(configuration.applicationId, "X-Push-Application-Id");
  request.setValue(configuration.clientKey, "X-Push-Client-Key");
  request.setHTTPBody(Data::fromString(JSON::serialize(body)));
  auto self = shared_from_this();
  session()
      ->dataTaskWithRequest(
          request,
          [self, body, server = configuration.serverURL](
              std::optional<Data>, net::ResponsePtr response, OptionalError error) {
            const bool ok = saved(response, error);
            if (!ok) {
              Log::warning(
                  "Push: installation not saved: " +
                  (error ? error->localizedDescription()
                         : "status " + std::to_string(response ? response->statusCode() : 0)));
            }
            if (ok) self->savedFields(body, server);
            self->finishSend(ok);
          })
      ->resume();
}

void PushInstallation::savedFields(Value fields, const std::string& server) {
  std::lock_guard lock(mutex_);
  savedFields_ = std::move(fields);
  record_.set(kSavedToKey, server);
}

void PushInstallation::finishSend(bool saved) {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    again = sendAgain_;
    sendAgain_ = false;
    if (saved && !again) {
      record_.set(kPendingSaveKey, false);
      writeFileLocked();
    }
    sending_ = again;
  }
  if (again) {
    send();
    return;
  }
  if (!saved) {
    std::weak_ptr<PushInstallation> weak = weak_from_this();
    RunLoop::main().cancelPreviousPerformRequests(this);
    RunLoop::main().performAfterDelay(this, kRetryDelay, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->retryWaiting_ = false;
      if (self->hasPendingSave()) self->saveInBackground();
    });
    // Said once the retry's time is set.
    retryWaiting_ = true;
  }
}

}  // namespace platform
