#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MaterialDesignSpinner.h"
#include "platform/ui/TintedButton.h"

class ZVCircularProgressView;
namespace platform::media {
class Player;
}
namespace platform::ui {
class PlayerLayer;
}

// The 440-point header above the GIF grid: the ringtone's cover fading into white, its title and
// artist, the play control with the screen's playback ring around it, and a row with the
// messenger, share and instructions buttons. Three looks, driven by the screen: busy (spinner in
// place of the play control, buttons grey and inert), ready (play control and ring, buttons blue
// and active) and GIF mode (the GIF's video over the cover; labels, gradient, ring and play
// control hidden; taps on the video reach the screen button). The screen wires every action and
// owns the players and the ring. Main thread only; make with std::make_shared.
class ZVGiffRingtoneHeaderView : public platform::ui::CollectionReusableView {
 public:
  static constexpr double kHeight = 440;
  static constexpr double kCoverHeight = 320;
  static constexpr double kMessengerButtonWidth = 120;
  static platform::ui::Color accentColor();
  static platform::ui::Color activeControlColor();
  static platform::ui::Color inactiveControlColor() { return platform::ui::Color::grayColor(); }

  // Builds the header's parts and then wakes it as loading it would.
  explicit ZVGiffRingtoneHeaderView(const platform::ui::Rect& frame = {0, 0, 320, kHeight});
  ~ZVGiffRingtoneHeaderView() override;

  // The header's parts.
  const std::shared_ptr<platform::ui::ImageView>& ringtoneCoverImageView() const { return cover_; }
  const std::shared_ptr<platform::ui::Button>& playerControlButton() const { return playControl_; }
  const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artistLabel_; }
  const std::shared_ptr<platform::ui::TintedButton>& instructionsButton() const {
    return instructionsButton_;
  }
  const std::shared_ptr<platform::ui::TintedButton>& shareButon() const { return shareButon_; }
  const std::shared_ptr<platform::ui::View>& controlsView() const { return controlsView_; }
  const std::shared_ptr<platform::ui::Button>& screenButton() const { return screenButton_; }

  bool giffPlayingMode() const { return giffPlayingMode_; }
  // Yes turns GIF mode on for good; no changes nothing else.
  void setGiffPlayingMode(bool on);
  bool showSpinner() const { return showSpinner_; }
  void setShowSpinner(bool show);
  void hideControlButton(bool hide);
  void disableControlPanel();
  void enableControlPanel();

  const std::shared_ptr<ZVCircularProgressView>& circularPlaybackPV() const { return ring_; }
  // Puts the ring over the play control.
  void setCircularPlaybackPV(std::shared_ptr<ZVCircularProgressView> ring);
  // The first player handed in stays on the video layer.
  void setPlayer(const std::shared_ptr<platform::media::Player>& player);
  // Loads the cover; a picture that did not come from the memory cache fades in over 0.4 s.
  void setRingtoneCoverImageFromURL(const std::optional<platform::URL>& url);

  // Made on first use.
  const std::shared_ptr<platform::ui::MaterialDesignSpinner>& spinner();
  const std::shared_ptr<platform::ui::Button>& sendToMessengerButton();
  const std::shared_ptr<platform::ui::View>& gradiendView();
  const std::shared_ptr<platform::ui::PlayerLayer>& moviePlayerLayer();

  void layoutSubviews() override;
  // Touches on the header go no further.
  void touchesBegan(const std::vector<platform::ui::Touch>& touches) override;

 private:
  void awakeFromNib();
  void addGradientView();
  void giffPlayingModeOn();

  bool giffPlayingMode_ = false;
  bool showSpinner_ = false;
  std::shared_ptr<platform::ui::ImageView> cover_;
  std::shared_ptr<platform::ui::Button> playControl_;
  std::shared_ptr<platform::ui::Label> titleLabel_;
  std::shared_ptr<platform::ui::Label> artistLabel_;
  std::shared_ptr<platform::ui::TintedButton> instructionsButton_;
  std::shared_ptr<platform::ui::TintedButton> shareButon_;
  std::shared_ptr<platform::ui::View> controlsView_;
  std::shared_ptr<platform::ui::Button> screenButton_;
  std::shared_ptr<ZVCircularProgressView> ring_;
  std::shared_ptr<platform::ui::MaterialDesignSpinner> spinner_;
  std::shared_ptr<platform::ui::Button> sendToMessengerButton_;
  std::shared_ptr<platform::ui::View> gradiendView_;
  std::shared_ptr<platform::ui::PlayerLayer> moviePlayerLayer_;
};
