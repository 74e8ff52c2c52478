/*
 * Checks the build getters, the hex and SHA-1 helpers and the icon search against bundles made up
 * for each case. The fixture points the main bundle at a temporary home through an environment
 * scope, so a test writes its pictures or receipt there, installs an Info.plist and then calls the
 * code. The digest tests need no bundle, and the last icon test runs without the fixture, against
 * the bundle that is there by default.
 */
#include "kits/core/DZDApplication.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "kits/core/DZDAppIconUtility.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Environment.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/home/FileIO.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

class DZDApplicationTest : public ::testing::Test {
 protected:
  // May be called repeatedly in one test: emplace() destroys the previous scope before it makes
  // the new one, so scopes do not nest.
  void useInfo(Value info) {
    scope_.emplace();
    scope_->setBundle(platform::Bundle::withInfo(std::move(info), home_.path()));
  }
  // The assertions return from this helper, not from the calling test, so after a failed write the
  // test runs on without its picture. writeAtomically() gives back an error, hence the
  // ASSERT_FALSE for success.
  void writePNG(const std::string& name, int side) {
    auto png = platform::graphics::ImageCodec::encodePNG(platform::graphics::Bitmap(side, side));
    ASSERT_TRUE(png.ok());
    ASSERT_FALSE(platform::FileIO::writeAtomically(home_.path() + "/" + name, *png));
  }
  // The device facts are shared by the whole process; without the reset the system version "10.0"
  // set in one test would reach the tests after it.
  void TearDown() override { platform::DeviceFacts::shared().reset(); }

  zvtest::TempHome home_;
  // Declared after home_ and so destroyed first: the bundle override ends while its directory
  // still exists.
  std::optional<platform::EnvironmentScope> scope_;
};

TEST_F(DZDApplicationTest, ReadsTheBuildFromTheInfoDictionary) {
  struct Case {
    Value info;
    const char* identifier;
    const char* name;
  };
  // The rows step down the name fallback: the display name beats the plain name, the plain name is
  // used alone, and with neither the build version "30" stands in. The first row also shows that
  // slashes become underscores while the space stays.
  const Case cases[] = {
      {Value::map({{"CFBundleIdentifier", "a/b c/d"},
                   {"CFBundleVersion", "30"},
                   {"CFBundleDisplayName", "Shown"},
                   {"CFBundleName", "Plain"}}),
       "a_b c_d", "Shown"},
      {Value::map(
           {{"CFBundleIdentifier", "x.y"}, {"CFBundleVersion", "30"}, {"CFBundleName", "Plain"}}),
       "x.y", "Plain"},
      {Value::map({{"CFBundleVersion", "30"}}), "", "30"},
  };
  for (const Case& c : cases) {
    useInfo(c.info);
    EXPECT_EQ(DZDApplicationGetBundleIdentifier(), c.identifier);
    EXPECT_EQ(DZDApplicationGetName(), c.name);
    EXPECT_EQ(DZDApplicationGetBuildVersion(), "30");
  }
}

