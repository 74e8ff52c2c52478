#include "platform/mediation/MPMediationJournal.h"

#include <mutex>

namespace platform {

namespace {
// Guards journalLines().
std::mutex gJournalMutex;
std::vector<std::string>& journalLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The journal keeps the latest lines only.
constexpr std::size_t kMaximumJournalLines = 200;
}  // namespace

void MPMediationJournal::record(const std::string& line) {
  std::lock_guard lock(gJournalMutex);
  auto& lines = journalLines();
  if (lines.size() == kMaximumJournalLines) lines.erase(lines.begin());
  lines.push_back(line);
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
