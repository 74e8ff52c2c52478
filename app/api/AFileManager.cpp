/*
 * Names the app's places under the caches directory and deletes files. The two file paths are only
 * composed, while the folder paths also create their folder and are nullopt when that fails.
 */
#include "app/api/AFileManager.h"

#include <filesystem>
#include <system_error>

#include "platform/app/Sandbox.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> cacheSubdirectory(const char* name) {
  const std::string path = (fs::path(AFileManager::cacheDirectoryPath()) / name).string();
  // makeFolder answers an error or nothing, so a true result means there is no folder to offer.
  if (platform::Sandbox::makeFolder(path)) return std::nullopt;
  return path;
}

}  // namespace

std::string AFileManager::cacheDirectoryPath() { return platform::Sandbox::caches(); }

std::string AFileManager::fileForPlayingPath() {
  return (fs::path(cacheDirectoryPath()) / "fileForPlaying.m4a").string();
}

std::string AFileManager::exportedAudioPath() {
  return (fs::path(cacheDirectoryPath()) / "exportedAudio.m4a").string();
}

std::optional<std::string> AFileManager::artworksDirectoryPath() {
  return cacheSubdirectory("Artworks");
}

std::optional<std::string> AFileManager::searchedRingtonesDirectoryPath() {
  return cacheSubdirectory("Searched");
}

void AFileManager::cleanSearchedRingtonsDirectory() {
  auto folder = searchedRingtonesDirectoryPath();
  if (!folder) return;
  std::error_code ec;
  // The entries are gathered before the first is removed, because the standard does not say
  // whether a running directory_iterator notices such changes.
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    entries.push_back(it->path());
  // A listing that breaks off is logged, and the entries found up to then are still removed.
  if (ec) platform::Log::error("oops: " + ec.message());
  for (auto& entry : entries) {
    std::error_code removeError;
    fs::remove_all(entry, removeError);
    if (removeError) platform::Log::error("oops: " + entry.string() + ": " + removeError.message());
  }
}

void AFileManager::deleteFileAtPath(const std::string& path) {
  if (path.empty()) return;
  auto checked = platform::Sandbox::checkedPath(path);
  if (!checked) {
    platform::Log::warning("Refusing to delete a path outside the app home: " + path);
    return;
  }
  std::error_code ec;
  // Works on the path the sandbox check returned, not on the caller's string. A folder goes with
  // all its contents, and a path that does not exist is no error.
  fs::remove_all(*checked, ec);
}
