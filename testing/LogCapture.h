#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"

namespace zvtest {

// Collects the log lines written while it lives, from any thread, in place of the sink it
// replaced, which it restores when destroyed (after which no line reaches it). The innermost of
// nested captures takes the lines. Every line it takes goes to the test's own log too (shown if
// the test fails). The one way tests read the log.
class LogCapture {
 public:
  struct Line {
    platform::LogLevel level;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  std::vector<std::string> texts() const;
  // Whether some line contains the text.
  bool contains(std::string_view text) const;
  // How many lines contain the text.
  std::size_t count(std::string_view text) const;
  void clear();

 private:
  // Shared with the sink, which a capture destroyed out of order may put back in place.
  struct State {
    // Guards lines (the sink runs under the log's lock, readers do not).
    std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::Log::Sink previous_;
};

// A test's log: runs of equal lines, each line kept once with how many times in a row it came.
class LogRuns {
 public:
  void add(std::string_view line);
  bool empty() const { return runs_.empty(); }
  // The lines, one each, a repeated one followed by how many times it came.
  std::string text() const;

 private:
  struct Run {
    std::string line;
    std::size_t count = 0;
  };
  std::vector<Run> runs_;
};

// Installs the test log for the whole test program: every line any thread logs is kept, and
// printed (repeats counted) after a test that failed, then dropped; a test that passes prints
// none. Called once by the tests' main.
void installTestLog();

}  // namespace zvtest
