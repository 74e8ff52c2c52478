/*
 * Runs Reachability against a link whose status the test sets. The fixture puts that link into the
 * environment, so code asking for the current monitor sees it. One test maps hosts and link states
 * to statuses; the other moves a fake clock through poll intervals and counts the reports.
 */
#include "platform/net/Reachability.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"

namespace platform::net {
namespace {

class SwitchableLink : public NetworkLinkMonitor {
 public:
  NetworkStatus linkStatus() const override { return status.load(); }
  std::atomic<NetworkStatus> status{NetworkStatus::ReachableViaWiFi};
};

class ReachabilityTest : public ::testing::Test {
 protected:
  ReachabilityTest() { environment_.setNetworkLink(link_); }
  // Declared before environment_, so it exists before the scope is built and is released only
  // after the scope has ended.
  std::shared_ptr<SwitchableLink> link_ = std::make_shared<SwitchableLink>();
  EnvironmentScope environment_;
};

TEST_F(ReachabilityTest, HostsFollowTheLinkExceptLoopback) {
  struct Case {
    const char* host;
    NetworkStatus link;
    NetworkStatus expected;
  };
  std::vector<Case> cases = {
      {"catalogue.example", NetworkStatus::ReachableViaWiFi, NetworkStatus::ReachableViaWiFi},
      {"catalogue.example", NetworkStatus::ReachableViaWWAN, NetworkStatus::ReachableViaWWAN},
      {"catalogue.example", NetworkStatus::NotReachable, NetworkStatus::NotReachable},
      {"", NetworkStatus::NotReachable, NetworkStatus::NotReachable},
      {"localhost", NetworkStatus::NotReachable, NetworkStatus::ReachableViaWiFi},
      {"127.0.0.2", NetworkStatus::NotReachable, NetworkStatus::ReachableViaWiFi},
      {"[::1]", NetworkStatus::NotReachable, NetworkStatus::ReachableViaWiFi},
      {"128.0.0.1", NetworkStatus::NotReachable, NetworkStatus::NotReachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    link_->status = c.link;
    auto reachability = std::string(c.host).empty()
                            ? Reachability::reachabilityForInternetConnection()
                            : Reachability::reachabilityWithHostName(c.host);
    EXPECT_EQ(reachability->currentReachabilityStatus(), c.expected);
  }
}

TEST_F(ReachabilityTest, NotifierReportsEachChangeOnce) {
  zvtest::FakeClockScope clock;
  auto reachability = Reachability::reachabilityWithHostName("catalogue.example");
  std::vector<NetworkStatus> seen;
  int notifications = 0;
  auto token = NotificationCenter::defaultCenter().addObserverForName(
      Reachability::kReachabilityChangedNotification, reachability.get(), nullptr,
      [&](const Notification&) { ++notifications; });
  reachability->setStatusChangedHandler([&](NetworkStatus status) { seen.push_back(status); });
  ASSERT_TRUE(reachability->startNotifier());
  EXPECT_FALSE(reachability->startNotifier());

  // startNotifier() took WiFi as the baseline, so the first tick finds the same status and stays
  // silent.
  clock.advance(Reachability::kPollInterval);  // no change yet
  link_->status = NetworkStatus::NotReachable;
  clock.advance(Reachability::kPollInterval);
  clock.advance(Reachability::kPollInterval);  // same status again
  link_->status = NetworkStatus::ReachableViaWWAN;
  clock.advance(Reachability::kPollInterval);
  reachability->stopNotifier();
  // The status differs from the last one reported, so a timer still running would add a third
  // entry.
  link_->status = NetworkStatus::ReachableViaWiFi;
  clock.advance(Reachability::kPollInterval);

  // Ticks see WiFi, NotReachable, NotReachable and WWAN: two differ from the status before them,
  // giving two handler calls and two notifications.
  EXPECT_EQ(seen, (std::vector<NetworkStatus>{NetworkStatus::NotReachable,
                                              NetworkStatus::ReachableViaWWAN}));
  EXPECT_EQ(notifications, 2);
  NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace platform::net
