/*
 * Keeps the folder tree of the event logs on disk: root, version directory, state, session,
 * fragment, then log files such as "0.log". The functions that give a directory for writing make
 * it on the way, going through the level above first, while the listing functions walk down
 * without making anything. Removal climbs back up and takes parents that have become empty.
 * Between beginRun and endRun, listings_ and directories_ remember what was read or made, so a
 * change to a directory has to be told to noteMade or noteRemoved, or the memory dropped through
 * failedChange. Without that, later calls in the same run would act on entries that are out of
 * date.
 */
#include "kits/tally/CRKEventLogSessionRepository.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"

namespace {

// The refusal for arguments that name no place in the tree. Callers give it before they touch the
// disk, so a refused call leaves no directory behind.
platform::Error invalidArgument() { return platform::Error(platform::kPOSIXErrorDomain, EINVAL); }

// The result is a view into the argument, which has to outlive it. "/S/1_A/" gives "1_A", and "/"
// alone gives an empty name.
std::string_view lastComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view extension(std::string_view path) {
  std::string_view name = lastComponent(path);
  auto dot = name.rfind('.');
  // A dot at the start belongs to the name: ".log" has no extension, while "0.log.zip" has "zip".
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// Paths are the keys of listings_ and directories_ and are compared there as plain text, so one
// directory has to be spelled the same way each time.
std::string join(const std::string& directory, std::string_view name) {
  return directory + "/" + std::string(name);
}

// Judged by the extension alone and with case counting: "0.log.zip" and "other.zip" pass, "0.LOG"
// does not.
bool isLogFileName(std::string_view path) {
  return extension(path) == "log" || extension(path) == "zip";
}

}  // namespace

CRKEventLogSessionRepository::CRKEventLogSessionRepository(std::string rootDirectory)
    : root_(std::move(rootDirectory)) {}

std::optional<std::string> CRKEventLogSessionRepository::activeEventLogFileNameForPriority(
    int priority) {
  if (priority < 0 || priority > 2) return std::nullopt;
  return std::to_string(priority) + ".log";
}

// Takes a bare file name, not a path. "1.log" and "1.log.zip" both give 1, as one further
// extension is cut off before the second comparison; "1.zip" and "3.log" give -1.
int CRKEventLogSessionRepository::priorityForEventLogFileWithName(std::string_view name) {
  for (int priority = 0; priority <= 2; ++priority) {
    // The name is there to dereference because the loop keeps to 0 to 2, the range
    // activeEventLogFileNameForPriority accepts. Widening one range means widening the other.
    std::string stem = *activeEventLogFileNameForPriority(priority);
    if (name == stem) return priority;
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && name.substr(0, dot) == stem) return priority;
  }
  return -1;
}

std::string CRKEventLogSessionRepository::sessionDirectoryNameWithIdentifier(
    const std::string& identifier, std::uint64_t timestamp) {
  // Timestamp 1700 and identifier "AB" give "1700_AB". With the timestamp in front, listings
  // sorted by path are in time order as long as the timestamps have the same number of digits.
  return std::to_string(timestamp) + "_" + identifier;
}

std::string CRKEventLogSessionRepository::sessionFragmentDirectoryNameWithIdentifier(
    const std::string& identifier, std::uint64_t timestamp) {
  return sessionDirectoryNameWithIdentifier(identifier, timestamp);
}

std::string CRKEventLogSessionRepository::prepDirectoryForDirectoryURL(
    const std::string& directory) {
  // Trailing slashes go first, so that "/S/2_B/" becomes "/S/2_B.prep" and not a ".prep" entry
  // inside the fragment.
  std::string path = directory;
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path + ".prep";
}

bool CRKEventLogSessionRepository::isPrepDirectoryURL(const std::string& directory) {
  return extension(directory) == "prep";
}

