#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CRKInternalReport;

// The crash reports' tree under Library/Caches/vir.ezevirevadu.data/<bundle id>/v3: "active"
// (one directory per launch), "pending", "processing" (being symbolicated and packaged) and
// "prepared" (packages waiting for upload), and the launch marker. Every file operation of the
// kit goes through here; failures are logged and answered as false or none. Names beginning
// with "." are never listed, moved or removed. Any thread.
class CRKFileManager {
 public:
  CRKFileManager();
  explicit CRKFileManager(std::string rootPath) : rootPath_(std::move(rootPath)) {}

  static std::string pathNamespace();
  const std::string& rootPath() const { return rootPath_; }
  std::string structurePath() const { return rootPath_ + "/v3"; }
  std::string activePath() const { return structurePath() + "/active"; }
  std::string pendingPath() const { return structurePath() + "/pending"; }
  std::string processingPath() const { return structurePath() + "/processing"; }
  std::string preparedPath() const { return structurePath() + "/prepared"; }
  std::string launchMarkerPath() const { return structurePath() + "/launchmarker"; }
  // Packages the service refused for good, kept aside: never sent again.
  std::string refusedPath() const { return structurePath() + "/refused"; }

  std::vector<std::string> activePathContents() const { return contentsOfDirectory(activePath()); }
  std::vector<std::string> processingPathContents() const {
    return contentsOfDirectory(processingPath());
  }
  std::vector<std::string> preparedPathContents() const {
    return contentsOfDirectory(preparedPath());
  }

  bool fileExistsAtPath(const std::string& path) const;
  bool createDirectoryAtPath(const std::string& path) const;
  bool removeItemAtPath(const std::string& path) const;
  // Every entry is tried; true when all went.
  bool removeContentsOfDirectoryAtPath(const std::string& path) const;
  bool moveItemAtPath(const std::string& path, const std::string& directory) const;
  // Stops at the first failure.
  bool moveItemsFromDirectory(const std::string& from, const std::string& to) const;
  bool moveProcessingContentsToPrepared() const {
    return moveItemsFromDirectory(processingPath(), preparedPath());
  }
  bool movePendingToProcessing() const {
    return moveItemsFromDirectory(pendingPath(), processingPath());
  }

  // The block gets each entry's full path and its name's extension ("" without one).
  void enumerateFilesInDirectory(
      const std::string& directory,
      const std::function<void(const std::string& path, const std::string& extension)>& block)
      const;
  std::vector<std::string> contentsOfDirectory(const std::string& directory) const;
  void enumerateReportsInProcessingDirectory(
      const std::function<void(const std::shared_ptr<CRKInternalReport>& report,
                               const std::string& path)>& block) const;

  std::optional<std::uint64_t> fileSizeAtPath(const std::string& path) const;
  // Makes "active", "processing" and "prepared", stopping at the first failure.
  bool prepareForNewLaunch() const;
  // The launch's directory inside "active"; none when it cannot be made.
  std::optional<std::string> setupNewPathForExecutionIdentifier(
      const std::string& identifier) const;
  // When root/"sendable" marks the earlier layout: removes every entry of the root except "v3"
  // and "analytics" (the event-analytics kit's tree).
  bool removeLegacyDirectories() const;
  bool removeContentsOfProcessingPath() const {
    return removeContentsOfDirectoryAtPath(processingPath());
  }
  bool removeContentsOfPendingPath() const {
    return removeContentsOfDirectoryAtPath(pendingPath());
  }
  bool removeContentsOfAllPaths() const;

 private:
  std::string rootPath_;
};

// The last path component; its extension ("" without a dot).
std::string CRKLastPathComponent(const std::string& path);
std::string CRKPathExtension(const std::string& path);
