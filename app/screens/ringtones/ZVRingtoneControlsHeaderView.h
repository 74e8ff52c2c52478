#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/widgets/ZVCircularProgressView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The top of the selected-ringtone screen: a square cover with the playback ring and the play
// button over it, title and artist under it, then the download button with the share button on
// its right and, for a ringtone with a short link, the social like box below them. Main thread
// only; make it with std::make_shared.
class ZVRingtoneControlsHeaderView : public platform::ui::View {
 public:
  explicit ZVRingtoneControlsHeaderView(const platform::ui::Rect& frame);

  // Adds the like box for the URL; nothing for none.
  void addVavezaziLikeButtonWithURLString(const std::optional<std::string>& url);
  void downloadButtonBorderedMode();
  void downloadButtonFilledMode();

  const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artistLabel_; }
  const std::shared_ptr<platform::ui::ImageView>& coverImageView() const { return cover_; }
  const std::shared_ptr<ZVCircularProgressView>& circularPlaybackPV() const { return ring_; }
  const std::shared_ptr<platform::ui::Button>& downloadButton() const { return download_; }
  const std::shared_ptr<platform::ui::Button>& playerControlButton() const { return player_; }
  const std::shared_ptr<platform::ui::Button>& shareButton() const { return share_; }
  // The like box, or null.
  const std::shared_ptr<platform::ui::View>& likeBox() const { return likeBox_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ImageView> cover_;
  std::shared_ptr<ZVCircularProgressView> ring_;
  std::shared_ptr<platform::ui::Label> titleLabel_;
  std::shared_ptr<platform::ui::Label> artistLabel_;
  std::shared_ptr<platform::ui::Button> download_;
  std::shared_ptr<platform::ui::Button> player_;
  std::shared_ptr<platform::ui::Button> share_;
  std::shared_ptr<platform::ui::View> likeBox_;
};
