/*
 * Turns a folder tree into a sorted list of songs and lets a picker choose from it by index.
 * MediaLibrary::items scans the disk on each call and keeps no cache, so the picker sees the
 * folder as it is at that moment. The default folder is shared by the whole process and guarded by
 * a mutex.
 */
#include "platform/media/MediaLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/media/Asset.h"

namespace platform::media {

namespace fs = std::filesystem;

namespace {

// Guards the configured folder.
std::mutex folderMutex;
// Callers hold folderMutex for as long as they use the reference.
std::string& configuredFolder() {
  static std::string folder;
  return folder;
}

std::uint64_t persistentIDFor(const std::string& path) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  // Unsigned bytes keep characters above 0x7f from bringing in sign bits, and the product wraps at
  // 64 bits. Only the path counts, so a renamed file gets a new ID.
  for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

}  // namespace

std::string MediaLibrary::defaultFolder() {
  {
    std::lock_guard lock(folderMutex);
    if (!configuredFolder().empty()) return configuredFolder();
  }
  const char* home = std::getenv("HOME");
  // An unset or empty HOME gives "./Music".
  return (fs::path(home && *home ? home : ".") / "Music").string();
}

void MediaLibrary::setDefaultFolder(std::string folder) {
  std::lock_guard lock(folderMutex);
  configuredFolder() = std::move(folder);
}

std::vector<MediaItem> MediaLibrary::items() const {
  std::vector<MediaItem> items;
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return items;
  for (auto it = fs::recursive_directory_iterator(
           folder_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) continue;
    MediaItem item;
    item.persistentID = persistentIDFor(path.string());
    // A placeholder is never opened: "Gamma.cloud" becomes the title "Gamma", with no URL and a
    // duration of 0.
    if (path.extension() == ".cloud") {
      item.isCloudItem = true;
      item.title = path.stem().string();
      items.push_back(std::move(item));
      continue;
    }
    auto asset = Asset::assetWithURL(path.string());
    if (!asset->isReadable() || asset->tracksWithMediaType(MediaType::Audio).empty()) continue;
    const AssetMetadata& m = asset->metadata();
    item.assetURL = path.string();
    item.title = m.title.value_or(path.stem().string());
    item.artist = m.artist.value_or("");
    item.albumTitle = m.album.value_or("");
    item.artwork = m.artwork;
    item.playbackDuration = asset->duration().seconds();
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(), [](const MediaItem& a, const MediaItem& b) {
    // A cloud song has an empty URL, so it comes before a file of the same title.
    return std::tie(a.title, a.assetURL) < std::tie(b.title, b.assetURL);
  });
  return items;
}

std::vector<MediaItem> MediaPicker::offeredItems() const {
  auto items = library_.items();
  if (!showsCloudItems_) {
    std::erase_if(items, [](const MediaItem& item) { return item.isCloudItem; });
  }
  return items;
}

bool MediaPicker::pick(const std::vector<std::size_t>& indices) {
  if (indices.empty() || (indices.size() > 1 && !allowsMultiple_)) return false;
  auto offered = offeredItems();
  std::vector<MediaItem> picked;
  for (std::size_t index : indices) {
    // One bad index refuses the whole pick before the delegate hears anything.
    if (index >= offered.size()) return false;
    picked.push_back(offered[index]);
  }
  if (auto delegate = delegate_.lock()) delegate->mediaPickerDidPickMediaItems(*this, picked);
  return true;
}

void MediaPicker::cancel() {
  if (auto delegate = delegate_.lock()) delegate->mediaPickerDidCancel(*this);
}

}  // namespace platform::media
