/*
 * Keeps crash report files in a per-app root under the caches folder and creates, lists, moves,
 * measures and deletes what lies there. Listing goes through enumerateFilesInDirectory, which
 * drops names starting with a dot, so the bulk moves and deletions built on it pass over hidden
 * entries too. Failures come back as false, an empty optional or an empty list rather than as
 * exceptions raised here, and failed file operations are mostly logged as well.
 */
#include "kits/crash/CRKFileManager.h"

#include <sys/stat.h>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDLog.h"
#include "kits/crash/CRKInternalReport.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"

namespace {

bool hiddenName(const std::string& name) { return !name.empty() && name.front() == '.'; }

std::string describe(const platform::Error& error) { return error.localizedDescription(); }

}  // namespace

// A path without a slash is returned whole, and one ending in a slash gives an empty string.
std::string CRKLastPathComponent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Works on the last component, so dots in folder names don't count: "a.b/metadata.crkrecord" gives
// "crkrecord" and "a.b/file" gives an empty string. A leading dot alone starts no extension, so
// ".hidden" gives an empty string too.
std::string CRKPathExtension(const std::string& path) {
  std::string name = CRKLastPathComponent(path);
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// The root is fixed at construction; the identifier "test.app" gives a root ending in
// "/vir.ezevirevadu.data/test.app".
CRKFileManager::CRKFileManager()
    : rootPath_(platform::Sandbox::caches() + "/vir.ezevirevadu.data/" + pathNamespace()) {}

std::string CRKFileManager::pathNamespace() {
  std::string name = DZDApplicationGetBundleIdentifier();
  // The identifier names a folder: one that could leave the caches folder is made harmless.
  if (!platform::Sandbox::isSafeFileName(name)) name = "_";
  return name;
}

// A failed query counts as absent, so false does not prove that nothing is there.
bool CRKFileManager::fileExistsAtPath(const std::string& path) const {
  auto exists = platform::FileIO::exists(path);
  return exists.ok() && exists.value();
}

bool CRKFileManager::createDirectoryAtPath(const std::string& path) const {
  if (auto error = platform::FileIO::makeFolder(path)) {
    DZDLogProblem("[FileManager] Unable to create directory " + describe(*error));
    return false;
  }
  return true;
}

// Hidden names are refused with false and no log line, before the disk is touched.
bool CRKFileManager::removeItemAtPath(const std::string& path) const {
  if (hiddenName(CRKLastPathComponent(path))) return false;
  auto removed = platform::FileIO::removeAll(path);
  if (!removed.ok()) {
    DZDLogProblem("[FileManager] Failed to remove file '" + path +
                  "' : " + describe(removed.error()));
    return false;
  }
  return true;
}

// Carries on after a failure so that one stuck entry doesn't keep the rest; the result is true
// only if each listed entry went. The directory itself stays.
bool CRKFileManager::removeContentsOfDirectoryAtPath(const std::string& path) const {
  bool all = true;
  for (const std::string& entry : contentsOfDirectory(path)) {
    if (!removeItemAtPath(entry)) all = false;
  }
  return all;
}

// The item keeps its last path component: moving "/a/x" to "/b" gives "/b/x".
bool CRKFileManager::moveItemAtPath(const std::string& path, const std::string& directory) const {
  if (path.empty() || directory.empty() || hiddenName(CRKLastPathComponent(path))) {
    DZDLogProblem("[FileManager] Failed to move file, inputs invalid");
    return false;
  }
  if (auto error = platform::FileIO::move(path, directory + "/" + CRKLastPathComponent(path))) {
    DZDLogProblem("[FileManager] Failed to move file: " + describe(*error));
    return false;
  }
  return true;
}

// Stops at the first failure, unlike the bulk removal above. Entries moved before it stay in the
// destination, so false can mean a partial move.
bool CRKFileManager::moveItemsFromDirectory(const std::string& from, const std::string& to) const {
  for (const std::string& entry : contentsOfDirectory(from)) {
    if (!moveItemAtPath(entry, to)) return false;
  }
  return true;
}

void CRKFileManager::enumerateFilesInDirectory(
    const std::string& directory,
    const std::function<void(const std::string&, const std::string&)>& block) const {
  auto names = platform::FileIO::list(directory);
  // The block is not called when listing fails, so callers can't tell that case from an empty
  // directory.
  if (!names.ok()) return;
  for (const std::string& name : names.value()) {
    if (hiddenName(name)) continue;
    std::string path = directory + "/" + name;
    block(path, CRKPathExtension(name));
  }
}

// Returns full paths, not bare names. A failed listing gives an empty vector, which makes the bulk
// move and removal above return true.
std::vector<std::string> CRKFileManager::contentsOfDirectory(const std::string& directory) const {
  std::vector<std::string> paths;
  enumerateFilesInDirectory(
      directory, [&](const std::string& path, const std::string&) { paths.push_back(path); });
  return paths;
}

void CRKFileManager::enumerateReportsInProcessingDirectory(
    const std::function<void(const std::shared_ptr<CRKInternalReport>&, const std::string&)>& block)
    const {
  for (const std::string& path : processingPathContents()) {
    block(CRKInternalReport::reportWithPath(path), path);
  }
}

std::optional<std::uint64_t> CRKFileManager::fileSizeAtPath(const std::string& path) const {
  struct stat status {};
  // The sandbox check comes first, so a path outside it is never queried. As lstat doesn't follow
  // links, a symbolic link reports its own size.
  if (!platform::Sandbox::contains(path) ||
      platform::HomeFolder::lstat(path.c_str(), &status) != 0) {
    DZDLogProblem("[Client] Unable to read file size: " + path);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// Stops at the first folder that can't be created, leaving the later ones untried.
bool CRKFileManager::prepareForNewLaunch() const {
  return createDirectoryAtPath(activePath()) && createDirectoryAtPath(processingPath()) &&
         createDirectoryAtPath(preparedPath());
}

std::optional<std::string> CRKFileManager::setupNewPathForExecutionIdentifier(
    const std::string& identifier) const {
  // The identifier becomes a folder name, so an unsafe one is rejected before a path is built from
  // it.
  if (!platform::Sandbox::isSafeFileName(identifier)) return std::nullopt;
  std::string path = activePath() + "/" + identifier;
  if (!createDirectoryAtPath(path)) return std::nullopt;
  return path;
}

bool CRKFileManager::removeLegacyDirectories() const {
  // The "sendable" folder marks the old layout; without it there is nothing to clear, which counts
  // as success.
  if (!fileExistsAtPath(rootPath_ + "/sendable")) return true;
  bool all = true;
  for (const std::string& entry : contentsOfDirectory(rootPath_)) {
    const std::string name = CRKLastPathComponent(entry);
    // These two folders survive the cleanup; every other visible entry in the root is removed.
    if (name == "v3" || name == "analytics") continue;
    auto removed = platform::FileIO::removeAll(entry);
    if (!removed.ok()) {
      DZDLogProblem("[Vovudivirez:FileManager] Unable to remove legacy directory structure " +
                    describe(removed.error()));
      all = false;
    }
  }
  DZDLogProblem("[Vovudivirez:FileManager] Removed legacy structure at " + rootPath_);
  return all;
}

bool CRKFileManager::removeContentsOfAllPaths() const {
  // Each result is stored before they are combined, because chaining the calls with && would skip
  // the remaining folders after one failure.
  bool processing = removeContentsOfProcessingPath();
  bool pending = removeContentsOfPendingPath();
  bool prepared = removeContentsOfDirectoryAtPath(preparedPath());
  bool active = removeContentsOfDirectoryAtPath(activePath());
  bool refused = removeContentsOfDirectoryAtPath(refusedPath());
  return processing && pending && prepared && active && refused;
}
