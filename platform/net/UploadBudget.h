#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/URLRequest.h"

namespace platform::net {

// The time a launch lets each of its upload channels (RequestedWaits' channels: crash packages,
// event files, analytics hits) spend on uploads: kShare of the launch's time, from its start to
// the command's deadline, counted while an upload of the channel is on its way.
//
// An upload starts only when its whole time (the longest its answer is waited for, timeOf) fits
// both in what is left of its channel's share and before the deadline; from its start until it
// ends it holds that time, and what it took is charged to its channel as it ends. So however slow
// each answer, a channel's uploads cost a launch no more than their share, and no upload begins
// that the launch would have to cut short (the service could keep it, and a later launch would
// send it again): it stays where it is, for a later launch. Uploads of one channel that are on
// their way together share the time they take.
//
// The budgets hold while a Launch lives (the app's host makes one per launch). Without one no
// upload is held back, and an upload that ends after its launch is charged to none. Thread-safe.
class UploadBudget {
 public:
  static constexpr double kShare = 0.5;

  // The budgets of one launch, whose deadline is `deadline` (Clock uptime), for the object's life
  // or until a later launch begins.
  class Launch {
   public:
    explicit Launch(double deadline);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

   private:
    std::uint64_t number_;
  };

  // An upload on its way, from the channel's budget: it ends, and is charged, when the last copy
  // goes. Null when the upload may not start now (said once a channel and launch in the log).
  using Spending = std::shared_ptr<void>;
  static Spending spend(const std::string& channel, double seconds);
  // The same for an upload of the request: its whole time is timeOf(request).
  static Spending spend(const std::string& channel, const URLRequest& request);

  // The longest an upload of the request is waited for: its own time-out (the sessions' default
  // when it names none), and at least waits.uploadAnswerSeconds, as the session waits for a head.
  static double timeOf(const URLRequest& request);
  // The deadline of the launch under way, if any (Clock uptime).
  static std::optional<double> deadline();
};

}  // namespace platform::net
