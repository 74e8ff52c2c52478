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
  // symbolic link in it points to). Errors are ignored.
  void clearTempFolder() const;
  // Removes the partial files (PartialFile: unfinished downloads and exports) anywhere in the
  // app home that were last written more than kStalePartialFileAge seconds before `now` (seconds
  // since 1970); a younger one may belong to a transfer still running. Answers how many were
  // removed. Any thread.
  static constexpr double kStalePartialFileAge = 24 * 3600;
  static std::size_t removeStalePartialFiles(const std::string& home, double now);
  // When the last sweep (its time kept in the user defaults) is more than
  // kStalePartialFileSweepInterval ago or ahead of the clock, keeps the clock's time as the last
  // sweep and has a global-queue worker sweep the home (removeStalePartialFiles), off the
  // caller's path; most launches only read the time. A partial file goes about that long after it
  // became stale (twice that when the process ends before the worker is done).
  static constexpr double kStalePartialFileSweepInterval = 3600;
  static constexpr const char* kLastStalePartialFileSweepKey = "ZVLastStalePartialFileSweep";
  void removeStalePartialFilesWhenDue() const;
};
