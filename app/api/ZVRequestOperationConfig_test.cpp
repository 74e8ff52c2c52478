/*
 * A new config holds neither URL nor serializer; a copy of a filled one has an equal URL and
 * shares the same serializer object, as the pointers are compared.
 */
#include "app/api/ZVRequestOperationConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(ZVRequestOperationConfigTest, StartsEmptyAndKeepsWhatItIsGiven) {
  ZVRequestOperationConfig config;
  EXPECT_FALSE(config.URL());
  EXPECT_FALSE(config.responseSerializer());

  auto url = platform::URL::fromString("https://zorvik.vesk.viz/api/v3/ringtones/top");
  ASSERT_TRUE(url);
  auto serializer = platform::net::JSONResponseSerializer::serializer();
  config.setURL(*url);
  config.setResponseSerializer(serializer);
  ZVRequestOperationConfig copy = config;
  EXPECT_EQ(copy.URL()->absoluteString(), url->absoluteString());
  EXPECT_EQ(copy.responseSerializer(), serializer);
}

}  // namespace
