/*
 * Besides the fixture there are helpers that compose a token reply and read back what a request
 * carried. The fixture's members are ready before its constructor body runs, so the bundle
 * installed there already has the loopback server's address in its settings. Tests wait for
 * results by running the main run loop, which the destructor drains before the members go.
 */
#pragma once

// Shared set-up of the server-client tests: a temporary home, a loopback catalogue server and a
// main bundle whose service settings point at it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/app/Bundle.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/PercentEncoding.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace zvapitest {

inline constexpr const char* kClientID = "test-client-id";
inline constexpr const char* kClientSecret = "test-client-secret";
inline constexpr const char* kGifKey = "test-gif-key";

inline const char* tokenReply(int expiresIn = 3600) {
  // Each call overwrites this one string, so a pointer from an earlier call must not be used after
  // the next; copy the text to keep two replies.
  static std::string text;
  text = "{\"access_token\":\"T-access\",\"token_type\":\"bearer\",\"expires_in\":" +
         std::to_string(expiresIn) + ",\"refresh_token\":\"R-refresh\"}";
  return text.c_str();
}

// The fields a request carried: multipart parts, else its form body, else its query.
inline std::map<std::string, std::string> fieldsOf(const zvtest::RecordedRequest& request) {
  std::map<std::string, std::string> fields;
  if (!request.parts.empty()) {
    for (auto& part : request.parts) fields[part.name] = part.content;
    return fields;
  }
  if (request.method == "GET" || request.method == "DELETE" || request.body.empty()) {
    // emplace keeps the first of several values with the same name, whereas the multipart and form
    // branches keep the last.
    for (auto& [name, value] : request.params) fields.emplace(name, value);
    return fields;
  }
  std::string_view body = request.body;
  // Takes one pair per round: "a=1&b" gives a the value "1", then b an empty value because it has
  // no equals sign. Without a further ampersand the pair is the whole rest and the body becomes
  // empty, which ends the loop.
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    auto eq = pair.find('=');
    auto decode = [](std::string_view text) {
      // A value that cannot be decoded becomes this marker, so the field still shows up in a
      // test's comparison.
      return platform::PercentEncoding::decodeForm(text).value_or("<bad escape>");
    };
    fields[decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return fields;
}

class ApiTest : public testing::Test {
 protected:
  ApiTest() {
    // Done once home_ exists, and again in the destructor while it still does, so one test's
    // defaults object is not carried into the next.
    platform::UserDefaults::resetStandardUserDefaults();
    setServiceSetting("DefaultServerURL", server_.url("/"));
  }
  // Sets one of the bundle's "ZorvikServiceKeys" and installs the bundle again.
  void setServiceSetting(const std::string& key, platform::Value value) {
    serviceKeys_.set(key, std::move(value));
    // The bundle is built anew from all the keys set so far, so a test can change one setting and
    // keep the others.
    environment_.setBundle(
        platform::Bundle::withInfo(platform::Value::map({{"CFBundleIdentifier", "viz.vesk.Zorvik"},
                                                         {"CFBundleShortVersionString", "3.1.2"},
                                                         {"CFBundleVersion", "45"},
                                                         {"ZorvikServiceKeys", serviceKeys_}})));
  }
  ~ApiTest() override {
    // Runs what is still queued while the server, the environment and the home exist, since
    // members are destroyed only after this body.
    platform::RunLoop::main().drain();
    platform::UserDefaults::resetStandardUserDefaults();
  }

  std::string base() const { return server_.url("/"); }
  std::string origin() const { return server_.baseURL(); }
  // Runs the main run loop until the condition holds (10 s of real time at most).
  static bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, zvtest::kHangSeconds);
  }

  // The order of the members matters: they are made from top to bottom and destroyed in reverse.
  // serviceKeys_ asks server_ for its addresses and so must stay below it, and the home is the
  // first to come and the last to go.
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
  zvtest::LoopbackServer server_;
  platform::Value serviceKeys_ = platform::Value::map({{"OAuthClientID", kClientID},
                                                       {"OAuthClientSecret", kClientSecret},
                                                       {"GifServiceAPIKey", kGifKey},
                                                       {"GifServiceURL", server_.url("/")},
                                                       {"StoreLookupURL", server_.url("/lookup")}});
};

}  // namespace zvapitest
