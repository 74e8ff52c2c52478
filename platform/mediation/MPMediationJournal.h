#pragma once

#include <string>
#include <vector>

namespace platform {

// What the framework's ad units did in this process, in order, for the app's host to report:
// one line an outcome ("interstitial c04a...: loaded by VavezaziInterstitialCustomEvent"), the
// latest Limits' ads.journalLines of them (the limits in force as a line is recorded).
// Thread-safe.
class MPMediationJournal {
 public:
  static void record(const std::string& line);
  static std::vector<std::string> lines();
  static void clear();
};

}  // namespace platform
