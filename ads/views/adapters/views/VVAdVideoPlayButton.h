#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/Path.h"
#include "platform/ui/Button.h"

// The video player's play and pause control, drawn as vectors at its size: two pause bars, or
// the play triangle while highlighted (the video view's paused state, or a finger on it). The
// first one made leaves its exact type out of a native ad's touchable views.
class VVAdVideoPlayButton : public platform::ui::Button {
 public:
  VVAdVideoPlayButton();
  static std::shared_ptr<VVAdVideoPlayButton> videoPlayButton();

  // The icon's filled shapes in the bounds: a 100 x 100 grid from their origin, scaled by the
  // larger side.
  static std::vector<platform::graphics::Path> iconPaths(const platform::ui::Rect& bounds,
                                                          bool highlighted);

  void setHighlighted(bool highlighted) override;
  void drawRect(platform::graphics::Context& ctx, const platform::ui::Rect& rect) override;
};
