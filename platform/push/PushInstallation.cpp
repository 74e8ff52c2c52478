#include "platform/push/PushInstallation.h"

#include "platform/app/FileIO.h"
#include "platform/app/Sandbox.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UUID.h"
#include "platform/net/URLSession.h"
#include "platform/push/PushBackend.h"

namespace platform {

namespace {

constexpr const char* kInstallationIdKey = "installationId";
constexpr const char* kPendingSaveKey = "pendingSave";
constexpr const char* kDeviceTokenKey = "deviceToken";

std::string folder() { return Sandbox::library() + "/PushBackend"; }
std::string filePath() { return folder() + "/installation.json"; }

// Guards the current installation.
std::mutex currentMutex;
std::shared_ptr<PushInstallation>& current() {
  static std::shared_ptr<PushInstallation> installation;
  return installation;
}

Value loadRecord() {
  Value record;
  if (auto data = FileIO::read(filePath()); data.ok()) {
    auto parsed = JSON::parse(*data);
    if (parsed.ok() && parsed->isMap() && (*parsed)[kInstallationIdKey].isString()) {
      record = std::move(*parsed);
    } else {
      Log::warning("Push: the installation file is not readable; it is kept aside");
      (void)FileIO::keepAside(filePath());
    }
  }
  if (!record[kInstallationIdKey].isString()) {
    record = Value::map({{kInstallationIdKey, UUID().UUIDString()}});
  }
  return record;
}

}  // namespace

std::shared_ptr<PushInstallation> PushInstallation::currentInstallation() {
  std::lock_guard lock(currentMutex);
  if (!current()) current().reset(new PushInstallation(loadRecord()));
  return current();
}

void PushInstallation::resetCurrentInstallation() {
  std::lock_guard lock(currentMutex);
  current().reset();
}

PushInstallation::PushInstallation(Value record) : record_(std::move(record)) {}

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
  if (auto error = Sandbox::makeFolder(folder())) {
    Log::warning("Push: installation not kept: " + error->toString());
    return;
  }
  if (auto error =
          FileIO::writeAtomically(filePath(), Data::fromString(JSON::serialize(record_)), 0600)) {
    Log::warning("Push: installation not kept: " + error->toString());
  }
}

void PushInstallation::saveInBackground() {
  {
    std::lock_guard lock(mutex_);
    record_.set(kPendingSaveKey, true);
    writeFileLocked();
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
    for (const auto& [key, value] : *record_.asMap()) {
      if (key != kPendingSaveKey) body.set(key, value);
    }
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
  net::URLSession::sharedSession()
      ->dataTaskWithRequest(
          request,
          [self](std::optional<Data>, net::ResponsePtr response, OptionalError error) {
            bool saved =
                !error && response && response->statusCode() >= 200 && response->statusCode() < 300;
            if (!saved) {
              Log::warning(
                  "Push: installation not saved: " +
                  (error ? error->localizedDescription()
                         : "status " + std::to_string(response ? response->statusCode() : 0)));
            }
            self->finishSend(saved);
          })
      ->resume();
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
      if (self && self->hasPendingSave()) self->saveInBackground();
    });
  }
}

}  // namespace platform
