#pragma once

#include <optional>
#include <string>

// The app's temporary working folders (downloaded GIF videos, finished video tones) inside the
// app's own tmp folder, and emptying that folder when the app ends. Every path it makes or
// removes lies inside the app home.
class ZVFileManagerService {
 public:
  static constexpr const char* kGiffFolderName = "giffTempData";
  static constexpr const char* kVideoToneFolderName = "videoToneTempData";

  // tmp / bundle identifier / name, made (with its parents) when missing; nullopt when it cannot
  // be made or when the name or identifier is not a plain file name.
  std::optional<std::string> pathToTempFolder(const std::string& name) const;
  std::optional<std::string> pathToGiffTempFolder() const;
  std::optional<std::string> pathToVideoTonesTempFolder() const;

  // Whether an entry is at the path (a symbolic link counts); false for a path outside the home.
  bool fileExistAtPath(const std::optional<std::string>& path) const;
  // false for a missing or empty path, a path outside the app home, or a failed removal.
  bool removeFileAtPath(const std::optional<std::string>& path) const;
  // Removes everything inside the app's tmp folder (never the folder itself, never anything a
  // symbolic link in it points to). Errors are ignored. In a home without the app's marker
  // (Sandbox::checkMarkedHome) it does nothing, and so does the sweep below.
  void clearTempFolder() const;
  // Removes the partial files (PartialFile: unfinished downloads and exports) that were last
  // written more than kStalePartialFileAge seconds before `now` (seconds since 1970); a younger
  // one may belong to a transfer still running. Only the folders where they are written are
  // looked at: Documents, Caches and tmp, each to kPartialFileDepth folders deep and no further
  // than Limits' files.partialSweepEntries entries, so a home of any shape costs the sweep little.
  // Answers how many were removed. Any thread.
  static constexpr double kStalePartialFileAge = 24 * 3600;
  static constexpr int kPartialFileDepth = 2;
  static std::size_t removeStalePartialFiles(double now);
  // When the last finished sweep (its time kept in the user defaults) is more than
  // kStalePartialFileSweepInterval ago or ahead of the clock, has a global-queue worker sweep
  // (removeStalePartialFiles) off the caller's path and keep the clock's time once it is done; a
  // process that ends before then leaves the sweep due. Most launches only read the time. A
  // partial file goes about that long after it became stale.
  static constexpr double kStalePartialFileSweepInterval = 3600;
  static constexpr const char* kLastStalePartialFileSweepKey = "ZVLastStalePartialFileSweep";
  void removeStalePartialFilesWhenDue() const;
};
