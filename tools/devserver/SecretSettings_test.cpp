/*
 * Checks SecretSettings::apply with files in a temporary folder and lambdas in place of the
 * process environment, so variables set in the developer's shell cannot change the outcome. One
 * test covers which source wins, the other the error messages.
 */
#include "tools/devserver/SecretSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "testing/TempHome.h"

namespace devserver {
namespace {

TEST(SecretSettingsTest, SecretsComeFromTheEnvironmentAndTheFileWins) {
  zvtest::TempHome home;
  const std::string file = home.path() + "/secrets";
  // The temporary stream closes at the end of the statement, so the text is on disk before apply
  // reads it. The file leaves out v2_salt on purpose, and only one line has spaces around '=',
  // which covers the trimming.
  std::ofstream(file) << "# development keys\n\nclient_secret = from-file\ngif_api_key=gif\n";
  std::map<std::string, std::string> environment{{"ZORVIK_DEVSERVER_CLIENT_SECRET", "from-env"},
                                                 {"ZORVIK_DEVSERVER_V2_SALT", "salt-env"}};
  // The returned pointer belongs to the map's string, so the map must stay unchanged while apply
  // runs.
  auto lookup = [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };

  DevServerOptions fromEnvironment;
  ASSERT_FALSE(SecretSettings::apply(fromEnvironment, lookup, ""));
  EXPECT_EQ(fromEnvironment.clientSecret, "from-env");
  EXPECT_EQ(fromEnvironment.v2Salt, "salt-env");
  // Neither source names this key, so it is compared with the default of fresh options.
  EXPECT_EQ(fromEnvironment.gifApiKey, DevServerOptions{}.gifApiKey);

  DevServerOptions both;
  ASSERT_FALSE(SecretSettings::apply(both, lookup, file));
  EXPECT_EQ(both.clientSecret, "from-file");
  EXPECT_EQ(both.v2Salt, "salt-env");
  EXPECT_EQ(both.gifApiKey, "gif");
}

TEST(SecretSettingsTest, BadFilesAreErrorsNamingTheLine) {
  zvtest::TempHome home;
  auto none = [](const char*) -> const char* { return nullptr; };
  struct Case {
    const char* name;
    const char* text;  // null: no file at all
    const char* mention;
  };
  // Each name is also the file's name, so the cases do not share a file and the first one's is
  // never created. ":2:" proves that the good first line was accepted and counted.
  const std::vector<Case> cases = {
      {"missing file", nullptr, "Cannot read"},
      {"unknown name", "client_secret=a\npassword=b\n", ":2:"},
      {"no equals sign", "client_secret\n", ":1:"},
  };
  for (const auto& c : cases) {
    const std::string file = home.path() + "/" + c.name;
    if (c.text) std::ofstream(file) << c.text;
    DevServerOptions options;
    auto error = SecretSettings::apply(options, none, file);
    // This has to be an ASSERT: the next line dereferences the error.
    ASSERT_TRUE(error) << c.name;
    EXPECT_NE(error->localizedDescription().find(c.mention), std::string::npos)
        << c.name << ": " << error->localizedDescription();
  }
}

}  // namespace
}  // namespace devserver
