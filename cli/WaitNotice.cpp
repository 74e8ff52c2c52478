/*
 * Measures one wait on the steady clock and prints its notice at most once, since said_ stays set
 * after the first.
 */
#include "cli/WaitNotice.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "cli/TerminalText.h"

bool WaitNotice::due() const {
  // With waitNoticeSeconds at 2, 1.9 s gives false and 2.0 s true; a null err gives false however
  // long the wait.
  return !said_ && environment_.err && elapsed() >= environment_.waitNoticeSeconds;
}

void WaitNotice::waitingFor(std::string_view what) {
  if (!due()) return;
  said_ = true;
  // One write, so that the line is not torn by another thread's.
  *environment_.err << "zorvik: " + TerminalText::errorLine("waiting for " + std::string(what)) +
                           "...\n"
                    << std::flush;
}

double WaitNotice::elapsed() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

double WaitNotice::left() const {
  return std::max(0.0, std::chrono::duration<double>(deadline_ - Clock::now()).count());
}
