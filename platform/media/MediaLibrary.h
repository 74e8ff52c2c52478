#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

namespace platform::media {

// A song of the user's library.
struct MediaItem {
  std::uint64_t persistentID = 0;  // stable for a path
  std::string assetURL;            // the file; empty for a song that is only in the cloud
  std::string title;
  std::string artist;
  std::string albumTitle;
  std::optional<Data> artwork;
  double playbackDuration = 0;  // seconds
  bool isCloudItem = false;
};

// The user's songs: the audio files of a folder and its subfolders (recognised by content;
// other files are skipped). A file "<name>.cloud" stands for a song kept only in the cloud.
class MediaLibrary {
 public:
  explicit MediaLibrary(std::string folder) : folder_(std::move(folder)) {}
  // The library of the default folder.
  static MediaLibrary defaultLibrary() { return MediaLibrary(defaultFolder()); }
  // The folder set with setDefaultFolder, else "$HOME/Music".
  static std::string defaultFolder();
  // The app sets this from its defaults; an empty path restores "$HOME/Music".
  static void setDefaultFolder(std::string folder);

  const std::string& folder() const { return folder_; }
  // The songs, ordered by title then path. A missing folder holds no songs.
  std::vector<MediaItem> items() const;

 private:
  std::string folder_;
};

class MediaPicker;

class MediaPickerDelegate {
 public:
  virtual ~MediaPickerDelegate() = default;
  virtual void mediaPickerDidPickMediaItems(MediaPicker& picker,
                                            const std::vector<MediaItem>& items) = 0;
  virtual void mediaPickerDidCancel(MediaPicker& picker) = 0;
};

// Offers the library's songs for picking. There is no screen here: whoever shows the list (a
// headless screen, a test) calls pick or cancel, and the delegate hears the outcome.
class MediaPicker {
 public:
  explicit MediaPicker(MediaLibrary library) : library_(std::move(library)) {}

  void setDelegate(std::weak_ptr<MediaPickerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setAllowsPickingMultipleItems(bool allows) { allowsMultiple_ = allows; }
  bool allowsPickingMultipleItems() const { return allowsMultiple_; }
  void setShowsCloudItems(bool shows) { showsCloudItems_ = shows; }
  bool showsCloudItems() const { return showsCloudItems_; }
  void setPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  const std::string& prompt() const { return prompt_; }

  // The songs on offer (cloud songs only when they are shown).
  std::vector<MediaItem> offeredItems() const;
  // Picks offered songs by index. False, and nothing is told, for an index out of range, an empty
  // pick, or several songs when only one may be picked.
  bool pick(const std::vector<std::size_t>& indices);
  void cancel();

 private:
  MediaLibrary library_;
  std::weak_ptr<MediaPickerDelegate> delegate_;
  bool allowsMultiple_ = false;
  bool showsCloudItems_ = true;
  std::string prompt_;
};

}  // namespace platform::media