TEST_F(DZDApplicationTest, InstallSourceAndIdentifierReporting) {
  struct Case {
    Value info;
    bool receipt;
    int source;
    bool reporting;
  };
  // Row three has both the flag and a receipt, and the receipt wins with 4. The last two rows give
  // the two reporting keys opposite values, so they pass only if "ReportIdentifiers" outranks the
  // other key.
  const Case cases[] = {
      {Value::map({}), false, 1, true},
      {Value::map({{"VovudivirezSignedForDistribution", true}}), false, 3, true},
      {Value::map({{"VovudivirezSignedForDistribution", true}}), true, 4, true},
      {Value::map({{"VovudivirezCollectDeviceIdentifiers", false}}), false, 1, false},
      {Value::map({{"Dazudi", Value::map({{"ReportIdentifiers", false}})},
                   {"VovudivirezCollectDeviceIdentifiers", true}}),
       false, 1, false},
      {Value::map({{"Dazudi", Value::map({{"ReportIdentifiers", true}})},
                   {"VovudivirezCollectDeviceIdentifiers", false}}),
       false, 1, true},
  };
  // The app's bundle lies outside its home; one inside it is looked at the same way.
  std::string outside = (std::filesystem::temp_directory_path() / "zv-bundle-XXXXXX").string();
  // mkdtemp() overwrites the X characters in place, so the string must be writable and holds the
  // real path afterwards.
  ASSERT_TRUE(::mkdtemp(outside.data()));
  const zvtest::ScopeExit removeOutside([&] { std::filesystem::remove_all(outside); });
  for (const std::string& bundle : {home_.path(), outside}) {
    for (const Case& c : cases) {
      // The rows share one directory, so a receipt left by the row before would turn an expected 1
      // or 3 into 4.
      std::filesystem::remove_all(bundle + "/StoreKit");
      if (c.receipt) {
        std::filesystem::create_directories(bundle + "/StoreKit");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the lookup. Its one byte is enough, as the lookup checks the file's kind and not its
        // content.
        std::ofstream(bundle + "/StoreKit/receipt").put('r');
      }
      scope_.emplace();
      scope_->setBundle(platform::Bundle::withInfo(c.info, bundle));
      EXPECT_EQ(DZDApplicationInstallSource(), c.source) << c.info.description() << bundle;
      EXPECT_EQ(DZDAdvertisingIdentifierReportingEnabled(), c.reporting) << c.info.description();
    }
  }
  // A receipt counts only on systems 7 to 9.
  platform::DeviceFacts::shared().setSystemVersion("10.0");
  EXPECT_FALSE(DZDApplicationHasAppStoreReceipt());
}

