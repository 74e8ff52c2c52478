#pragma once

#include <string>
#include <vector>

namespace platform {

// What the framework's ad units did in this process, in order, for the app's host to report:
// one line an outcome ("interstitial c04a...: loaded by VavezaziInterstitialCustomEvent").
// Thread-safe.
class MPMediationJournal {
 public:
  static void record(const std::string& line);
  static std::vector<std::string> lines();
  static void clear();
};

}  // namespace platform
