#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// The push backend's start and its app-side analytics. The credentials and the server are the
// app's settings; the client key is a secret and is never logged. Thread-safe.
class PushBackend {
 public:
  struct Configuration {
    std::string applicationId;
    std::string clientKey;
    std::string serverURL;  // the REST base, ends in "/"
  };

  // Starts the backend: later installation saves go to the server with these credentials, and
  // an installation save that failed before is retried.
  static void setApplicationId(const std::string& applicationId, const std::string& clientKey,
                               const std::string& serverURL);
  static bool isStarted();
  // While held (a run that did not name the push server and has no need of it), installation
  // saves are kept in the installation file, marked pending, and nothing is sent or retried:
  // the next run that is not held sends them at its start. Thread-safe.
  static void holdSends(bool held);
  static bool sendsHeld();
  static Configuration configuration();

  // Records one app open (the push payload when the launch options carry one) in the backend's
  // analytics log, Library/PushBackend/analytics.log, one JSON line each.
  static void trackAppOpenedWithLaunchOptions(const Value& launchOptions);
  // An incoming push: recorded in the same log as a "push" line; its alert text is logged.
  static void handlePush(const Value& userInfo);

  static std::string analyticsLogPath();
  // Forgets the start (tests).
  static void reset();
};

}  // namespace platform
