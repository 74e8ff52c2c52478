/*
 * Drives the click-referrer path from a pushed data-layer update, through the listener and the
 * stored table, to the value the macro returns, and checks the advertiser-id macros with and
 * without a provider. The referrer table and the provider are static state shared by the tests, so
 * the fixture clears the table around each of its tests and the provider test removes its provider
 * at the end. File checks must wait for the asynchronous writes first.
 */
#include <gtest/gtest.h>

#include "platform/app/ClassRegistry.h"
#include "tagmanager/container/functions/TAGAdIdAccess.h"
#include "tagmanager/container/functions/TAGAdvertiserId.h"
#include "tagmanager/container/functions/TAGAdwordsClickReferrer.h"
#include "tagmanager/container/functions/TAGAdwordsClickReferrerListener.h"
#include "tagmanager/container/functions/TAGClickReferrerUtil.h"
#include "tagmanager/container/functions/TAGFunctionsTestSupport.h"
#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "testing/TempHome.h"

namespace {

using namespace functest;

class TAGClickReferrerTest : public ::testing::Test {
 protected:
  TAGClickReferrerTest() { TAGClickReferrerUtil::clearCache(); }
  // This body runs before the members are destroyed, so writes still pending finish while the
  // temporary home exists. Clearing afterwards keeps this test's referrers out of the next one.
  ~TAGClickReferrerTest() override {
    TAGPropertyListUtil::waitForPendingWrites();
    TAGClickReferrerUtil::clearCache();
  }
  // Imitates a new process: once the file is complete, the table is dropped, so the next lookup
  // has to read the file.
  void restart() {
    TAGPropertyListUtil::waitForPendingWrites();
    TAGClickReferrerUtil::clearCache();
  }
  // Evaluates the macro for a conversion id and optional component, and turns the default value
  // into "<default>" so that results compare as plain strings.
  std::string awcr(const std::string& conversionId, std::optional<std::string> component = {}) {
    TAGPValueMap parameters{{"conversion_id", str(conversionId)}};
    if (component) parameters["component"] = str(*component);
    auto result = TAGAdwordsClickReferrer().evaluate(parameters);
    return result == TAGTypes::defaultValue() ? "<default>" : result->string();
  }
  zvtest::TempHome home;
  LoggerScope log;
  TAGAdwordsClickReferrerListener listener;
};

// The referrer is percent-encoded so that its own "&" does not end the outer parameter:
// "conv%3D123%26k%3Dv" decodes to "conv=123&k=v", while "x=1" stays outside it.
const char* kOpenUrl = "zorvik://open?x=1&referrer=conv%3D123%26k%3Dv";

TEST_F(TAGClickReferrerTest, PushedUrlsRecordReferrersByConversionId) {
  listener.changed(map({{"tm.url", obj(kOpenUrl)}}));
  EXPECT_EQ(awcr("123"), "conv=123&k=v");
  EXPECT_EQ(awcr("123", "k"), "v");
  EXPECT_EQ(awcr("123", "missing"), "<default>");

  // The nested form, a newer referrer for the same id, and the file across a restart.
  listener.changed(map({{"tm", map({{"url", obj("zorvik://open?referrer=conv%3D123%26k%3Dw")}})}}));
  EXPECT_EQ(awcr("123", "k"), "w");
  restart();
  // The answer "w" now comes from the file, which shows that the newer referrer replaced the older
  // one there too.
  EXPECT_EQ(awcr("123", "k"), "w");
  EXPECT_TRUE(log.notableLines().empty());
}

TEST_F(TAGClickReferrerTest, WhatIsNotRecorded) {
  for (TAGMapPtr update :
       {map({{"tm.url", obj("zorvik://open?referrer=k%3Dv")}}),
        map({{"tm.url", obj("zorvik://open")}}), map({{"tm.url", obj("not a url")}}),
        map({{"tm.url", TAGNumber::withInt64(1)}}), map({{"tm", obj("x")}})}) {
    listener.changed(update);
  }
  // Without this wait a late write could create the file after the check below and go unnoticed.
  TAGPropertyListUtil::waitForPendingWrites();
  EXPECT_FALSE(TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kFileName));

  EXPECT_EQ(awcr("999"), "<default>");
  log.logger->clear();
  EXPECT_EQ(awcr("999", "k"), "<default>");
  // An unknown id yields an empty referrer, which splits into one empty piece. That piece has no
  // "=", hence a warning with nothing after the colon.
  EXPECT_EQ(log.notableLines(), std::vector<std::string>{"W Invalid component: "});
}

TEST_F(TAGClickReferrerTest, QuerySplitting) {
  // "a" ends as "2" because the later pair replaces the earlier one. "bad" splits into one part
  // and "c=1=2" into three, "%zz" does not decode, and "=e" is kept under an empty key.
  auto components = TAGClickReferrerUtil::parseComponentsFromQueryParameters(
      "a=1&b=%C3%BC&a=2&bad&c=1=2&d=%zz&=e");
  EXPECT_EQ(components, (std::map<std::string, std::string>{{"a", "2"}, {"b", "ü"}, {"", "e"}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"W Invalid component: bad", "W Invalid component: c=1=2",
                                      "W Invalid component: d=%zz"}));
  EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, ""), std::nullopt);
  EXPECT_EQ(TAGClickReferrerUtil::extractComponent(std::nullopt, "a=1"), "a=1");
  EXPECT_EQ(TAGClickReferrerUtil::extractComponent("a", std::nullopt), std::nullopt);
}

class FixedAdIdAccess : public TAGAdIdAccess {
 public:
  std::string retrieveId() const override { return "AD-ID"; }
  bool retrieveTrackingFlag() const override { return true; }
};

TEST(TAGAdvertiserIdTest, WithoutAndWithAProvider) {
  TAGAdvertiserId adi;
  TAGAdvertiserIdFixed aid;
  TAGMobileAdwordsUniqueIdMacro awid;
  TAGAdvertisingTrackingEnabledMacro ate;

  // Looked up by name once; this app registers none.
  EXPECT_FALSE(platform::ClassRegistry::shared().contains(TAGAdIdAccess::kProviderClassName));
  for (TAGAdvertiserId* macro : std::initializer_list<TAGAdvertiserId*>{&adi, &aid, &awid}) {
    EXPECT_EQ(macro->evaluate({}), TAGTypes::defaultValue());
    EXPECT_TRUE(macro->isCacheable());
  }
  // Without a provider the tracking flag is a real boolean false, unlike the id macros, which give
  // the default value.
  auto flag = ate.evaluate({});
  EXPECT_EQ(flag->type(), TAGPValue::Boolean);
  EXPECT_FALSE(flag->boolean());

  TAGAdIdAccess::setProvider(std::make_shared<FixedAdIdAccess>());
  EXPECT_EQ(adi.evaluate({})->string(), "AD-ID");
  EXPECT_EQ(aid.evaluate({})->string(), "AD-ID");
  EXPECT_EQ(awid.evaluate({})->string(), "AD-ID");
  EXPECT_TRUE(ate.evaluate({})->boolean());
  EXPECT_EQ(aid.instanceFunctionId(), "_aid");
  // The provider is static, so it is removed here to keep it from reaching later tests.
  TAGAdIdAccess::setProvider(nullptr);
  EXPECT_EQ(adi.evaluate({}), TAGTypes::defaultValue());
}

}  // namespace
