/*
 * Reports the waits that are holding uploads back, first as structured values and then as text
 * lines built from those same values, so the two forms cannot disagree. For each wait in force,
 * the channel decides what its uploads are called and where their number comes from: the crash and
 * event stores are asked on the spot, while the hit count is handed in by the caller. A number
 * that could not be had stays absent all the way to the output and is never shown as zero.
 */
#include "cli/UploadWaits.h"

#include <memory>

#include "kits/crash/CRKFileManager.h"
#include "kits/tally/CRKEventLogSessionRepository.h"
#include "kits/tally/Tally.h"
#include "platform/net/RequestedWaits.h"

namespace {

using platform::net::RequestedWaits;

// What the channel's uploads are called, and how many are stored (none when not counted).
std::pair<std::string, std::optional<std::int64_t>> waiting(const std::string& channel,
                                                            std::optional<std::int64_t> hits) {
  if (channel == RequestedWaits::kCrashUploads)
    return {"crash reports",
            static_cast<std::int64_t>(CRKFileManager().preparedPathContents().size())};
  // A listing that fails gives no count, which differs from a listing that finds no files.
  if (channel == RequestedWaits::kEventUploads) {
    auto files =
        CRKEventLogSessionRepository(Tally::analyticsRootDirectory()).logFileURLsForAllStates();
    return {"event files",
            files ? std::optional<std::int64_t>(static_cast<std::int64_t>(files->size()))
                  : std::nullopt};
  }
  if (channel == RequestedWaits::kAnalyticsHits) return {"analytics hits", hits};
  // Any other channel falls through to here, with a general name and no count.
  return {"fetches", std::nullopt};
}

}  // namespace

platform::Value uploadWaits(std::optional<std::int64_t> storedHits) {
  platform::Value::List list;
  // Two waits on the same channel with different hosts each show the channel's whole count, as it
  // is not split by host.
  for (const auto& wait : RequestedWaits::current()) {
    auto [what, count] = waiting(wait.channel, storedHits);
    list.push_back(platform::Value::map({
        {"channel", wait.channel},
        {"uploads", what},
        {"host", wait.host},
        {"heard", RequestedWaits::dateText(wait.heard)},
        {"until", RequestedWaits::dateText(wait.until)},
        {"waiting", count ? platform::Value(*count) : platform::Value()},
    }));
  }
  return platform::Value(std::move(list));
}

std::vector<std::string> uploadWaitLines(const platform::Value& waits) {
  std::vector<std::string> lines;
  const auto* list = waits.asList();
  // A value that is not a list reads the same as an empty one, so there is at least one line to
  // print.
  if (!list || list->empty()) return {"uploads held by a service's wait: none"};
  for (const auto& wait : *list) {
    const platform::Value& count = wait["waiting"];
    // A count of 3 gives "3 event files to ..."; a null one drops the number with its space,
    // giving "event files to ...".
    lines.push_back("uploads held by a service's wait: " +
                    (count.isNull() ? std::string() : std::to_string(count.intOr(0)) + " ") +
                    wait["uploads"].stringOr("") + " to " + wait["host"].stringOr("") +
                    " wait until " + wait["until"].stringOr("") + " (asked at " +
                    wait["heard"].stringOr("") + ")");
  }
  return lines;
}