// Cuts off the last component, whatever the level: "/r/v/S/1_A" gives "/r/v/S". The functions
// below and the bookkeeping use it as the general step to the parent.
std::string CRKEventLogSessionRepository::stateDirectoryURLForSessionDirectoryURL(
    const std::string& session) {
  std::string_view path = session;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  // For "/a" the slash is at 0 and is kept, giving "/" instead of an empty path.
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string CRKEventLogSessionRepository::sessionDirectoryURLForSessionFragmentDirectoryURL(
    const std::string& fragment) {
  return stateDirectoryURLForSessionDirectoryURL(fragment);
}

std::string CRKEventLogSessionRepository::sessionFragmentDirectoryURLForLogFileURL(
    const std::string& logFile) {
  return stateDirectoryURLForSessionDirectoryURL(logFile);
}

// Compares the text of the paths and does not ask the disk, so two different routes to one
// directory through a link count as different.
bool CRKEventLogSessionRepository::sameDirectory(const std::string& a, const std::string& b) {
  auto normal = [](const std::string& path) {
    // The paths compared are mostly made here and already plain: only those with "//", "." or
    // ".." components need the full normalisation.
    const bool plain = path.find("//") == std::string::npos && path.find("/.") == std::string::npos;
    // "/r//S/f/" is normalised to "/r/S/f/", which still ends in a slash; the loop below takes
    // that off. A hidden name such as "/.x" also goes this longer way, with the same result.
    std::string text = plain ? path : std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
  };
  return normal(a) == normal(b);
}

// Runs may be nested, so they are counted: what is remembered has to last until the outermost one
// ends.
void CRKEventLogSessionRepository::beginRun() { ++runs_; }

void CRKEventLogSessionRepository::endRun() {
  // An end without a beginning leaves the count at 0. When the last run ends the listings go, so
  // that the next run reads the disk again.
  if (runs_ > 0 && --runs_ == 0) forgetListings();
}

// Both go together: a path left in directories_ would make createDirectoryWithURL report a
// directory as present without looking.
void CRKEventLogSessionRepository::forgetListings() {
  listings_.clear();
  directories_.clear();
}

bool CRKEventLogSessionRepository::keepsListingOf(const std::string& directory) const {
  // Everything down to the sessions of both states and the fragments of "PACKAGED": not the
  // fragments of "ACTIVE", which include the open one.
  const std::string active = join(join(root_, versionDirectoryName()), kActive) + "/";
  if (!directory.starts_with(active)) return true;
  // Below the active state, "1_A" has no further slash, so the session's list of fragments is
  // kept. "1_A/2_B" has one, so that fragment's files are read from disk each time.
  return directory.find('/', active.size()) == std::string::npos;
}

platform::Error CRKEventLogSessionRepository::failedChange(platform::Error error) {
  forgetListings();  // a change that failed may have been made in part
  return error;
}

void CRKEventLogSessionRepository::noteMade(const std::string& directory) {
  // Outside a run nothing is remembered, so there is nothing to bring up to date.
  if (runs_ == 0) return;
  // Folders made on the way are made too: each joins its parent's kept listing.
  for (std::string path = directory; path.size() > root_.size() && path.starts_with(root_);
       path = stateDirectoryURLForSessionDirectoryURL(path)) {
    // For "/r/v/S/1_A" under the root "/r" this adds the session, then "/r/v/S", then "/r/v", and
    // stops at the root.
    directories_.insert(path);
    auto listing = listings_.find(stateDirectoryURLForSessionDirectoryURL(path));
    // A parent whose listing is not kept needs no change: its next listing comes from the disk.
    if (listing == listings_.end()) continue;
    auto& entries = listing->second;
    auto at =
        std::lower_bound(entries.begin(), entries.end(), path,
                         [](const Entry& entry, const std::string& p) { return entry.path < p; });
    // The search gives the place that keeps the entries sorted by path. An entry already there is
    // turned into a directory, so the path does not appear twice.
    if (at != entries.end() && at->path == path) {
      at->directory = true;
    } else {
      entries.insert(at, Entry{path, true});
    }
  }
}

void CRKEventLogSessionRepository::noteRemoved(const std::string& path) {
  if (runs_ == 0) return;
  // The slash keeps neighbours apart: removing "/S/1_A" also forgets "/S/1_A/2_B" but not
  // "/S/1_AB".
  const std::string below = path + "/";
  std::erase_if(listings_, [&](const auto& kept) {
    return kept.first == path || kept.first.starts_with(below);
  });
  std::erase_if(directories_, [&](const std::string& known) {
    return known == path || known.starts_with(below);
  });
  // The parent's listing stays but loses this entry; otherwise a later walk would visit a path
  // that is gone, and removeIfEmpty would take the parent for filled.
  auto listing = listings_.find(stateDirectoryURLForSessionDirectoryURL(path));
  if (listing != listings_.end())
    std::erase_if(listing->second, [&](const Entry& entry) { return entry.path == path; });
}

// A directory that is there is taken as it is (one look, nothing written); anything else at the
// path is removed and the directory made through the checked file calls. A directory with a new
// name (a fragment's) is made at once: the making finds what is in the way.
platform::Result<std::string> CRKEventLogSessionRepository::createDirectoryWithURL(
    const std::string& directory, bool newName) {
  if (directories_.contains(directory)) return directory;
  // makeFolder returns an error or nothing, so the negation means success. On an error the code
  // goes on to look at what stands at the path.
  if (newName && !platform::FileIO::makeFolder(directory)) {
    noteMade(directory);
    return directory;
  }
  struct stat info {};
  if (platform::HomeFolder::lstat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      // Nothing was made here, but noting the directory spares later calls in the same run the
      // look at the disk.
      noteMade(directory);
      return directory;
    }
    auto removed = platform::FileIO::remove(directory);
    if (!removed) return failedChange(removed.error());
    noteRemoved(directory);
  }
  if (auto error = platform::FileIO::makeFolder(directory)) return failedChange(*error);
  noteMade(directory);
  return directory;
}

