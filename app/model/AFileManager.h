#pragma once

#include <optional>
#include <string>

// Fixed locations in the app's Caches folder used by the audio editor and the legacy manager.
class AFileManager {
 public:
  static std::string cacheDirectoryPath();
  static std::string fileForPlayingPath();  // Caches/fileForPlaying.m4a
  static std::string exportedAudioPath();   // Caches/exportedAudio.m4a
  // Caches/Artworks, made when missing; nullopt when it cannot be made.
  static std::optional<std::string> artworksDirectoryPath();
  // Caches/Searched, made when missing; nullopt when it cannot be made.
  static std::optional<std::string> searchedRingtonesDirectoryPath();
  // Removes everything inside Caches/Searched; each failure is logged ("oops: ...") and the
  // rest is still removed.
  static void cleanSearchedRingtonsDirectory();
  // Removes the file or folder at the path when it lies inside the app home; an empty path or
  // a failure does nothing.
  static void deleteFileAtPath(const std::string& path);
};
