/*
 * Runs a real DevServer on the loopback address and checks the container endpoint twice: over
 * plain HTTP, and through the tag manager's own opener. The fixture's start must come first in
 * each test, since it makes the server and the client the rest uses.
 */
#include "tools/devserver/ContainerRoutes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGOpener.h"
#include "tagmanager/container/TAGServingSettings.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace devserver {
namespace {

class ContainerRoutesTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here returns from this helper only, not from the test, and leaves
  // `client_` null.
  void start(DevServerOptions options = {}) {
    options.dataDirectory = home_.path() + "/devserver";
    server_ = std::make_unique<DevServer>(options);
    auto port = server_->start(0);
    ASSERT_TRUE(port.ok()) << port.error().toString();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
  }

  // Members are destroyed in reverse order, so the client goes first and the server stops before
  // the temporary home that holds its data folder.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ContainerRoutesTest, ServesTheAppContainerUntilTheClientHasIt) {
  start();
  auto fetched = client_->Get("/r?id=TAG-P4XRWZ&v=i92886563");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  TAGPSupplementedResource reply;
  ASSERT_TRUE(reply.ParseFromString(fetched->body));
  EXPECT_EQ(reply.fingerprint(), "1");
  ASSERT_TRUE(reply.has_resource());
  EXPECT_TRUE(reply.resource().IsInitialized());
  EXPECT_EQ(reply.resource().macro_size(), 2);

  // ParseFromString clears the message first, so the missing resource below comes from this reply
  // and not from leftovers of the one before.
  auto unchanged = client_->Get("/r?id=TAG-P4XRWZ&v=i92886563&pv=1");
  ASSERT_TRUE(unchanged);
  ASSERT_TRUE(reply.ParseFromString(unchanged->body));
  EXPECT_FALSE(reply.has_resource());
  EXPECT_EQ(reply.fingerprint(), "1");

  EXPECT_EQ(client_->Get("/r?id=TAG-OTHER&v=i92886563")->status, 404);
  EXPECT_EQ(client_->Get("/r")->status, 404);
}

TEST_F(ContainerRoutesTest, ServedContainerReachesTheAppsLookups) {
  DevServerOptions options;
  options.containerValues = {{"channel_from_language", "true"}, {"rate_is_turned_off", "false"}};
  start(options);
  platform::EnvironmentScope environment;
  // The bundle's server address is read from the running server, so start has to precede this.
  environment.setBundle(platform::Bundle::withInfo(platform::Value::map(
      {{TAGServingSettings::kInfoDictionaryKey,
        platform::Value::map({{TAGServingSettings::kServerAddressKey, server_->baseURL()}})}})));
  auto manager = TAGManager::initWithSameInstance(false);

  auto future =
      TAGOpener::openContainerWithId("TAG-P4XRWZ", manager, kTAGOpenTypePreferFresh, std::nullopt);
  auto container = future->get();
  EXPECT_TRUE(container->booleanForKey("channel_from_language"));
  EXPECT_FALSE(container->booleanForKey("rate_is_turned_off"));
  EXPECT_FALSE(container->isDefault());

  container->close();
  // The data layer's load and the work on the global queues are waited for before the manager
  // instance is dropped, so that nothing still pending runs into the teardown.
  platform::RunLoop::main().runUntil([&] { return manager->dataLayer()->persistentStoreLoaded(); },
                                     zvtest::kHangSeconds);
  platform::DispatchQueue::waitUntilGlobalIdle(10);
  TAGManager::clearManagerInstance();
}

}  // namespace
}  // namespace devserver