platform::Result<std::vector<CRKEventLogSessionRepository::Entry>>
CRKEventLogSessionRepository::entriesOfDirectoryURL(const std::string& directory) {
  // The caller gets a copy. contentsOfDirectoryURL moves paths out of it, and cleanUpDirectoryURL
  // loops over it while noteRemoved erases from the kept listing.
  if (auto kept = listings_.find(directory); kept != listings_.end()) return kept->second;
  auto entries = readEntriesOfDirectoryURL(directory);
  if (entries && runs_ > 0 && keepsListingOf(directory)) {
    listings_[directory] = *entries;
    // A directory that could be listed exists, so createDirectoryWithURL can return it at once.
    directories_.insert(directory);
  }
  return entries;
}

platform::Result<std::vector<CRKEventLogSessionRepository::Entry>>
CRKEventLogSessionRepository::readEntriesOfDirectoryURL(const std::string& directory) {
  auto listed = platform::FileIO::listEntries(directory);
  if (!listed) return listed.error();
  std::vector<Entry> entries;
  entries.reserve(listed->size());
  for (const auto& item : *listed) {
    // The walks do not see these names, so a hidden file is not itself marked for deletion, yet a
    // directory holding one is still refused by removeEmptyFolder.
    if (item.name.starts_with('.')) continue;  // hidden entries
    entries.push_back({join(directory, item.name), item.folder});
  }
  // noteMade does a binary search in the kept entries and depends on this order.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

platform::Result<std::vector<std::string>> CRKEventLogSessionRepository::contentsOfDirectoryURL(
    const std::string& directory, bool directoriesOnly) {
  auto entries = entriesOfDirectoryURL(directory);
  if (!entries) return entries.error();
  std::vector<std::string> paths;
  for (auto& entry : *entries)
    if (entry.directory || !directoriesOnly) paths.push_back(std::move(entry.path));
  return paths;
}

platform::Result<std::string> CRKEventLogSessionRepository::statesDirectoryURL() {
  return createDirectoryWithURL(join(root_, versionDirectoryName()));
}

platform::Result<std::string> CRKEventLogSessionRepository::stateDirectoryURLForStateName(
    const std::string& state) {
  auto states = statesDirectoryURL();
  if (!states) return states;
  return createDirectoryWithURL(join(*states, state));
}

platform::Result<std::string> CRKEventLogSessionRepository::sessionDirectoryURLForStateName(
    const std::string& state, const std::string& sessionIdentifier,
    std::uint64_t sessionTimestamp) {
  auto stateDirectory = stateDirectoryURLForStateName(state);
  if (!stateDirectory) return stateDirectory;
  return createDirectoryWithURL(join(
      *stateDirectory, sessionDirectoryNameWithIdentifier(sessionIdentifier, sessionTimestamp)));
}

platform::Result<std::string> CRKEventLogSessionRepository::sessionFragmentDirectoryURLForStateName(
    const std::string& state, const std::string& sessionIdentifier, std::uint64_t sessionTimestamp,
    const std::string& fragmentIdentifier, std::uint64_t fragmentTimestamp) {
  auto session = sessionDirectoryURLForStateName(state, sessionIdentifier, sessionTimestamp);
  if (!session) return session;
  return createDirectoryWithURL(join(*session, sessionFragmentDirectoryNameWithIdentifier(
                                                   fragmentIdentifier, fragmentTimestamp)),
                                true);
}

platform::Result<std::string> CRKEventLogSessionRepository::eventLogFileURLForStateName(
    const std::string& state, const std::string& sessionIdentifier, std::uint64_t sessionTimestamp,
    const std::string& fragmentIdentifier, std::uint64_t fragmentTimestamp, int priority) {
  // Checked before the directories are made. The log file itself is not made here; only its path
  // is returned.
  auto name = activeEventLogFileNameForPriority(priority);
  if (!name) return invalidArgument();
  auto fragment = sessionFragmentDirectoryURLForStateName(
      state, sessionIdentifier, sessionTimestamp, fragmentIdentifier, fragmentTimestamp);
  if (!fragment) return fragment;
  return join(*fragment, *name);
}

platform::Result<std::vector<std::string>>
CRKEventLogSessionRepository::sessionDirectoryURLsForStateName(const std::string& state) {
  // Listing makes nothing: a state directory that is not there holds no sessions.
  auto sessions = contentsOfDirectoryURL(join(join(root_, versionDirectoryName()), state), true);
  // Only ENOENT stands for "no sessions". Other errors are passed on, so that an unreadable state
  // is not mistaken for an empty one.
  if (!sessions && sessions.error().domain == platform::kPOSIXErrorDomain &&
      sessions.error().code == ENOENT)
    return std::vector<std::string>();
  return sessions;
}

platform::Result<std::vector<std::string>>
CRKEventLogSessionRepository::sessionFragmentDirectoryURLsForSessionDirectory(
    const std::string& session) {
  return contentsOfDirectoryURL(session, true);
}

platform::Result<std::vector<std::string>>
CRKEventLogSessionRepository::logFileURLsForSessionFragmentDirectory(const std::string& fragment) {
  auto contents = contentsOfDirectoryURL(fragment, false);
  if (!contents) return contents;
  std::erase_if(*contents, [](const std::string& path) { return !isLogFileName(path); });
  return contents;
}

// Files of the active state come first, then the packaged ones, in path order within each. The
// first listing that fails ends the call with its error, and the files found so far are not
// returned.
platform::Result<std::vector<std::string>> CRKEventLogSessionRepository::logFileURLsForAllStates(
    const std::optional<std::string>& ignoredFragment) {
  std::vector<std::string> files;
  for (const char* state : {kActive, kPackaged}) {
    auto sessions = sessionDirectoryURLsForStateName(state);
    if (!sessions) return sessions;
    for (const auto& session : *sessions) {
      auto fragments = sessionFragmentDirectoryURLsForSessionDirectory(session);
      if (!fragments) return fragments;
      for (const auto& fragment : *fragments) {
        if (ignoredFragment && sameDirectory(fragment, *ignoredFragment)) continue;
        auto logs = logFileURLsForSessionFragmentDirectory(fragment);
        if (!logs) return logs;
        files.insert(files.end(), logs->begin(), logs->end());
      }
    }
  }
  return files;
}

// Maps a fragment to its place under another state: ".../ACTIVE/1_A/2_B" with the state "PACKAGED"
// gives ".../PACKAGED/1_A/2_B.prep". Only the last two components of the given path are used.
platform::Result<std::string>
CRKEventLogSessionRepository::prepSessionFragmentDirectoryURLForStateName(
    const std::string& state, const std::string& fragment) {
  std::filesystem::path path(fragment);
  std::vector<std::string> components;
  // A trailing slash leaves an empty last component, which would otherwise be taken for the
  // fragment's name.
  for (const auto& component : path.lexically_normal())
    if (!component.empty()) components.push_back(component.string());
  if (components.size() < 3) return invalidArgument();
  auto stateDirectory = stateDirectoryURLForStateName(state);
  if (!stateDirectory) return stateDirectory;
  std::string session = components[components.size() - 2];
  std::string name = components.back();
  return createDirectoryWithURL(
      prepDirectoryForDirectoryURL(join(join(*stateDirectory, session), name)), true);
}

platform::Result<std::string>
CRKEventLogSessionRepository::removePrepStatusFromSessionFragmentDirectoryURL(
    const std::string& prep) {
  // Together with the function above this is a two-step hand-over: a fragment is filled under its
  // ".prep" name and gets its final name by one move, so a ".prep" directory is one whose
  // hand-over has not finished.
  if (!isPrepDirectoryURL(prep)) return invalidArgument();
  std::string target = prep.substr(0, prep.size() - std::string(".prep").size());
  // Mostly nothing stands at the target (or an empty directory, which the move replaces): the
  // move is tried first, and only an item it cannot replace is removed before a second try.
  auto error = platform::FileIO::move(prep, target);
  // These codes mean that something at the target is in the way, such as a filled directory or a
  // plain file. On other errors, for example when the prep directory is missing, the target is
  // left alone.
  if (error && error->domain == platform::kPOSIXErrorDomain &&
      (error->code == ENOTEMPTY || error->code == EEXIST || error->code == ENOTDIR ||
       error->code == EISDIR)) {
    auto removed = platform::FileIO::removeAll(target);
    if (!removed) return failedChange(removed.error());
    noteRemoved(target);
    error = platform::FileIO::move(prep, target);
  }
  if (error) return *error;
  // The order matters: noteMade comes last, as noteRemoved on the target would erase the new entry
  // again.
  noteRemoved(prep);
  noteRemoved(target);  // an empty directory the move replaced
  noteMade(target);
  return target;
}

// Deletes fragments still under a ".prep" name. A session left empty by this stays until
// cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL removes it.
platform::OptionalError
CRKEventLogSessionRepository::purgePrepSessionFragmentDirectoriesForStateName(
    const std::string& state) {
  auto sessions = sessionDirectoryURLsForStateName(state);
  if (!sessions) return sessions.error();
  for (const auto& session : *sessions) {
    auto fragments = sessionFragmentDirectoryURLsForSessionDirectory(session);
    if (!fragments) return fragments.error();
    for (const auto& fragment : *fragments) {
      if (!isPrepDirectoryURL(fragment)) continue;
      auto removed = platform::FileIO::removeAll(fragment);
      if (!removed) return failedChange(removed.error());
      noteRemoved(fragment);
    }
  }
  return std::nullopt;
}

platform::OptionalError CRKEventLogSessionRepository::removeIfEmpty(const std::string& directory,
                                                                    bool& removed) {
  // Removing it is the test: a directory that still holds something is refused. One whose kept
  // listing still holds something is not tried.
  removed = false;
  if (auto kept = listings_.find(directory); kept != listings_.end() && !kept->second.empty())
    return std::nullopt;
  auto gone = platform::FileIO::removeEmptyFolder(directory);
  if (gone) {
    removed = *gone;
    noteRemoved(directory);
    return std::nullopt;
  }
  // Still holding something is an expected outcome and no error: removed stays false, which tells
  // the callers to stop climbing.
  if (gone.error().domain == platform::kPOSIXErrorDomain &&
      (gone.error().code == ENOTEMPTY || gone.error().code == EEXIST))
    return std::nullopt;
  return failedChange(gone.error());
}

platform::OptionalError CRKEventLogSessionRepository::removeSessionFragmentDirectory(
    const std::string& fragment) {
  auto removed = platform::FileIO::removeAll(fragment);
  if (!removed) return failedChange(removed.error());
  noteRemoved(fragment);
  std::string session = sessionDirectoryURLForSessionFragmentDirectoryURL(fragment);
  bool sessionRemoved = false;
  if (auto error = removeIfEmpty(session, sessionRemoved)) return error;
  if (!sessionRemoved) return std::nullopt;
  bool stateRemoved = false;
  // The climb ends at the state, so stateRemoved is not looked at and the version directory is
  // left in place.
  return removeIfEmpty(stateDirectoryURLForSessionDirectoryURL(session), stateRemoved);
}

platform::OptionalError CRKEventLogSessionRepository::removeLogFile(const std::string& logFile) {
  auto removed = platform::FileIO::remove(logFile);
  if (!removed) return failedChange(removed.error());
  noteRemoved(logFile);
  std::string fragment = sessionFragmentDirectoryURLForLogFileURL(logFile);
  bool fragmentRemoved = false;
  if (auto error = removeIfEmpty(fragment, fragmentRemoved)) return error;
  if (!fragmentRemoved) return std::nullopt;
  // The fragment is already gone at this point; the call carries the same test for emptiness on to
  // the session and the state.
  return removeSessionFragmentDirectory(fragment);
}

// Marks the directory for deletion, then walks its children with the level's block: a child
// the block marks is deleted, one it keeps keeps the directory too. Anything but a directory
// stays marked without a walk.
platform::OptionalError CRKEventLogSessionRepository::cleanUpDirectoryURL(
    const Entry& directory, bool& shouldDelete, const CleanUpBlock& block) {
  // This also holds for a plain file standing where a directory belongs: it stays marked, and the
  // caller's loop deletes it.
  shouldDelete = true;
  if (!directory.directory) return std::nullopt;
  auto children = entriesOfDirectoryURL(directory.path);
  if (!children) return children.error();
  for (const auto& child : *children) {
    bool deleteChild = false;
    if (auto error = block(child, deleteChild)) return error;
    if (!deleteChild) {
      shouldDelete = false;
      continue;
    }
    // A directory the walk emptied goes only while it is empty: what another process put there
    // since it was listed keeps it. Anything else goes with all it holds.
    if (emptiedByWalk_.erase(child.path) != 0) {
      auto removed = platform::FileIO::removeEmptyFolder(child.path);
      if (!removed && removed.error().domain == platform::kPOSIXErrorDomain &&
          (removed.error().code == ENOTEMPTY || removed.error().code == EEXIST)) {
        // The directory holds something the listings do not know of, so they are dropped and read
        // again when next needed.
        forgetListings();
        shouldDelete = false;
        continue;
      }
      if (!removed) return failedChange(removed.error());
    } else {
      auto removed = platform::FileIO::removeAll(child.path);
      if (!removed) return failedChange(removed.error());
    }
    noteRemoved(child.path);
  }
  // Tells the loop one level up that this directory was emptied entry by entry, so it uses
  // removeEmptyFolder there and not removeAll.
  if (shouldDelete) emptiedByWalk_.insert(directory.path);
  return std::nullopt;
}

platform::OptionalError
CRKEventLogSessionRepository::cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
    const std::optional<std::string>& openFragment) {
  // Makes the version directory when it is missing, so the walk has a directory to list.
  auto version = statesDirectoryURL();
  if (!version) return version.error();
  CleanUpBlock files = [](const Entry& child, bool& shouldDelete) -> platform::OptionalError {
    // At the lowest level only "log" and "zip" files are kept. A directory is marked even when its
    // name ends in ".log".
    shouldDelete = child.directory || !isLogFileName(child.path);
    return std::nullopt;
  };
  CleanUpBlock fragments = [&](const Entry& child, bool& shouldDelete) {
    // The open fragment is kept without looking inside, even when it is empty, and that in turn
    // keeps its session and state.
    if (openFragment && sameDirectory(child.path, *openFragment)) {
      shouldDelete = false;
      return platform::OptionalError();
    }
    return cleanUpDirectoryURL(child, shouldDelete, files);
  };
  // The blocks nest, one per level. A fragment holding only "note.txt" loses that file, is then
  // removed as empty, and its session and state follow if nothing else is in them.
  CleanUpBlock sessions = [&](const Entry& child, bool& shouldDelete) {
    return cleanUpDirectoryURL(child, shouldDelete, fragments);
  };
  CleanUpBlock states = [&](const Entry& child, bool& shouldDelete) {
    std::string_view name = lastComponent(child.path);
    if (name != kActive && name != kPackaged) {
      // An entry beside the two states is marked without a walk, so it goes with all it holds.
      shouldDelete = true;
      return platform::OptionalError();
    }
    return cleanUpDirectoryURL(child, shouldDelete, sessions);
  };
  bool versionEmpty = false;  // the version directory itself always stays
  // A walk that ended with an error may have left paths in the set, and the version directory's
  // own path is not taken out by a level above. An old path would choose the wrong kind of
  // removal.
  emptiedByWalk_.clear();
  return cleanUpDirectoryURL(Entry{*version, true}, versionEmpty, states);
}
