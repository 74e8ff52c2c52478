#include "platform/app/PhotoLibrary.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/app/FileIO.h"
#include "platform/app/Sandbox.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {
namespace {

std::mutex mutex;
PhotoLibrary::Prompt prompt;

std::string statusPath() { return PhotoLibrary::folder() + "/authorization"; }

Error refusal(const std::string& description) {
  return Error::withDescription(kCocoaErrorDomain, Sandbox::kOutsideHomeError, description);
}

// "png" or "jpg" from the leading bytes; empty for anything else.
std::string extensionOf(const Data& image) {
  const auto bytes = image.view();
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.starts_with("\xff\xd8\xff")) return "jpg";
  return {};
}

const QueuePtr& writeQueue() {
  static const QueuePtr queue = DispatchQueue::serial("PhotoLibrary");
  return queue;
}

}  // namespace

std::string PhotoLibrary::folder() { return Sandbox::home() + "/Photos"; }

PhotoLibrary::Status PhotoLibrary::authorizationStatus() {
  auto stored = FileIO::read(statusPath());
  if (!stored.ok()) return Status::NotDetermined;
  const std::string text = stored->toString();
  if (text.size() != 1 || text[0] < '0' || text[0] > '3') return Status::NotDetermined;
  return static_cast<Status>(text[0] - '0');
}

OptionalError PhotoLibrary::setAuthorizationStatus(Status status) {
  if (auto failed = Sandbox::makeFolder(folder())) return failed;
  return FileIO::writeAtomically(statusPath(),
                                 Data::fromString(std::to_string(static_cast<int>(status))), 0600);
}

void PhotoLibrary::setPrompt(Prompt newPrompt) {
  std::lock_guard lock(mutex);
  prompt = std::move(newPrompt);
}

void PhotoLibrary::requestAuthorization(std::function<void(Status)> handler) {
  DispatchQueue::global()->async([handler = std::move(handler)] {
    std::unique_lock lock(mutex);
    Status status = authorizationStatus();
    if (status == Status::NotDetermined) {
      status = prompt ? prompt() : Status::Authorized;
      if (status != Status::NotDetermined) setAuthorizationStatus(status);
    }
    lock.unlock();
    if (handler) handler(status);
  });
}

std::vector<std::string> PhotoLibrary::picturesInAlbum(const std::string& album) {
  std::vector<std::string> names;
  if (!Sandbox::isSafeFileName(album)) return names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder() + "/" + album, ec))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void PhotoLibrary::saveImageData(const Data& image, const std::string& album,
                                 SaveCompletion completion) {
  writeQueue()->async([image, album, completion = std::move(completion)] {
    Result<URL> saved = [&]() -> Result<URL> {
      if (authorizationStatus() != Status::Authorized)
        return refusal("The app has no access to the photo library.");
      if (!Sandbox::isSafeFileName(album)) return refusal("\"" + album + "\" is no album name.");
      const std::string extension = extensionOf(image);
      if (extension.empty()) return refusal("Only PNG and JPEG pictures can be saved.");
      const std::string albumFolder = folder() + "/" + album;
      if (auto failed = Sandbox::makeFolder(albumFolder)) return *failed;
      // The next number no picture of the album has, whatever its kind.
      std::string stem;
      for (int n = 1; stem.empty() || std::filesystem::exists(stem + "png") ||
                      std::filesystem::exists(stem + "jpg");
           ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.", n);
        stem = albumFolder + name;
      }
      const std::string path = stem + extension;
      if (auto failed = FileIO::writeAtomically(path, image, 0600)) return *failed;
      return URL::fileURLWithPath(path);
    }();
    DispatchQueue::main()->async([saved = std::move(saved), completion] {
      if (!completion) return;
      if (saved.ok())
        completion(saved.value(), std::nullopt);
      else
        completion(std::nullopt, saved.error());
    });
  });
}

}  // namespace platform
