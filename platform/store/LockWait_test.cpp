#include "platform/store/LockWait.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "testing/TempHome.h"

namespace platform::store {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Another connection holds the file's lock for a drawn time while a connection with its own
// bound and the run's drawn deadline asks for it, lock after lock on one connection: the wait
// ends by the earlier of the two (never the whole of a longer one), and a lock let go before
// then is had. The draws keep each hold well before or well past that end, so a loaded machine
// does not blur them.
TEST(LockWaitTest, AWaitEndsByItsOwnBoundOrTheRunsDeadlineWhicheverComesFirst) {
  const unsigned seed = static_cast<unsigned>(::time(nullptr));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::srand(seed);
  zvtest::TempHome home;
  const std::string path = home.path() + "/store.sqlite";
  sqlite3* waiter = nullptr;
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &waiter), SQLITE_OK);
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(waiter, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  LockWait lockWait(0);
  lockWait.install(waiter);
  for (int round = 0; round < 8; ++round) {
    const int own = 700 + std::rand() % 1300;
    const bool hasDeadline = std::rand() % 2;
    const int deadline = 700 + std::rand() % 1300;
    const int end = hasDeadline ? std::min(own, deadline) : own;
    const bool letGo = std::rand() % 2;
    const int hold = letGo ? end - 500 : end + 600;
    SCOPED_TRACE("round " + std::to_string(round) + ": own " + std::to_string(own) + " ms, " +
                 (hasDeadline ? "deadline " + std::to_string(deadline) + " ms" : "no deadline") +
                 ", held " + std::to_string(hold) + " ms");
    lockWait.setMilliseconds(own);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = Clock::now();
    std::thread release([&] {
      std::this_thread::sleep_until(start + milliseconds(hold));
      sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    });
    {
      const RunDeadlineScope scope(hasDeadline ? start + milliseconds(deadline)
                                               : Clock::time_point::max());
      const int result = sqlite3_exec(waiter, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr);
      const auto waited =
          std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
      EXPECT_EQ(result == SQLITE_OK, letGo) << sqlite3_errmsg(waiter);
      EXPECT_LT(waited, end + 400);
    }
    release.join();
  }
  // Past its scope, the run has no deadline: the connection's own bound alone counts again.
  EXPECT_GT(lockWaitEnd(Clock::time_point::max()), Clock::now() + std::chrono::hours(1));
  sqlite3_close(waiter);
  sqlite3_close(holder);
}

}  // namespace
}  // namespace platform::store
