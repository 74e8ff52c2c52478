#include "platform/net/UploadBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "testing/FakeClockScope.h"

namespace platform::net {
namespace {

constexpr const char* kEvents = "events";

double uptime() { return Clock::current()->uptime(); }

// One channel sending a backlog one upload at a time, each answered `late` after it began: the
// launch's time it takes and how many it sends, for a launch of `length` seconds.
struct Backlog {
  double wall = 0;
  int sent = 0;
};
Backlog sendBacklog(zvtest::FakeClockScope& clock, double length, double late, double timeOut) {
  UploadBudget::Launch launch(uptime() + length);
  const double start = uptime();
  Backlog backlog;
  for (int file = 0; file < 100; ++file) {
    auto spending = UploadBudget::spend(kEvents, timeOut);
    if (!spending) break;
    clock.advance(std::min(late, timeOut));  // an answer later than the time-out is none
    ++backlog.sent;
  }
  backlog.wall = uptime() - start;
  return backlog;
}

// However late each answer comes, a channel's uploads end within its share of the launch: the
// later the answers, the fewer files a launch sends, with no step where a little later costs a
// lot more.
TEST(UploadBudgetTest, AChannelStopsStartingUploadsWhenItsShareIsSpentHoweverLateTheAnswers) {
  zvtest::FakeClockScope clock;
  const double share = UploadBudget::kShare * 60;
  int before = 1000;
  for (double late : {0.0, 0.01, 1.0, 4.0, 4.7, 5.0, 5.3, 8.0, 9.99, 10.0, 15.0, 20.0, 100.0}) {
    SCOPED_TRACE(late);
    const Backlog backlog = sendBacklog(clock, 60, late, 20);
    EXPECT_LE(backlog.wall, share);
    EXPECT_GE(backlog.sent, 1);
    EXPECT_LE(backlog.sent, before);
    before = backlog.sent;
  }
  // Quick answers send the whole backlog.
  EXPECT_EQ(sendBacklog(clock, 60, 0.01, 20).sent, 100);
  // A launch too short for an upload's whole time begins none.
  EXPECT_EQ(sendBacklog(clock, 30, 0, 20).sent, 0);
  EXPECT_EQ(sendBacklog(clock, 10, 0, 20).sent, 0);
  // Without a launch nothing is held back.
  EXPECT_TRUE(UploadBudget::spend(kEvents, 1e6));
  EXPECT_FALSE(UploadBudget::deadline());
}

// An upload begins only if it can end before the deadline, whatever is left of the share.
TEST(UploadBudgetTest, NoUploadBeginsThatCouldNotEndBeforeTheDeadline) {
  zvtest::FakeClockScope clock;
  UploadBudget::Launch launch(uptime() + 100);
  clock.advance(75);
  EXPECT_FALSE(UploadBudget::spend(kEvents, 30));
  EXPECT_TRUE(UploadBudget::spend("crash", 25));
  EXPECT_EQ(UploadBudget::deadline(), uptime() + 25);
}

// The channels' budgets are their own, uploads of one channel on their way together share the
// time they take, and an upload of an ended launch costs the next launch nothing.
TEST(UploadBudgetTest, ChannelsAndLaunchesDoNotShareTheirTime) {
  zvtest::FakeClockScope clock;
  auto launch = std::make_unique<UploadBudget::Launch>(uptime() + 60);
  std::vector<UploadBudget::Spending> together;
  for (int i = 0; i < 20; ++i) together.push_back(UploadBudget::spend("crash", 10));
  EXPECT_TRUE(std::all_of(together.begin(), together.end(), [](auto& s) { return bool(s); }));
  // The events' share is whole while the crash packages are on their way.
  auto events = UploadBudget::spend(kEvents, 30);
  EXPECT_TRUE(events);
  EXPECT_FALSE(UploadBudget::spend(kEvents, 31));
  clock.advance(25);
  together.clear();
  // 25 s of the crash channel's 30 s are spent.
  EXPECT_FALSE(UploadBudget::spend("crash", 10));
  EXPECT_TRUE(UploadBudget::spend("crash", 5));

  launch = std::make_unique<UploadBudget::Launch>(uptime() + 60);
  clock.advance(20);
  events.reset();  // ends in the new launch, charged to none
  EXPECT_TRUE(UploadBudget::spend(kEvents, 30));
  EXPECT_TRUE(UploadBudget::spend("crash", 30));
}

// The channel's clock and what it trusts, attacked at random: launches of drawn lengths, uploads
// of drawn whole times on three channels, begun together or one after another, each ending at a
// drawn moment within its time (the session ends an upload by then) or, now and then, past it
// (a body sent slowly). Every upload begun can end before the deadline and within what is left
// of its channel's share counted by the test itself from the stretches its uploads were on their
// way; an upload that would fit in both is never refused while its channel is idle.
TEST(UploadBudgetTest, ASeededAttackKeepsEveryChannelWithinItsShareAndBeforeTheDeadline) {
  zvtest::FakeClockScope clock;
  const char* const channels[] = {"crash", "events", "analytics"};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto draw = [&](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(random);
    };
    const double length = draw(0.1, 180);
    UploadBudget::Launch launch(uptime() + length);
    const double start = uptime();
    const double deadline = start + length;
    const double share = UploadBudget::kShare * length;
    struct Upload {
      UploadBudget::Spending spending;
      double endsAt;  // when the test ends it
    };
    std::map<std::string, std::vector<Upload>> onTheirWay;
    std::map<std::string, double> spent;      // closed stretches of each channel
    std::map<std::string, double> busySince;  // the stretch under way
    std::map<std::string, double> overrun;    // what uploads took past their own time
    for (int step = 0; step < 60; ++step) {
      const std::string channel = channels[random() % 3];
      const double seconds =
          draw(static_cast<double>(Limits::current().waits.uploadAnswerSeconds), 40);
      auto& mine = onTheirWay[channel];
      const double now = uptime();
      const double busy = mine.empty() ? 0 : now - busySince[channel];
      auto spending = UploadBudget::spend(channel, seconds);
      if (spending) {
        EXPECT_LE(now + seconds, deadline + 1e-9);
        EXPECT_LE(spent[channel] + busy + seconds, share + 1e-9);
        if (mine.empty()) busySince[channel] = now;
        const bool slowBody = random() % 10 == 0;
        const double took = slowBody ? seconds + draw(0, 5) : draw(0, seconds);
        overrun[channel] += std::max(0.0, took - seconds);
        mine.push_back({std::move(spending), now + took});
      } else if (mine.empty()) {
        EXPECT_TRUE(now + seconds > deadline || spent[channel] + seconds > share)
            << "now " << now - start << " seconds " << seconds << " spent " << spent[channel]
            << " share " << share << " length " << length << " step " << step << " " << channel;
      }
      // Time passes to a drawn moment, ending the uploads due by then.
      const double until = uptime() + draw(0, 8);
      for (;;) {
        std::string first;
        double when = until;
        for (auto& [name, uploads] : onTheirWay)
          for (auto& upload : uploads)
            if (upload.endsAt <= when) first = name, when = upload.endsAt;
        if (first.empty()) break;
        clock.advance(when - uptime());
        auto& uploads = onTheirWay[first];
        std::erase_if(uploads, [&](const Upload& upload) { return upload.endsAt <= when; });
        if (uploads.empty()) spent[first] += when - busySince[first];
      }
      clock.advance(until - uptime());
    }
    for (auto& [name, uploads] : onTheirWay) {
      if (!uploads.empty()) spent[name] += uptime() - busySince[name];
      EXPECT_LE(spent[name], share + overrun[name] + 1e-9) << name;
    }
  }
}

}  // namespace
}  // namespace platform::net
