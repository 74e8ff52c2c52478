/*
 * Checks the errors and alerts against a temporary bundle whose English texts differ from their
 * keys, so an expected text can only come from a real lookup. The fixture writes the string table
 * and installs the bundle before each test. Alerts go to a recording presenter, whose copies the
 * test then inspects.
 */
#include "app/api/ZVError.h"

#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

// Keeps a copy of each presented alert in order, so a test can read its texts and run its button
// actions afterwards.
class RecordingPresenter : public ZVAlertPresenter {
 public:
  void present(const ZVAlert& alert) override { shown.push_back(alert); }
  std::vector<ZVAlert> shown;
};

class ZVErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    zvtest::writeFile(home_.path() + "/bundle/en.lproj/Localizable.strings",
                      "\"Something went wrong\" = \"Something broke\";\n"
                      "\"Oops\" = \"Whoops\";\n\"Ok\" = \"OK\";\n");
    // The table must be on disk under en.lproj before the bundle is used, and the development
    // region "en" matches that folder.
    environment_.setBundle(platform::Bundle::withInfo(
        platform::Value::map({{"CFBundleDevelopmentRegion", "en"}}), home_.path() + "/bundle"));
  }
  // The current presenter is static state, so it is cleared to keep this test's recorder from
  // receiving later alerts.
  void TearDown() override { ZVAlertPresenter::setCurrent(nullptr); }
  // Declared before environment_, so it is destroyed after it and the bundle's folder outlives the
  // environment that uses it.
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
};

TEST_F(ZVErrorTest, ErrorsCarryTheFixedCodeAndALocalizedDescription) {
  struct Case {
    platform::Error error;
    std::string domain;
    std::string description;
  };
  // The last case uses a key the table lacks and so expects the key itself as the description.
  const Case cases[] = {
      {ZVError::defaultError(), ZVError::kDefaultDomain, "Something broke"},
      {ZVError::defaultErrorWithDomain(std::nullopt), ZVError::kDefaultDomain, "Something broke"},
      {ZVError::defaultErrorWithDomain("viz.vesk.Zorvik.X"), "viz.vesk.Zorvik.X",
       "Something broke"},
      {ZVError::errorWithDomain("d", "Query is empty."), "d", "Query is empty."},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.error.domain, c.domain);
    EXPECT_EQ(c.error.code, ZVError::kCode);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    EXPECT_EQ(c.error.userInfo.size(), 1u);
  }
}

TEST_F(ZVErrorTest, AlertsShowTheErrorOrTheDefaultSentence) {
  auto presenter = std::make_shared<RecordingPresenter>();
  ZVAlertPresenter::setCurrent(presenter);

  ZVError::alertWithError(std::nullopt).show();
  bool retried = false;
  ZVError::alertWithError(platform::Error::withDescription("d", 1, "No network"), {"Cancel", {}},
                          {"Try again", [&] { retried = true; }})
      .show();

  ASSERT_EQ(presenter->shown.size(), 2u);
  EXPECT_EQ(presenter->shown[0].title, "Whoops");
  EXPECT_EQ(presenter->shown[0].message, "Something broke");
  EXPECT_EQ(presenter->shown[0].cancelButtonItem.label, "OK");
  EXPECT_TRUE(presenter->shown[0].otherButtonItems.empty());
  EXPECT_EQ(presenter->shown[1].message, "No network");
  ASSERT_EQ(presenter->shown[1].otherButtonItems.size(), 1u);
  // Running the recorded copy's action shows that the callback reached the presenter along with
  // its label; it writes to the local flag by reference, so it must run inside this test.
  presenter->shown[1].otherButtonItems[0].action();
  EXPECT_TRUE(retried);
}

}  // namespace
