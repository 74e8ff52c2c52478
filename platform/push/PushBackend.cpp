/*
 * Keeps the push backend's process-wide start settings and hold flag, and appends app opens and
 * incoming pushes to a local log file. PushInstallation reads the settings and the flag back when
 * it saves or sends, so a later start applies from the next send. Analytics lines are written
 * whether or not the backend is started or held.
 */
#include "platform/push/PushBackend.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/app/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/push/PushInstallation.h"

namespace platform {

namespace {

// Guards the started configuration.
std::mutex mutex;
std::atomic<bool> held{false};
// Hands out a reference to the shared value itself, so callers keep the mutex locked while they
// use it.
std::optional<PushBackend::Configuration>& started() {
  static std::optional<PushBackend::Configuration> configuration;
  return configuration;
}

void appendAnalytics(const std::string& kind, const Value& payload) {
  Value line = Value::map({{"kind", kind},
                           {"payload", payload},
                           {"time", Clock::current()->now().timeIntervalSince1970()}});
  // A failed append is logged and loses only this line; the caller carries on.
  if (auto error = FileIO::append(PushBackend::analyticsLogPath(), JSON::serialize(line) + '\n',
                                  Limits::current().files.pushAnalyticsLogBytes))
    Log::warning("Push: analytics not kept: " + error->toString());
}

}  // namespace

void PushBackend::setApplicationId(const std::string& applicationId, const std::string& clientKey,
                                   const std::string& serverURL) {
  {
    std::lock_guard lock(mutex);
    started() = Configuration{applicationId, clientKey, serverURL};
  }
  // The lock is released by here because saveInBackground() calls configuration(), which takes the
  // same non-recursive mutex.
  auto installation = PushInstallation::currentInstallation();
  if (installation->hasPendingSave()) installation->saveInBackground();
}

// Checked when a save is asked for, so hold before setApplicationId() to keep its pending save
// back; a send under way is not stopped.
void PushBackend::holdSends(bool hold) { held = hold; }

bool PushBackend::sendsHeld() { return held; }

bool PushBackend::isStarted() {
  std::lock_guard lock(mutex);
  return started().has_value();
}

PushBackend::Configuration PushBackend::configuration() {
  std::lock_guard lock(mutex);
  // Before a start the fields are empty, and PushInstallation::send() takes an empty serverURL as
  // a failed save.
  return started().value_or(Configuration{});
}

void PushBackend::trackAppOpenedWithLaunchOptions(const Value& launchOptions) {
  appendAnalytics("app_open", launchOptions[kApplicationLaunchOptionsRemoteNotificationKey]);
}

void PushBackend::handlePush(const Value& userInfo) {
  const Value& alert = userInfo.valueForKeyPath("aps.alert");
  // An alert that is not a string is not logged here, but the whole payload is still recorded
  // below.
  if (alert.isString()) Log::info("Push: " + *alert.string());
  appendAnalytics("push", userInfo);
}

std::string PushBackend::analyticsLogPath() {
  return Sandbox::library() + "/PushBackend/analytics.log";
}

// Leaves the hold flag and the loaded installation as they are.
void PushBackend::reset() {
  std::lock_guard lock(mutex);
  started().reset();
}

}  // namespace platform
