/*
 * Keeps the process's mediation lines in one vector behind one mutex, trimming the oldest as new
 * ones are recorded.
 */
#include "platform/mediation/MPMediationJournal.h"

#include <mutex>

#include "platform/foundation/Limits.h"

namespace platform {

namespace {
// Guards journalLines().
std::mutex gJournalMutex;
std::vector<std::string>& journalLines() {
  static std::vector<std::string> lines;
  return lines;
}
}  // namespace

void MPMediationJournal::record(const std::string& line) {
  const std::uint64_t kept = Limits::current().ads.journalLines;
  std::lock_guard lock(gJournalMutex);
  auto& lines = journalLines();
  lines.push_back(line);
  // Five lines with three kept lose the first two. A lowered limit trims only here, at the next
  // record.
  if (lines.size() > kept)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kept));
}

std::vector<std::string> MPMediationJournal::lines() {
  std::lock_guard lock(gJournalMutex);
  return journalLines();
}

void MPMediationJournal::clear() {
  std::lock_guard lock(gJournalMutex);
  journalLines().clear();
}

}  // namespace platform
