/*
 * Builds paths under the Caches folder and removes files. The two audio paths are only put
 * together as text, while asking for a subfolder also makes it, which is why cleaning starts from
 * the same call and then lists a folder that exists. Deleting a given path goes through the
 * sandbox check first.
 */
#include "app/model/AFileManager.h"

#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace {

std::optional<std::string> cacheSubdirectory(const char* name) {
  const std::string path = AFileManager::cacheDirectoryPath() + "/" + name;
  // makeFolder answers with an error, so a true result means the folder could not be made.
  if (platform::FileIO::makeFolder(path)) return std::nullopt;
  return path;
}

}  // namespace

std::string AFileManager::cacheDirectoryPath() { return platform::Sandbox::caches(); }

std::string AFileManager::fileForPlayingPath() {
  return cacheDirectoryPath() + "/fileForPlaying.m4a";
}

std::string AFileManager::exportedAudioPath() {
  return cacheDirectoryPath() + "/exportedAudio.m4a";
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
  auto names = platform::FileIO::list(*folder);
  if (!names) return platform::Log::error("oops: " + names.error().toString());
  for (const auto& name : *names) {
    auto removed = platform::FileIO::removeAll(*folder + "/" + name);
    if (!removed) platform::Log::error("oops: " + removed.error().toString());
  }
}

void AFileManager::deleteFileAtPath(const std::string& path) {
  if (path.empty()) return;
  // The checked path, not the caller's text, is what gets removed below.
  auto checked = platform::Sandbox::checkedPath(path);
  if (!checked) {
    platform::Log::warning("Refusing to delete a path outside the app home: " + path);
    return;
  }
  (void)platform::FileIO::removeAll(*checked);
}
