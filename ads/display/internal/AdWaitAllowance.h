#pragma once

#include <functional>

#include "platform/ui/WebView.h"

// The time a command gives its waits for ads, which it can go on without: `seconds` in all,
// never past what is left of the command's deadline. The page engine's start (its display, its
// host, its toolkit, and each page's process), longer the busier the machine, is the machine's
// cost, not the ad's: time a wait spends on it is not charged. The engine bounds each start
// itself, so a display that never starts costs the ads that bound at most. Times on the Clock.
// Main thread.
class AdWaitAllowance {
 public:
  // `engineStartSeconds` answers the time the page engine has spent starting so far.
  explicit AdWaitAllowance(double seconds, std::function<double()> engineStartSeconds =
                                               &platform::ui::WebView::engineStartSeconds);

  // A wait for an ad begins now.
  void begin();
  // The seconds the wait may still go on: what is left of the allowance once the wait's own time
  // (the engine's start aside) is charged, and no more than `deadlineLeft`, the seconds left of
  // the command's deadline. 0 when either ran out.
  double left(double deadlineLeft) const;
  // The wait has ended: its time is charged.
  void end();

  double seconds() const { return seconds_; }

 private:
  // The time of the wait under way, the engine's start during it aside.
  double charged() const;

  double seconds_;
  std::function<double()> engineStartSeconds_;
  double spent_ = 0;
  double began_ = 0;
  double engineStartBefore_ = 0;
  bool waiting_ = false;
};
