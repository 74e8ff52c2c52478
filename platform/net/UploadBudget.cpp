#include "platform/net/UploadBudget.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLSessionConfiguration.h"

namespace platform::net {

namespace {

// A channel's time in one launch. Its clock runs while one of its uploads is on its way: `spent`
// holds the stretches that ended, `busySince` the start of the one under way, and `ends` when
// each upload on its way must have ended (its start plus its whole time).
struct Channel {
  double spent = 0;
  std::optional<double> busySince;
  std::multiset<double> ends;
  bool said = false;
};

struct Budgets {
  std::mutex mutex;
  // Counts the launches, so that an upload ending after its launch is charged to none.
  std::uint64_t launch = 0;
  std::optional<double> start;
  std::optional<double> deadline;
  std::map<std::string, Channel> channels;

  double share() const { return UploadBudget::kShare * std::max(0.0, *deadline - *start); }
};

Budgets& budgets() {
  static auto* budgets = new Budgets;  // never destroyed: uploads may end while the process exits
  return *budgets;
}

std::string secondsText(double seconds) { return std::to_string(std::lround(seconds)) + " s"; }

// Charges the end of one upload of the channel that had to end by `end`.
void charge(std::uint64_t launch, const std::string& channel, double end) {
  Budgets& all = budgets();
  const double now = Clock::current()->uptime();
  std::lock_guard lock(all.mutex);
  if (all.launch != launch) return;
  Channel& time = all.channels[channel];
  if (auto found = time.ends.find(end); found != time.ends.end()) time.ends.erase(found);
  if (time.ends.empty() && time.busySince) {
    time.spent += std::max(0.0, now - *time.busySince);
    time.busySince.reset();
  }
}

// An upload's hold on its channel's time, charged as the last copy goes.
struct Held {
  std::uint64_t launch;
  std::string channel;
  double end;
  ~Held() { charge(launch, channel, end); }
};

}  // namespace

UploadBudget::Launch::Launch(double deadline) {
  Budgets& all = budgets();
  const double now = Clock::current()->uptime();
  std::lock_guard lock(all.mutex);
  number_ = ++all.launch;
  all.start = now;
  all.deadline = deadline;
  all.channels.clear();
}

UploadBudget::Launch::~Launch() {
  Budgets& all = budgets();
  std::lock_guard lock(all.mutex);
  if (all.launch != number_) return;
  ++all.launch;
  all.start.reset();
  all.deadline.reset();
  all.channels.clear();
}

UploadBudget::Spending UploadBudget::spend(const std::string& channel, double seconds) {
  Budgets& all = budgets();
  const double now = Clock::current()->uptime();
  std::unique_lock lock(all.mutex);
  // Without a launch, nothing holds an upload back; a token stands for it all the same.
  if (!all.deadline) return std::make_shared<int>(0);
  Channel& time = all.channels[channel];
  // The channel's time once this upload has had all of its own: what it spent, and the stretch
  // under way (or one starting now) until the last of its uploads must have ended.
  const double end = now + seconds;
  const double last = std::max(end, time.ends.empty() ? end : *time.ends.rbegin());
  const double wouldSpend = time.spent + (last - time.busySince.value_or(now));
  const bool fits = wouldSpend <= all.share() && end <= *all.deadline;
  if (!fits) {
    if (!std::exchange(time.said, true)) {
      const std::string why = end > *all.deadline ? "could not end before the command's deadline"
                                                  : "would pass their share of the launch (" +
                                                        secondsText(all.share()) + ")";
      lock.unlock();
      Log::info("Upload budget: the " + channel + " uploads " + why + "; what waits is kept for " +
                "a later launch");
    }
    return nullptr;
  }
  if (!time.busySince) time.busySince = now;
  time.ends.insert(end);
  // Made in place: a copy's end would charge the channel twice.
  return std::shared_ptr<Held>(new Held{all.launch, channel, end});
}

UploadBudget::Spending UploadBudget::spend(const std::string& channel, const URLRequest& request) {
  return spend(channel, timeOf(request));
}

double UploadBudget::timeOf(const URLRequest& request) {
  return std::max(
      static_cast<double>(Limits::current().waits.uploadAnswerSeconds),
      request.timeoutInterval().value_or(
          URLSessionConfiguration::defaultSessionConfiguration().timeoutIntervalForRequest));
}

std::optional<double> UploadBudget::deadline() {
  Budgets& all = budgets();
  std::lock_guard lock(all.mutex);
  return all.deadline;
}

}  // namespace platform::net
