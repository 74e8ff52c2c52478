/*
 * Turns the names of public operations into single letters and collects them, in call order and
 * with repeats, in one string for the whole process. Taking the sequence empties that string, so
 * each letter is reported once.
 */
#include "analytics/ANLUsageTracker.h"

#include <mutex>
#include <unordered_map>

namespace {

const std::unordered_map<std::string_view, char>& letters() {
  // Built on first use and never changed afterwards, so lookups need no lock. The keys are views
  // of string literals, which live as long as the program.
  static const std::unordered_map<std::string_view, char> table = {
      {"set:forKey:", 'A'},
      {"setAll:", 'B'},
      {"dictionaryGet:", 'C'},
      {"setCampaignParametersFromUrl:", 'D'},
      {"get:", 'J'},
      {"set:value:", 'K'},
      {"send:", 'L'},
      {"setTrackUncaughtExceptions:", 'e'},
      {"trackUncaughtExceptions", 'f'},
      {"createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:", 'g'},
      {"createExceptionWithDescription:withFatal:", 'h'},
      {"createTimingWithCategory:interval:name:label:", 'j'},
      {"createSocialWithNetwork:action:target:", 'k'},
      {"trackerWithName:trackingId:", 'n'},
      {"defaultTracker", 'o'},
      {"setDefaultTracker:", 'p'},
      {"setOptOut:", 'q'},
      {"optOut", 'r'},
      {"dispatch", 's'},
      {"setDispatchInterval:", 't'},
      {"createEventWithCategory:action:label:value:", 'y'},
      {"createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:", 'z'},
      {"setDryRun:", '2'},
      {"dryRun", '3'},
      {"setLogger:", '4'},
      {"removeTrackerByName:", '7'},
      {"createScreenView", '9'},
      {"createAppView", '-'},
  };
  return table;
}

// Guards gPending.
std::mutex gPendingMutex;
std::string gPending;

}  // namespace

void ANLUsageTracker::trackTarget(const void*, std::string_view action) {
  auto found = letters().find(action);
  if (found == letters().end()) return;
  std::lock_guard lock(gPendingMutex);
  gPending.push_back(found->second);
}

void ANLUsageTracker::trackAction(std::string_view action) { trackTarget(nullptr, action); }

std::string ANLUsageTracker::getUsageSequence() {
  std::string taken;
  {
    std::lock_guard lock(gPendingMutex);
    // Swapping under the lock takes and clears in one step: a letter recorded at the same moment
    // lands in this sequence or the next. After "dispatch" and "send:" the result is ".sL".
    taken.swap(gPending);
  }
  return taken.empty() ? std::string() : "." + taken;
}
