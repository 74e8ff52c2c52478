/*
 * Checks the hit helpers against fixed results, mostly through the variants that take their input
 * as arguments. The screen test instead changes the shared DeviceFacts, so it must restore them
 * before other tests run.
 */
#include "analytics/ANLHitUtil.h"

#include <gtest/gtest.h>

#include "platform/app/DeviceFacts.h"

namespace {

TEST(ANLHitUtilTest, HashWalksTheStringFromItsEnd) {
  EXPECT_EQ(ANLHitUtil::anlHash(""), 1u);
  // 97 + (97 << 14) = 1589345, too small for the fold to act.
  EXPECT_EQ(ANLHitUtil::anlHash("a"), 1589345u);
  EXPECT_NE(ANLHitUtil::anlHash("ab"), ANLHitUtil::anlHash("ba"));
  // Long enough for the high bits to fold back.
  std::uint32_t h = 0;
  std::string text = "35009a79-1a05-49d7-b876-2b884d0f825b";
  // Repeats the algorithm byte by byte, which matches the character walk only because this text is
  // plain ASCII.
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    std::uint32_t c = static_cast<unsigned char>(*it);
    h = ((h << 6) & 0x0FFFFFC0u) + c + (c << 14);
    if (std::uint32_t g = h & 0x0FE00000u) h ^= g >> 21;
  }
  EXPECT_EQ(ANLHitUtil::anlHash(text), h);
  // A combining mark joins its base letter: only the base's first unit counts.
  EXPECT_EQ(ANLHitUtil::anlHash("e\xCC\x81"), ANLHitUtil::anlHash("e"));
}

TEST(ANLHitUtilTest, ScreenResolutionIsInPixelsAsTheDeviceIsHeld) {
  auto& device = platform::DeviceFacts::shared();
  device.setScreen({375, 667, 2});
  EXPECT_EQ(ANLHitUtil::systemScreenResolution(), "750x1334");
  device.setScreen({667, 375, 2});
  EXPECT_EQ(ANLHitUtil::systemScreenResolution(), "1334x750");
  // The facts are shared by the whole process; without this the test's screen would stay in place.
  device.reset();
}

TEST(ANLHitUtilTest, LanguageCountryAndUserAgent) {
  EXPECT_EQ(ANLHitUtil::systemLanguageFromLanguages({}), "en");
  EXPECT_EQ(ANLHitUtil::systemLanguageFromLanguages({"de-AT", "en"}), "de-at");
  EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("en_US"), "us");
  EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("zh_Hant_TW"), "tw");
  EXPECT_EQ(ANLHitUtil::systemCountryFromLocale("fr"), "");
  EXPECT_EQ(ANLHitUtil::userAgentStringWithProduct("AnalyticsKit", "3.13", "iPhone", "iPhone OS",
                                                   "9.3.5", "en-us", "us"),
            "AnalyticsKit/3.13 (iPhone; U; CPU iPhone OS 9.3.5 like Mac OS X; en-us-us)");
}

TEST(ANLHitUtilTest, ClientIdsHashesAndElapsedTime) {
  std::string id = ANLHitUtil::generateClientId();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
  EXPECT_NE(id, ANLHitUtil::generateClientId());
  // MD5 of "idfa:cid".
  EXPECT_EQ(ANLHitUtil::hashIdfa("idfa", "cid"), "40657f6d2052e37d1461a30b58f4f6f2");
  auto from = platform::Date::fromReference(100);
  // The interval is 1234.5 ms and the next one -1.9 ms; both lose their fraction, which rounding
  // down would not do for the negative one.
  EXPECT_EQ(ANLHitUtil::millisecondsElapsedFrom(from, from.addingTimeInterval(1.2345)), 1234);
  EXPECT_EQ(ANLHitUtil::millisecondsElapsedFrom(from, from.addingTimeInterval(-0.0019)), -1);
}

}  // namespace
