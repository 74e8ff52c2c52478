#pragma once

#include <string>

#include "kits/crash/CRKNetworkClient.h"
#include "kits/crash/CRKReportsController.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Value.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace crkkit {

// A temporary home with an app bundle ("test.app") whose Info.plist is the base below with the
// given entries set over it.
class AppScope {
 public:
  explicit AppScope(platform::ValueMap info = {},
                    std::map<std::string, std::string> variables = {}) {
    platform::ValueMap plist = {{"CFBundleIdentifier", "test.app"},
                                {"CFBundleVersion", "7"},
                                {"CFBundleShortVersionString", "1.2"},
                                {"CFBundleName", "Test"},
                                {"Dazudi", platform::Value::map({{"APIKey", "key"}})}};
    for (const auto& [key, value] : info) plist.set(key, value);
    environment_.setBundle(platform::Bundle::withInfo(platform::Value(plist), home_.path()))
        .setVariables(std::move(variables));
  }
  const std::string& home() const { return home_.path(); }

 private:
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
};

// The delegate of a reports controller and its upload client for the app of AppScope.
class ReportsDelegate : public CRKReportsControllerDelegate, public CRKNetworkClientDelegate {
 public:
  std::shared_ptr<CRKSettings> settingsForReportsController(CRKReportsController&) override {
    return std::make_shared<CRKSettings>();
  }
  std::optional<std::string> APIKeyForReportsController(CRKReportsController&) override {
    return "key";
  }
  std::string bundleIdentifierForReportsController(CRKReportsController&) override {
    return "test.app";
  }
  bool networkClientCanUseBackgroundSessions(CRKNetworkClient&) override { return false; }
  void reportsControllerDidCompletePackageSubmission(CRKReportsController&, const std::string&,
                                                     const platform::OptionalError&) override {}
};

// A record file of the given lines (each already a JSON section).
inline void writeRecord(const std::string& path, std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  (void)zvtest::writeFile(path, text);
}

// A report directory as the recorder leaves one: metadata naming the session and the API key,
// and the given record files.
inline void writeReport(const std::string& directory, const std::string& session,
                        std::initializer_list<std::string> records) {
  writeRecord(directory + "/metadata.crkrecord",
              {R"({"identity":{"session_id":")" + session +
                   R"(","api_key":"key","started_at":0}})",
               R"({"host":{"os_display_version":"9.3.5","os_build_version":"13G36"}})",
               R"({"application":{"build_version":"7","display_version":"1.2"}})"});
  for (const std::string& name : records) {
    writeRecord(directory + "/" + name, {R"({"signal":{"number":11}})"});
  }
}

}  // namespace crkkit
