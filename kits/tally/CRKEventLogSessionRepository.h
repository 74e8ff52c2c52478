#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

// The tree of the event-analytics files under a root inside the app home:
//
//   root/v1/<state>/<session>/<fragment>/<priority>.log
//
// state "ACTIVE" (fragments being written or waiting to be packaged) or "PACKAGED" (compressed
// "<priority>.log.zip" files waiting for upload); session and fragment directories are named
// "<timestamp ms>_<identifier>"; a fragment being packaged carries the extension "prep". Paths are
// plain strings; listings skip hidden entries and come sorted by name, and a listing of a state
// directory that is not there is empty (it is not made for it). A plain file where a directory
// belongs, and a directory where a file belongs, are removed. Not thread-safe.
//
// Within a maintenance run (beginRun() to the matching endRun(); runs may overlap) the
// repository keeps what it listed and the directories it found or made, and reads the tree
// again only where its own operations changed it. That holds because inside the tree only the
// maintenance queue, through this repository, changes anything but the open fragment, and the
// open fragment's contents are never listed; the open fragment is written by the priority queues
// and a closed fragment is not written any more. Fragment contents in "ACTIVE" are not kept
// anyway. Whoever changes the tree otherwise calls forgetListings(). Another process on the same
// home can still add to the tree unseen: the clean-up removes a directory it emptied only while
// it is empty, so nothing it did not list is lost. Outside a run every call reads the tree.
class CRKEventLogSessionRepository {
 public:
  static constexpr const char* kActive = "ACTIVE";
  static constexpr const char* kPackaged = "PACKAGED";

  explicit CRKEventLogSessionRepository(std::string rootDirectory);

  // "0.log", "1.log", "2.log"; none for another priority.
  static std::optional<std::string> activeEventLogFileNameForPriority(int priority);
  // The priority named by "N.log" or "N.log.<extension>"; -1 otherwise.
  static int priorityForEventLogFileWithName(std::string_view name);
  static std::string sessionDirectoryNameWithIdentifier(const std::string& identifier,
                                                        std::uint64_t timestamp);
  static std::string sessionFragmentDirectoryNameWithIdentifier(const std::string& identifier,
                                                                std::uint64_t timestamp);
  static std::string prepDirectoryForDirectoryURL(const std::string& directory);
  static bool isPrepDirectoryURL(const std::string& directory);
  // The parent directory, for each level.
  static std::string stateDirectoryURLForSessionDirectoryURL(const std::string& session);
  static std::string sessionDirectoryURLForSessionFragmentDirectoryURL(const std::string& fragment);
  static std::string sessionFragmentDirectoryURLForLogFileURL(const std::string& logFile);
  // Paths compared after lexical normalisation.
  static bool sameDirectory(const std::string& a, const std::string& b);

  const std::string& rootDirectory() const { return root_; }
  std::string versionDirectoryName() const { return "v1"; }

  // Each made when missing.
  platform::Result<std::string> statesDirectoryURL();
  platform::Result<std::string> stateDirectoryURLForStateName(const std::string& state);
  platform::Result<std::string> sessionDirectoryURLForStateName(const std::string& state,
                                                                const std::string& sessionIdentifier,
                                                                std::uint64_t sessionTimestamp);
  platform::Result<std::string> sessionFragmentDirectoryURLForStateName(
      const std::string& state, const std::string& sessionIdentifier,
      std::uint64_t sessionTimestamp, const std::string& fragmentIdentifier,
      std::uint64_t fragmentTimestamp);
  // The fragment directory is made; the file is not.
  platform::Result<std::string> eventLogFileURLForStateName(
      const std::string& state, const std::string& sessionIdentifier,
      std::uint64_t sessionTimestamp, const std::string& fragmentIdentifier,
      std::uint64_t fragmentTimestamp, int priority);

  platform::Result<std::vector<std::string>> sessionDirectoryURLsForStateName(
      const std::string& state);
  platform::Result<std::vector<std::string>> sessionFragmentDirectoryURLsForSessionDirectory(
      const std::string& session);
  // The fragment's files with the extension "log" or "zip".
  platform::Result<std::vector<std::string>> logFileURLsForSessionFragmentDirectory(
      const std::string& fragment);
  // Those of every fragment of "ACTIVE", then of "PACKAGED"; the ignored fragment (the open
  // one) is not listed.
  platform::Result<std::vector<std::string>> logFileURLsForAllStates(
      const std::optional<std::string>& ignoredFragment = std::nullopt);

  // The fragment's session and fragment names under the state, the fragment with the extension
  // "prep"; made. The fragment path needs at least three components.
  platform::Result<std::string> prepSessionFragmentDirectoryURLForStateName(
      const std::string& state, const std::string& fragment);
  // Renames a "prep" directory to its name without the extension, replacing what is there.
  platform::Result<std::string> removePrepStatusFromSessionFragmentDirectoryURL(
      const std::string& prep);
  platform::OptionalError purgePrepSessionFragmentDirectoriesForStateName(const std::string& state);
  // Removes the fragment, then its session and state directories when they are left empty.
  platform::OptionalError removeSessionFragmentDirectory(const std::string& fragment);
  // Removes the file, then its fragment as above when it is left empty.
  platform::OptionalError removeLogFile(const std::string& logFile);
  // Deletes what does not belong in the tree and every fragment, session and state directory
  // left empty; log files and the open fragment stay.
  platform::OptionalError cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
      const std::optional<std::string>& openFragment);

  void beginRun();
  void endRun();
  void forgetListings();

 private:
  // An item of a listing, its kind as the listing gave it.
  struct Entry {
    std::string path;
    bool directory = false;
    bool operator==(const Entry&) const = default;
  };
  using CleanUpBlock = std::function<platform::OptionalError(const Entry& child, bool& shouldDelete)>;
  // `newName`: the directory is most likely not there yet.
  platform::Result<std::string> createDirectoryWithURL(const std::string& directory,
                                                       bool newName = false);
  // Kept within a run where allowed; readEntriesOfDirectoryURL always reads the tree.
  platform::Result<std::vector<Entry>> entriesOfDirectoryURL(const std::string& directory);
  static platform::Result<std::vector<Entry>> readEntriesOfDirectoryURL(
      const std::string& directory);
  platform::Result<std::vector<std::string>> contentsOfDirectoryURL(const std::string& directory,
                                                                    bool directoriesOnly);
  platform::OptionalError removeIfEmpty(const std::string& directory, bool& removed);
  platform::OptionalError cleanUpDirectoryURL(const Entry& directory, bool& shouldDelete,
                                              const CleanUpBlock& block);
  // Whether a listing of the directory may be kept within a run.
  bool keepsListingOf(const std::string& directory) const;
  // Keep the kept listings and known directories true to a change made here.
  void noteMade(const std::string& directory);
  void noteRemoved(const std::string& path);
  platform::Error failedChange(platform::Error error);

  std::string root_;
  int runs_ = 0;
  std::map<std::string, std::vector<Entry>> listings_;
  std::set<std::string> directories_;
  // Directories the clean-up's walk emptied, removed only while still empty.
  std::set<std::string> emptiedByWalk_;
};
