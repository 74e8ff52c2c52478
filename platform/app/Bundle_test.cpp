/*
 * Checks the app's real bundle first, then bundles written into a temporary home, for Info.plist
 * reading, language fallback and resource lookup. The localised fixture builds a small tree with
 * four languages and opens it anew for each test. Tests pick the language through the shared
 * DeviceFacts, which the fixture resets afterwards so that the choice does not leak into other
 * tests.
 */
#include "platform/app/Bundle.h"

#include <gtest/gtest.h>

#include "platform/app/DeviceFacts.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// Most keys are checked for presence and type only, so their values can change freely. The
// identifier is fixed, and the URL schemes must include both "zorvik" and "vv" followed by the
// configured app ID.
TEST(BundleTest, TheAppBundleCarriesTheKeysTheKitsRead) {
  auto bundle = Bundle::mainBundle();
  EXPECT_EQ(bundle->bundleIdentifier(), "viz.vesk.Zorvik");
  EXPECT_FALSE(bundle->shortVersionString().empty());
  EXPECT_FALSE(bundle->bundleVersion().empty());
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("VavezaziAppID").isString());
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Dazudi")["APIKey"].isString());
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Dazudi")["Kits"].isList());
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Vovudivirez").isMap());
  auto schemes = bundle->urlSchemes();
  EXPECT_NE(std::find(schemes.begin(), schemes.end(), "zorvik"), schemes.end());
  EXPECT_NE(std::find(schemes.begin(), schemes.end(),
                      "vv" + bundle->objectForInfoDictionaryKey("VavezaziAppID").stringOr("")),
            schemes.end());
}

class LocalizedBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() + "/Fixture.bundle";
    // Two entries are unusual by design: "pt_BR" is spelled with an underscore, and the German
    // table has an unterminated string, so it does not parse.
    zvtest::makeTree(root_, {
                                {"Info.plist", R"(<plist version="1.0"><dict>
                                  <key>CFBundleIdentifier</key><string>viz.test</string>
                                  <key>CFBundleDevelopmentRegion</key><string>en</string>
                                  </dict></plist>)"},
                                {"en.lproj/Localizable.strings",
                                 "\"Ok\" = \"OK\";\n\"OnlyEnglish\" = \"English\";"},
                                {"ru.lproj/Localizable.strings", "\"Ok\" = \"Хорошо\";"},
                                {"pt_BR.lproj/Localizable.strings", "\"Ok\" = \"Certo\";"},
                                {"de.lproj/Localizable.strings", "\"Ok\" = \"broken"},
                                {"en.lproj/Other.strings", "\"Ok\" = \"Fine\";"},
                                {"sound.caf", "root"},
                                {"en.lproj/welcome.txt", "english"},
                            });
    auto opened = Bundle::open(root_);
    // A fatal assertion, because the next line dereferences the result.
    ASSERT_TRUE(opened.ok()) << opened.error().toString();
    bundle_ = *opened;
  }
  void TearDown() override { DeviceFacts::shared().reset(); }

  zvtest::TempHome home_;
  std::string root_;
  std::shared_ptr<Bundle> bundle_;
};

TEST_F(LocalizedBundleTest, LooksKeysUpInThePreferredLanguageAndFallsBackToTheKey) {
  struct Case {
    std::vector<std::string> languages;
    const char* key;
    const char* value;
    const char* table;
    const char* expected;
  };
  // "ru-RU" reaches "ru.lproj" by dropping its region, and "pt-BR" meets "pt_BR" because tags are
  // normalised first. "../Other" is refused as a table name, so the answer is the key "Ok" and not
  // the "OK" or "Fine" of the English tables.
  const Case cases[] = {
      {{"ru-RU", "en"}, "Ok", "", "", "Хорошо"},
      {{"pt-BR"}, "Ok", "", "", "Certo"},
      {{"fr", "ru"}, "Ok", "", "", "Хорошо"},
      {{"fr"}, "Ok", "", "", "OK"},                    // development region
      {{"ru"}, "OnlyEnglish", "", "", "English"},      // missing in ru, found in en
      {{"en"}, "Missing key", "", "", "Missing key"},  // the key itself
      {{"en"}, "Missing key", "Default", "", "Default"},
      {{"en"}, "Ok", "", "Other", "Fine"},
      {{"en"}, "Ok", "", "../Other", "Ok"},
      {{"de"}, "Ok", "", "", "OK"},  // a broken table is skipped
  };
  zvtest::LogCapture log;
  // One bundle serves all the cases, so this also shows that the cached localisation follows each
  // change of language.
  for (const auto& c : cases) {
    DeviceFacts::shared().setPreferredLanguages(c.languages);
    EXPECT_EQ(bundle_->localizedString(c.key, c.value, c.table), c.expected)
        << c.languages.front() << " " << c.key;
  }
  EXPECT_TRUE(log.contains("de.lproj/Localizable.strings"));
  // The list is sorted, takes in the folder whose table is broken, and leaves out plain files such
  // as "sound.caf".
  EXPECT_EQ(bundle_->localizations(), (std::vector<std::string>{"de", "en", "pt_BR", "ru"}));
}

TEST_F(LocalizedBundleTest, FindsResourcesOnlyInsideTheBundle) {
  DeviceFacts::shared().setPreferredLanguages({"en"});
  EXPECT_EQ(bundle_->pathForResource("sound", "caf"), root_ + "/sound.caf");
  // Not in the bundle's root, so it is found in the folder of the preferred language.
  EXPECT_EQ(bundle_->pathForResource("welcome", "txt"), root_ + "/en.lproj/welcome.txt");
  // Here and on the next line the path would lead back to an Info.plist that does exist, so the
  // empty answer comes from refusing ".." and not from a missing file.
  EXPECT_EQ(bundle_->pathForResource("Info", "plist", "../Fixture.bundle"), std::nullopt);
  EXPECT_EQ(bundle_->pathForResource("../Fixture.bundle/Info", "plist"), std::nullopt);
  EXPECT_EQ(bundle_->pathForResource("absent", "png"), std::nullopt);
  EXPECT_EQ(bundle_->urlForResource("sound", "caf")->path(), root_ + "/sound.caf");
}

TEST(BundleOpenTest, BrokenInfoPlistIsAnError) {
  zvtest::TempHome home;
  // A is cut off inside its dictionary and fails to parse. B parses but has a string at its root.
  // The third path has no folder at all, unlike a folder that merely lacks Info.plist, which would
  // open.
  zvtest::writeFile(home.path() + "/A/Info.plist", "<plist><dict><key>x</key>");
  zvtest::writeFile(home.path() + "/B/Info.plist", "<plist><string>x</string></plist>");
  EXPECT_FALSE(Bundle::open(home.path() + "/A").ok());
  EXPECT_FALSE(Bundle::open(home.path() + "/B").ok());
  EXPECT_FALSE(Bundle::open(home.path() + "/absent").ok());
}

}  // namespace
}  // namespace platform
