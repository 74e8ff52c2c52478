#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/webengine/EngineProcesses.h"

namespace platform::webengine {

// The budgets of the engine's processes: their memory, each and together, and their CPU time.
// Every process over its memory or CPU budget, and while the engine's processes together hold more
// than they may, the largest of them, is ended from outside (so a page that never yields cannot
// keep them). A page's process goes with its page; another (the network process, which keeps the
// pages' data and which the engine starts again when it needs it) with every page. Only what was
// read is judged, and a process is ended through a handle on the process that was read. `check`
// runs on one thread (the supervisor's); endedForItsOwnSake on any.
class ProcessBudgets {
 public:
  using Clock = std::chrono::steady_clock;
  using Handles = std::map<pid_t, std::shared_ptr<const int>>;

  // The memory the engine's processes may hold together: as much as a page's process may, again,
  // for the rest of the engine (its network process, which holds the pages' data, and the
  // sandbox) and for a second page.
  static std::size_t engineMemoryLimit(std::size_t pageLimit) { return 2 * pageLimit; }

  // Judges the processes read at `now` against `pageLimit` (bytes, each). `record` is given the
  // handles of every process read before any is ended; when it answers false (the engine was
  // given up meanwhile) nothing is ended.
  void check(std::vector<EngineProcess> found, Clock::time_point now, std::size_t pageLimit,
             const std::function<bool(const Handles&)>& record);

  // Whether a page's process that just ended from outside was ended for what its page did: a
  // page's process was ended for its own budget lately and none for another's sake (which page
  // a process shows is not known here).
  bool endedForItsOwnSake() const;

 private:
  bool spinning(const EngineProcess& process, Clock::time_point now);
  std::string overBudget(const EngineProcess& process, Clock::time_point now, std::size_t limit);

  // The CPU time each process had used at the checks of the last spin window that could read it.
  std::map<pid_t, std::deque<std::pair<Clock::time_point, double>>> cpuUsed_;
  // The processes ended from here that have not gone yet.
  std::set<pid_t> killed_;
  // When a page's process was last ended for its own budget, and pages last for another
  // process's sake (as time since the clock's epoch).
  std::atomic<Clock::rep> lastOwnEnd_{0};
  std::atomic<Clock::rep> lastCollateralEnd_{0};
};

}  // namespace platform::webengine
