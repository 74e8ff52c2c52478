/*
 * Passes named events to one process-wide sink, by default one that writes JSON lines to a file
 * and is made on first use. Every logging call ends in the two-argument logEvent, which holds one
 * mutex while the sink runs, so events reach the sink one at a time. A sink must therefore not log
 * events or set a sink from inside its own logEvent.
 */
#include "platform/social/VVSDKAppEvents.h"

#include <mutex>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

class FileSink : public AppEventsSink {
 public:
  void logEvent(const std::string& name, const ValueMap& parameters) override {
    Value line = Value::map({{"event", name},
                             {"parameters", Value(parameters)},
                             {"time", Clock::current()->now().timeIntervalSince1970()}});
    if (auto error = FileIO::append(VVSDKAppEvents::eventLogPath(), JSON::serialize(line) + '\n',
                                    Limits::current().files.appEventLogBytes))
      Log::warning("App events: event not kept: " + error->toString());
  }
};

// Guards the installed sink.
std::mutex sinkMutex;
// Callers hold sinkMutex. An empty pointer means that the default sink has yet to be made.
std::shared_ptr<AppEventsSink>& installed() {
  static std::shared_ptr<AppEventsSink> sink;
  return sink;
}

}  // namespace

void VVSDKAppEvents::logEvent(const std::string& name) { logEvent(name, ValueMap()); }

void VVSDKAppEvents::logEvent(const std::string& name, const ValueMap& parameters) {
  std::lock_guard lock(sinkMutex);
  // Runs for the first event and again after setSink(nullptr), which leaves the pointer empty.
  if (!installed()) installed() = std::make_shared<FileSink>();
  installed()->logEvent(name, parameters);
}

void VVSDKAppEvents::activateApp() { logEvent("activate_app"); }

std::string VVSDKAppEvents::eventLogPath() { return Sandbox::library() + "/AppEvents/events.log"; }

void VVSDKAppEvents::setSink(std::shared_ptr<AppEventsSink> sink) {
  std::lock_guard lock(sinkMutex);
  installed() = std::move(sink);
}

}  // namespace platform
