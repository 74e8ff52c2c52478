#include "kits/tally/CRKAnalyticsPriorityQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"

namespace {

TEST(CRKAnalyticsPriorityQueueTest, WorkRunsInOrderOneAtATimeOnTheCallerOrTheHost) {
  auto host = platform::DispatchQueue::serial("host");
  auto queue = std::make_shared<CRKAnalyticsPriorityQueue>("lane", host);
  std::vector<int> order;
  std::atomic<bool> onHost{true};
  for (int i = 0; i < 3; ++i) {
    queue->async([&, i] {
      order.push_back(i);
      if (!host->isCurrent() || !queue->isCurrent()) onHost = false;
    });
  }
  bool ranInline = false;
  queue->sync([&] {
    ranInline = queue->isCurrent() && !host->isCurrent();
    queue->sync([&] { order.push_back(9); });  // nested work runs at once
  });
  host->sync([] {});
  EXPECT_TRUE(ranInline);
  EXPECT_TRUE(onHost);
  EXPECT_FALSE(queue->isCurrent());
  // The waited-for work may come between the queued tasks, which keep their order.
  EXPECT_EQ(std::erase(order, 9), 1u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  // Work still running on another thread holds the next caller, who may give up at a deadline.
  platform::DispatchSemaphore started, release;
  std::thread holder([&] {
    queue->sync([&] {
      started.signal();
      release.wait(10);
    });
  });
  ASSERT_TRUE(started.wait(10));
  bool ran = false;
  EXPECT_FALSE(queue->syncBefore(std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                                 [&] { ran = true; }));
  EXPECT_FALSE(ran);
  release.signal();
  holder.join();
  EXPECT_TRUE(queue->syncBefore(std::chrono::steady_clock::now() + std::chrono::seconds(5),
                                [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

}  // namespace
