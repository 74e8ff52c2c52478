/*
 * Keeps the access decision and the saved media as plain files under the app home. The decision is
 * read from its file at each query, so no copy in memory can go stale. Image and video saves
 * differ only in prefix, extensions and a closure that checks and yields the content; storeInAlbum
 * does the rest on one serial queue and answers on the main queue.
 */
#include "platform/app/PhotoLibrary.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Text.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {
namespace {

// Guards the prompt; a request holds it from reading the status to storing the answer.
std::mutex mutex;
// Empty means the default answer, Authorized. Read and written only with the mutex held.
PhotoLibrary::Prompt prompt;

std::string statusPath() { return PhotoLibrary::folder() + "/authorization"; }

// Refusals share one domain and code, so only the description tells them apart.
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

// Finding a free number and writing the file are separate steps; on a concurrent queue two saves
// could pick the same number.
const QueuePtr& writeQueue() {
  static const QueuePtr queue = DispatchQueue::serial("PhotoLibrary");
  return queue;
}

}  // namespace

std::string PhotoLibrary::folder() { return Sandbox::home() + "/Photos"; }

PhotoLibrary::Status PhotoLibrary::authorizationStatus() {
  // Anything but the digit written below (a link, a FIFO, a huge file) leaves it undecided.
  // The decision is one digit.
  auto stored =
      FileIO::readRegularFile(statusPath(), Limits::current().files.photoAuthorizationBytes);
  if (!stored.ok()) return Status::NotDetermined;
  const std::string text = stored->toString();
  // The range check keeps the cast below within the enum: "2" becomes Denied, while "7" or "2"
  // with a newline counts as undecided.
  if (text.size() != 1 || text[0] < '0' || text[0] > '3') return Status::NotDetermined;
  return static_cast<Status>(text[0] - '0');
}

OptionalError PhotoLibrary::setAuthorizationStatus(Status status) {
  if (auto failed = Sandbox::makeFolder(folder())) return failed;
  // The values 0 to 3 print as the single character that authorizationStatus accepts. Storing
  // NotDetermined writes "0", so the next request asks again.
  return FileIO::writeAtomically(statusPath(),
                                 Data::fromString(std::to_string(static_cast<int>(status))), 0600);
}

void PhotoLibrary::setPrompt(Prompt newPrompt) {
  // Waits while a prompt is open, because the request holds this mutex; a prompt must therefore
  // not call this method itself.
  std::lock_guard lock(mutex);
  prompt = std::move(newPrompt);
}

void PhotoLibrary::requestAuthorization(std::function<void(Status)> handler) {
  DispatchQueue::global()->async([handler = std::move(handler)] {
    // Held across the prompt, so of two requests at once the second waits and then finds the first
    // one's stored answer instead of asking again.
    std::unique_lock lock(mutex);
    Status status = authorizationStatus();
    if (status == Status::NotDetermined) {
      status = prompt ? prompt() : Status::Authorized;
      if (status != Status::NotDetermined) setAuthorizationStatus(status);
    }
    // Released before the handler runs, so that the handler may set a prompt and a slow one does
    // not hold up other requests.
    lock.unlock();
    if (handler) handler(status);
  });
}

std::vector<std::string> PhotoLibrary::picturesInAlbum(const std::string& album) {
  std::vector<std::string> names;
  if (!Sandbox::isSafeFileName(album)) return names;
  const std::string albumFolder = folder() + "/" + album;
  auto entries = FileIO::listEntries(albumFolder);
  // A failed listing counts as an empty album. The conditional yields a temporary vector, which
  // the range loop keeps alive until it ends.
  for (const auto& entry : entries ? *entries : std::vector<FileIO::ListedEntry>()) {
    auto file = FileIO::isFile(albumFolder + "/" + entry.name);
    if (!entry.folder && file && *file) names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Writes a new file "<prefix>_<n>.<extension>" into the album (made when missing), n the first
// number that no file of the album with one of `extensions` has, and answers the main queue.
void storeInAlbum(const std::string& album, const char* prefix, std::vector<std::string> extensions,
                  std::function<Result<std::pair<std::string, Data>>()> content,
                  PhotoLibrary::SaveCompletion completion) {
  writeQueue()->async([=] {
    Result<URL> saved = [&]() -> Result<URL> {
      if (PhotoLibrary::authorizationStatus() != PhotoLibrary::Status::Authorized)
        return refusal("The app has no access to the photo library.");
      if (!Sandbox::isSafeFileName(album)) return refusal("\"" + album + "\" is no album name.");
      // Runs only after the access and name checks, and on this queue, so reading a large video
      // does not block the caller. Content that is refused leaves no new album folder behind.
      auto made = content();
      if (!made.ok()) return made.error();
      const auto& [extension, bytes] = made.value();
      const std::string albumFolder = PhotoLibrary::folder() + "/" + album;
      if (auto failed = Sandbox::makeFolder(albumFolder)) return *failed;
      std::string stem;
      // The empty stem forces a first pass. With IMG_0001.png present, the stem "IMG_0001." is
      // found taken and n = 2 gives "IMG_0002.", even when the new picture is a JPEG.
      for (int n = 1; stem.empty() || std::any_of(extensions.begin(), extensions.end(),
                                                  [&](const std::string& kind) {
                                                    auto there = FileIO::exists(stem + kind);
                                                    return there && *there;
                                                  });
           ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/%s_%04d.", prefix, n);
        stem = albumFolder + name;
      }
      const std::string path = stem + extension;
      if (auto failed = FileIO::writeAtomically(path, bytes, 0600)) return *failed;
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

}  // namespace

void PhotoLibrary::saveImageData(const Data& image, const std::string& album,
                                 SaveCompletion completion) {
  storeInAlbum(
      album, "IMG", {"png", "jpg"},
      [image]() -> Result<std::pair<std::string, Data>> {
        const std::string extension = extensionOf(image);
        if (extension.empty()) return refusal("Only PNG and JPEG pictures can be saved.");
        return std::pair{extension, image};
      },
      std::move(completion));
}

void PhotoLibrary::saveVideoAtPath(const std::string& path, const std::string& album,
                                   SaveCompletion completion) {
  static const std::vector<std::string> kinds = {"mp4", "m4v", "mov"};
  storeInAlbum(
      album, "VID", kinds,
      [path]() -> Result<std::pair<std::string, Data>> {
        // Lowercased for both the comparison and the stored name, so "tone.MP4" is saved with the
        // extension "mp4".
        const std::string extension = asciiLowercase(pathExtensionOf(path));
        if (std::find(kinds.begin(), kinds.end(), extension) == kinds.end())
          return refusal("Only MPEG-4 and QuickTime videos can be saved.");
        auto bytes = FileIO::readRegularFile(path, Limits::current().files.photoVideoBytes);
        if (!bytes.ok()) return bytes.error();
        return std::pair{extension, std::move(bytes.value())};
      },
      std::move(completion));
}

}  // namespace platform
