#pragma once

#include "tools/devserver/StubMediaMaker.h"

namespace devserver {

// Draws pictures with the graphics layer (gradients and shapes, encoded as PNG). Everything else
// comes from the stub maker.
class GraphicsMediaMaker : public StubMediaMaker {
 public:
  platform::OptionalError makePicture(const std::string& path, const PictureSpec& spec) override;
};

}  // namespace devserver
