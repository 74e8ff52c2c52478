#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// The list row of a ringtone: an album square that flips into a circular playback ring while the
// ringtone plays, title and artist, and on the right a download button, a share button or a
// spinner. fillRingtone derives everything from the ringtone each time and remembers which
// ringtone the row shows (ringtoneKey), so that a row button acts on that ringtone even when the
// list changed under the row. Main thread only; make it with std::make_shared.
class ZVRingtoneCell : public platform::ui::TableViewCell {
 public:
  static constexpr double kRowHeight = 85;
  // The depth entry of the flip's perspective.
  static constexpr double kFlipPerspective = -1.0 / 850;

  explicit ZVRingtoneCell(std::string reuseIdentifier = "SearchCell");

  virtual void fillRingtone(const ZVZorvikRingtonePtr& ringtone);
  // The identity of the ringtone last filled in (see ringtoneKey), or nullopt.
  const std::optional<std::string>& shownRingtoneKey() const { return shownKey_; }
  // A ringtone's identity in a list: its server id, or for one without (made on the device and
  // not uploaded yet) its file name.
  static std::string ringtoneKey(const ZVZorvikRingtone& ringtone);
  // The ringtone a row button acts on: the one its row shows, looked up by identity in the list
  // as it is now; null when the button is in no ringtone row or the list no longer holds it.
  static ZVZorvikRingtonePtr ringtoneForButton(const platform::ui::View& button,
                                               const std::vector<ZVZorvikRingtonePtr>& list);

  void prepareForPlayingState(bool playing);
  void playingCellState();
  void normalCellState();
  void normalStateWithHiddenShare(bool hidden);
  void noFileState();
  void downloadingState();

  // The album square; a new image tints the ring after it.
  void setAlbumImage(platform::ui::ImagePtr image);

  const std::shared_ptr<platform::ui::View>& flipVew() const { return flipView_; }
  const std::shared_ptr<platform::ui::Label>& artistName() const { return artistName_; }
  const std::shared_ptr<platform::ui::Label>& songName() const { return songName_; }
  const std::shared_ptr<platform::ui::ImageView>& albumImage() const { return albumImage_; }
  const std::shared_ptr<platform::ui::Button>& playButton() const { return playButton_; }
  const std::shared_ptr<platform::ui::Button>& downloadButton() const { return downloadButton_; }
  const std::shared_ptr<ZVCircularProgressView>& circularProgressView() const { return ring_; }
  const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return spinner_; }
  // Built on first use.
  const std::shared_ptr<platform::ui::Button>& shareButton();
  bool hasShareButton() const { return shareButton_ != nullptr; }

  void layoutSubviews() override;

 private:
  void flip(platform::ui::View& view);
  void setSpinning(bool spinning);

  std::shared_ptr<platform::ui::View> flipView_;
  std::shared_ptr<platform::ui::Label> artistName_;
  std::shared_ptr<platform::ui::Label> songName_;
  std::shared_ptr<platform::ui::ImageView> albumImage_;
  std::shared_ptr<platform::ui::ImageView> playImage_;
  std::shared_ptr<platform::ui::Button> playButton_;
  std::shared_ptr<platform::ui::Button> downloadButton_;
  std::shared_ptr<ZVCircularProgressView> ring_;
  std::shared_ptr<platform::ui::Button> shareButton_;
  std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
  std::optional<std::string> shownKey_;
};
