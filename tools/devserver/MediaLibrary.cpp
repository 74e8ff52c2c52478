/*
 * Keeps media files under one root folder, made on demand by a maker or stored from given bytes.
 * Both ways write a temporary file beside the target and then rename it, under one mutex, so the
 * final path does not show a half-written file. The check of an uploaded ringtone stands apart and
 * uses neither folder nor lock.
 */
#include "tools/devserver/MediaLibrary.h"

#include <filesystem>
#include <fstream>

#include "platform/media/Asset.h"
#include "tools/devserver/DataFolder.h"
#include "tools/devserver/Secrets.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {
constexpr const char* kMediaErrorDomain = "DevServerMedia";

platform::Error mediaError(std::string message) {
  return platform::Error::withDescription(kMediaErrorDomain, 10, std::move(message));
}
}  // namespace

MediaLibrary::MediaLibrary(std::string root, std::shared_ptr<MediaMaker> maker)
    : root_(std::move(root)), maker_(std::move(maker)) {}

// The lock is held while the file is made, so of two callers missing the same file the second
// waits and then finds it. made becomes true only for the call that made it.
platform::Result<std::string> MediaLibrary::file(const std::string& relative, const Make& make,
                                                 bool* made) {
  if (made) *made = false;
  std::string path = pathOf(relative);
  std::lock_guard lock(mutex_);
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  ec = DataFolder::makeFolders(fs::path(path).parent_path().string());
  if (ec) return mediaError("Cannot create the folder of " + relative + ": " + ec.message());
  std::string temporary = path + ".part-" + Secrets::randomHex(4);
  if (auto error = make(*maker_, temporary)) {
    fs::remove(temporary, ec);
    return *error;
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return mediaError("Cannot store " + relative);
  }
  if (made) *made = true;
  return path;
}

// Unlike file, this does not look for an existing file first: the rename replaces it.
platform::OptionalError MediaLibrary::store(const std::string& relative, const std::string& bytes) {
  std::string path = pathOf(relative);
  std::lock_guard lock(mutex_);
  std::error_code ec;
  ec = DataFolder::makeFolders(fs::path(path).parent_path().string());
  if (ec) return mediaError("Cannot create the folder of " + relative + ": " + ec.message());
  std::string temporary = path + ".part-" + Secrets::randomHex(4);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a write that fails only then is still seen by the
    // check below.
    out.close();
    if (!out) {
      fs::remove(temporary, ec);
      return mediaError("Cannot write " + relative);
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return mediaError("Cannot store " + relative);
  }
  return std::nullopt;
}

// Returns the reason for refusal, or nothing. With a null file only the numbers are checked.
std::optional<std::string> MediaLibrary::uploadProblem(const UploadedRingtone& upload,
                                                       const std::string* file) {
  if (upload.trackLength < 0 || upload.ringtoneLength < 0 || upload.startPosition < 0)
    return "Lengths and positions cannot be negative.";
  if (file) {
    auto asset = platform::media::Asset::assetWithData(platform::Data::fromString(*file));
    if (asset->tracksWithMediaType(platform::media::MediaType::Audio).empty())
      return "The file is not audio.";
  }
  return std::nullopt;
}

}  // namespace devserver
