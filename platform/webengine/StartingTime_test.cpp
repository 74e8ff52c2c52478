#include "platform/webengine/StartingTime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace platform::webengine {
namespace {

using Clock = StartingTime::Clock;

Clock::time_point at(double seconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Each case: starts begun and ended at their times (a start of no end is never said to be over),
// then the seconds counted at a time after them all.
TEST(StartingTimeTest, CountsTheTimeAnythingStartedOnceAndEachStartWithinItsBound) {
  struct Start {
    double begin;
    double end;  // < 0: never said to be over
    double bound = 10;
  };
  struct Case {
    std::string name;
    std::vector<Start> starts;
    double at;
    double seconds;
  };
  const Case cases[] = {
      {"nothing started", {}, 5, 0},
      {"one start", {{1, 3}}, 5, 2},
      {"one under way counts until now", {{1, -1, 30}}, 5, 4},
      {"starts one after another", {{1, 2}, {4, 7}}, 9, 4},
      {"overlapping starts count once", {{1, 4}, {2, 6}}, 9, 5},
      {"a start inside another", {{1, 8}, {2, 3}}, 9, 7},
      {"a start never said to be over stops at its bound", {{1, -1, 2}}, 9, 2},
      {"beside one that is", {{1, -1, 2}, {2, 6}}, 9, 5},
      {"a bound passes while another goes on", {{1, -1, 2}, {2.5, -1, 3}}, 9, 4.5},
      {"a gap between bounds is not counted", {{1, -1, 2}, {4, -1, 1}}, 9, 3},
      {"a start ended after its bound counts to its bound", {{1, 5, 2}}, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartingTime time;
    // Every begin and end in the order of their times.
    std::multimap<double, std::size_t> events;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      events.emplace(c.starts[i].begin, i);
      if (c.starts[i].end >= 0) events.emplace(c.starts[i].end, i);
    }
    std::map<std::size_t, std::uint64_t> marks;
    for (const auto& [when, i] : events) {
      if (auto mark = marks.find(i); mark != marks.end()) {
        time.end(mark->second, at(when));
      } else {
        marks.emplace(i, time.begin(at(when), c.starts[i].bound));
      }
    }
    EXPECT_NEAR(time.seconds(at(c.at)), c.seconds, 1e-6);
    // Reading does not change what is counted.
    EXPECT_NEAR(time.seconds(at(c.at)), c.seconds, 1e-6);
  }
}

TEST(StartingTimeTest, AMarkEndsItsStartOnceWhereverItEnds) {
  StartingTime time;
  {
    StartingMark mark(time, 60);
    StartingMark moved = std::move(mark);
    mark.end();  // moved from: ends nothing
    EXPECT_GT(time.seconds(Clock::now() + std::chrono::seconds(1)), 0.5);
  }
  const double ended = time.seconds(Clock::now());
  EXPECT_LT(time.seconds(Clock::now() + std::chrono::seconds(5)) - ended, 0.01);
}

}  // namespace
}  // namespace platform::webengine
