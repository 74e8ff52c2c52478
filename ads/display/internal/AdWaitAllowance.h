#pragma once

// The time a command gives its waits for ads, which it can go on without: `seconds` in all, never
// past what is left of the command's deadline. The page engine starts beside the app while the
// ads wait, so its start is charged to them: a display that never starts costs the ads their time,
// not the command's. Times on the Clock. Main thread.
class AdWaitAllowance {
 public:
  explicit AdWaitAllowance(double seconds) : seconds_(seconds) {}

  // A wait for an ad begins now.
  void begin();
  // The seconds the wait may still go on: what is left of the allowance once the wait's own time
  // is charged, and no more than `deadlineLeft`, the seconds left of the command's deadline. 0
  // when either ran out.
  double left(double deadlineLeft) const;
  // The wait has ended: its time is charged.
  void end();

  double seconds() const { return seconds_; }

 private:
  // The time of the wait under way.
  double charged() const;

  double seconds_;
  double spent_ = 0;
  double began_ = 0;
  bool waiting_ = false;
};