TEST(DZDHexTest, SHA1MatchesTheCryptoLibraryAcrossBlockBoundaries) {
  // Lengths around the 55/56/64-byte padding edges and several blocks, and a large input.
  std::string input;
  // The digest is compared before a byte is added, so the lengths run from 0, the empty message,
  // to 299, which is four full blocks and 43 bytes.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(DZDSHA1HexDigest(input.data(), input.size()), platform::Digest::sha1Hex(input))
        << "length " << i;
    input += static_cast<char>(i * 7 + 1);
  }
  // A million bytes are exactly 15,625 blocks of 64, so the padding takes a block of its own. The
  // expected digest is a literal and does not lean on the platform library.
  const std::string million(1000000, 'a');
  EXPECT_EQ(DZDSHA1HexDigest(million.data(), million.size()),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(DZDHexTest, EncodesIntoTheCallersBuffer) {
  const std::uint8_t bytes[] = {0x00, 0xAB};
  // Two bytes need 2 x 2 + 1 = 5 characters. The buffer starts full of 'x', so the string
  // comparison also proves that the NUL is written.
  char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
  DZDHexEncode(bytes, 2, buffer);
  EXPECT_STREQ(buffer, "00ab");
  DZDHexEncode(bytes, 2, nullptr);
  EXPECT_EQ(DZDSHA1HexDigest("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
  int calls = 0;
  DZDEnumerateDataByteRanges(platform::Data::fromString("abc"),
                             [&](const std::uint8_t* p, DZDByteRange range, bool*) {
                               ++calls;
                               EXPECT_EQ(range.length, 3u);
                               EXPECT_EQ(p[0], 'a');
                             });
  EXPECT_EQ(calls, 1);
}

TEST_F(DZDApplicationTest, IconIsTheLargestAlternateWithinTheLimit) {
  writePNG("Icon60@2x.png", 120);
  writePNG("Icon60@2x~ipad.png", 152);
  // At 180 pixels this is the largest file, but it is over the 152 limit and must lose to the
  // 152-pixel one.
  writePNG("Icon60~ipad.png", 180);
  useInfo(Value::map(
      {{"CFBundleIcons", Value::map({{"CFBundlePrimaryIcon",
                                      Value::map({{"CFBundleIconFiles", Value::list({"Icon60"})},
                                                  {"UIPrerenderedIcon", true}})}})}}));
  auto icon = DZDAppIconUtility().applicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size().width, 152);
  EXPECT_EQ(icon->size().height, 152);
  EXPECT_TRUE(icon->prerendered());
  auto file = platform::FileIO::read(home_.path() + "/Icon60@2x~ipad.png");
  // The hash covers the file's bytes as stored, not a newly encoded picture.
  EXPECT_EQ(icon->dataHash(), DZDSHA1HexDigest(file->bytes(), file->size()));
  EXPECT_EQ(platform::graphics::ImageCodec::decode(icon->data())->width(), 152);
  EXPECT_TRUE(icon->isWithinMaxSurfaceArea());
  // An equal size is not larger, while one greater dimension is enough: 152 exceeds 120 although
  // the heights tie.
  EXPECT_FALSE(icon->largerThanSize({152, 152}));
  EXPECT_TRUE(icon->largerThanSize({120, 152}));
}

TEST_F(DZDApplicationTest, MalformedIconKeysAreLoggedAndTheSearchGoesOn) {
  writePNG("Old.png", 57);
  // Each of the first three keys holds the wrong type somewhere: a string for a dictionary, a
  // number for the nested dictionary and a dictionary for a list. The search must log each one and
  // still reach "Old" under the last key.
  useInfo(Value::map({{"CFBundleIcons", "a string"},
                      {"CFBundleIcons~ipad", Value::map({{"CFBundlePrimaryIcon", 3}})},
                      {"CFBundleIconFiles", Value::map({})},
                      {"CFBundleIconFile", "Old"}}));
  zvtest::LogCapture log;
  auto icon = DZDAppIconUtility().applicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size().width, 57);
  EXPECT_FALSE(icon->prerendered());
  EXPECT_TRUE(log.contains("[Dazudi] Info.plist field CFBundleIcons appears malformed"));
  EXPECT_TRUE(log.contains("[Dazudi] Info.plist field CFBundlePrimaryIcon appears malformed"));
  EXPECT_TRUE(log.contains("[Dazudi] Info.plist field CFBundleIconFiles appears malformed"));
}

TEST_F(DZDApplicationTest, IconIsChosenByItsHeaderAndAFileDamagedPastItGivesNoData) {
  writePNG("Icon60.png", 60);
  writePNG("Icon60@2x.png", 120);
  auto file = platform::FileIO::read(home_.path() + "/Icon60@2x.png");
  ASSERT_TRUE(file.ok());
  // The header of a 120-point picture followed by a cut-off body.
  platform::Data damaged(file->bytes(), 40);
  ASSERT_FALSE(platform::FileIO::writeAtomically(home_.path() + "/Icon60@2x.png", damaged));
  useInfo(Value::map({{"CFBundleIconFiles", Value::list({"Icon60"})}}));
  auto icon = DZDAppIconUtility().applicationIcon();
  ASSERT_TRUE(icon);
  // The damaged file still beats the intact 60-pixel one, since its header says 120.
  EXPECT_EQ(icon->size().width, 120);
  EXPECT_EQ(icon->dataHash(), DZDSHA1HexDigest(damaged.bytes(), damaged.size()));
  EXPECT_TRUE(icon->data().empty());
}

TEST_F(DZDApplicationTest, NoIconIsLoggedOnce) {
  platform::FileIO::writeAtomically(home_.path() + "/Icon.png", platform::Data::fromString("no"));
  writePNG("Icon-Small.png", 200);  // over the limit
  useInfo(Value::map({}));
  zvtest::LogCapture log;
  DZDAppIconUtility utility;
  EXPECT_FALSE(utility.applicationIcon());
  // The same object is asked twice: the failed search is remembered, so the message is logged
  // once.
  EXPECT_FALSE(utility.applicationIcon());
  EXPECT_EQ(log.count("[Dazudi] Unable to locate application icon"), 1u);
}

TEST(DZDAppIconUtilityTest, AlternateNamesAndExtensions) {
  // "A" gains three alternates, while names with an extension stay as they are, "C.PNG" included,
  // so case does not matter. Below, "png" lacks the dot and "a.png/b" does not end in the
  // extension.
  auto names =
      DZDAppIconUtility::iconNameSetWithAlternateNamesAddedToIconNameSet({"A", "B.png", "C.PNG"});
  EXPECT_EQ(names, (std::set<std::string>{"A", "A@2x", "A~ipad", "A@2x~ipad", "B.png", "C.PNG"}));
  EXPECT_FALSE(DZDAppIconUtility::isIconImageFileNameExtensionPresentInName("png"));
  EXPECT_FALSE(DZDAppIconUtility::isIconImageFileNameExtensionPresentInName("a.png/b"));
}

TEST(DZDAppIconUtilityTest, TheAppsOwnBundleHasItsIcon) {
  auto icon = DZDAppIconUtility().applicationIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->size().width, 120);
  EXPECT_EQ(icon->size().height, 120);
}

}  // namespace
