#pragma once

#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

namespace platform::media {
class Player;
class PlayerItem;
}  // namespace platform::media

namespace platform::ui {

// The layer that shows a player's video: its background, and over it the picture of the
// player's current item (its first frame, decoded off the main thread once the item is ready),
// scaled as the video gravity says. Main thread only; make with std::make_shared.
class PlayerLayer : public Layer {
 public:
  static constexpr const char* kVideoGravityResizeAspectFill =
      "AVLayerVideoGravityResizeAspectFill";
  static constexpr const char* kVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";

  const std::shared_ptr<platform::media::Player>& player() const { return player_; }
  void setPlayer(std::shared_ptr<platform::media::Player> player);
  const std::string& videoGravity() const { return videoGravity_; }
  void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }
  // The picture shown, once decoded.
  const ImagePtr& frameImage() const { return frame_; }

  void drawInContext(platform::graphics::Context& ctx) override;

 private:
  void loadFrame(const std::shared_ptr<platform::media::PlayerItem>& item);

  std::shared_ptr<platform::media::Player> player_;
  std::string videoGravity_ = kVideoGravityResizeAspect;
  const platform::media::PlayerItem* frameItem_ = nullptr;
  ImagePtr frame_;
};

}  // namespace platform::ui
