#include "tools/devserver/MediaMaker.h"

#include "tools/devserver/GraphicsMediaMaker.h"

namespace devserver {

std::shared_ptr<MediaMaker> MediaMaker::makeDefault() {
  return std::make_shared<GraphicsMediaMaker>();
}

}  // namespace devserver
