#include "platform/webengine/ProcessBudgets.h"

#include <signal.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

namespace platform::webengine {

namespace {

using Clock = ProcessBudgets::Clock;

// A page's process that ends from outside within this time of the engine ending processes for
// their own budgets (and of none ended for another's sake) was ended for what its page did.
constexpr auto kEndAttribution = std::chrono::seconds(5);
// An engine process that used more than this share of a core over this window spins: it is ended.
constexpr auto kSpinWindow = std::chrono::seconds(3);
constexpr double kSpinShare = 0.8;

}  // namespace

bool ProcessBudgets::endedForItsOwnSake() const {
  const auto now = Clock::now();
  const auto lately = [&](const std::atomic<Clock::rep>& at) {
    const auto rep = at.load();
    return rep != 0 && now - Clock::time_point(Clock::duration(rep)) < kEndAttribution;
  };
  return lately(lastOwnEnd_) && !lately(lastCollateralEnd_);
}

// More than kSpinShare of the last kSpinWindow over which its CPU time could be read. A check
// that could not read it adds nothing.
bool ProcessBudgets::spinning(const EngineProcess& process, Clock::time_point now) {
  if (!process.cpuSeconds) return false;
  auto& samples = cpuUsed_[process.pid];
  samples.emplace_back(now, *process.cpuSeconds);
  while (samples.size() > 1 && now - samples[1].first >= kSpinWindow) samples.pop_front();
  const auto [since, used] = samples.front();
  return now - since >= kSpinWindow &&
         *process.cpuSeconds - used >
             kSpinShare * std::chrono::duration<double>(now - since).count();
}

// What a process is over: its memory or CPU budget; "" when within both, or when it could not be
// read.
std::string ProcessBudgets::overBudget(const EngineProcess& process, Clock::time_point now,
                                       std::size_t limit) {
  if (process.memoryBytes && *process.memoryBytes > limit) {
    return "took " + std::to_string(*process.memoryBytes >> 20) + " MB, over the " +
           std::to_string(limit >> 20) + " MB a process of the engine may take";
  }
  if (spinning(process, now)) {
    return "used over " + std::to_string(std::lround(kSpinShare * 100)) + "% of a core for " +
           std::to_string(kSpinWindow.count()) +
           " s, past the CPU a process of the engine may take";
  }
  return "";
}

void ProcessBudgets::check(std::vector<EngineProcess> found, Clock::time_point now,
                           std::size_t limit, const std::function<bool(const Handles&)>& record) {
  const std::size_t engineLimit = engineMemoryLimit(limit);
  Handles seen;
  std::size_t held = 0;
  struct Ended {
    EngineProcess process;
    std::string why;
    bool forItsOwnSake;  // over its own budget, not the largest of them all
  };
  std::vector<Ended> ended;
  for (const auto& process : found) {
    if (process.handle) seen.emplace(process.pid, process.handle);
    if (killed_.count(process.pid)) continue;  // its memory goes as it exits
    if (std::string over = overBudget(process, now, limit); !over.empty()) {
      ended.push_back({process, std::move(over), true});
    } else {
      held += process.memoryBytes.value_or(0);
    }
  }
  if (!record(seen)) return;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.memoryBytes.value_or(0) > b.memoryBytes.value_or(0);
  });
  for (const auto& process : found) {
    if (held <= engineLimit || !process.memoryBytes) break;
    if (killed_.count(process.pid) || std::any_of(ended.begin(), ended.end(), [&](const auto& e) {
          return e.process.pid == process.pid;
        })) {
      continue;
    }
    ended.push_back({process,
                     "took " + std::to_string(*process.memoryBytes >> 20) +
                         " MB while the engine's processes took " + std::to_string(held >> 20) +
                         " MB together, over the " + std::to_string(engineLimit >> 20) +
                         " MB they may take",
                     false});
    held -= *process.memoryBytes;
  }
  // The pages hear why their processes ended: noted before any is ended.
  const bool pagesGo = std::any_of(ended.begin(), ended.end(),
                                   [](const auto& e) { return !e.process.showsPages(); });
  for (const auto& e : ended) {
    (pagesGo || !e.forItsOwnSake ? lastCollateralEnd_ : lastOwnEnd_) =
        now.time_since_epoch().count();
  }
  for (const auto& [process, why, own] : ended) {
    if (!process.signal(SIGKILL)) continue;  // gone meanwhile
    killed_.insert(process.pid);
    if (process.showsPages()) {
      Log::warning("page engine: a page's process " + why + "; its page was ended");
    } else {
      Log::warning("page engine: the engine's " + process.name + " " + why +
                   "; the pages were ended");
    }
  }
  if (pagesGo) {
    for (const auto& process : found) {
      if (process.showsPages() && !killed_.count(process.pid) && process.signal(SIGKILL)) {
        killed_.insert(process.pid);
      }
    }
  }
  std::erase_if(cpuUsed_, [&](const auto& entry) { return !seen.count(entry.first); });
  std::erase_if(killed_, [&](pid_t pid) { return !seen.count(pid); });
}

}  // namespace platform::webengine
