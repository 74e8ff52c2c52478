#include "app/services/ZVFileManagerService.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/app/Bundle.h"
#include "platform/app/Sandbox.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PartialFile.h"

namespace fs = std::filesystem;

std::optional<std::string> ZVFileManagerService::pathToTempFolder(const std::string& name) const {
  std::string identifier = platform::Bundle::mainBundle()->bundleIdentifier();
  if (!platform::Sandbox::isSafeFileName(identifier) || !platform::Sandbox::isSafeFileName(name))
    return std::nullopt;
  const std::string folder = (fs::path(platform::Sandbox::tmp()) / identifier / name).string();
  if (platform::Sandbox::makeFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> ZVFileManagerService::pathToGiffTempFolder() const {
  return pathToTempFolder(kGiffFolderName);
}

std::optional<std::string> ZVFileManagerService::pathToVideoTonesTempFolder() const {
  return pathToTempFolder(kVideoToneFolderName);
}

bool ZVFileManagerService::fileExistAtPath(const std::optional<std::string>& path) const {
  if (!path || path->empty()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(*path, ec));
}

bool ZVFileManagerService::removeFileAtPath(const std::optional<std::string>& path) const {
  if (!path || path->empty()) return false;
  // A symbolic link is removed itself, but only when it lies (and points) inside the home.
  if (!platform::Sandbox::contains(*path)) return false;
  std::error_code ec;
  return fs::remove_all(*path, ec) > 0 && !ec;
}

void ZVFileManagerService::clearTempFolder() const {
  std::error_code ec;
  for (fs::directory_iterator it(platform::Sandbox::tmp(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

std::size_t ZVFileManagerService::removeStalePartialFiles() const {
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  std::size_t removed = 0;
  std::error_code ec;
  // Symbolic links are neither followed nor removed.
  for (fs::recursive_directory_iterator it(platform::Sandbox::home(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError) ||
        !platform::PartialFile::isPartialName(it->path().filename().string()))
      continue;
    auto written = std::chrono::file_clock::to_sys(it->last_write_time(fileError));
    if (fileError) continue;
    const double age = now - std::chrono::duration<double>(written.time_since_epoch()).count();
    if (age > kStalePartialFileAge && fs::remove(it->path(), fileError)) ++removed;
  }
  if (removed > 0)
    platform::Log::info("Removed " + std::to_string(removed) +
                        " unfinished file(s) of earlier runs");
  return removed;
}
