/*
 * Supplies the default media maker, creating a new PlatformMediaMaker on each call.
 */
#include "tools/devserver/media/MediaMaker.h"

#include "tools/devserver/media/PlatformMediaMaker.h"

namespace devserver {

std::shared_ptr<MediaMaker> MediaMaker::makeDefault() {
  return std::make_shared<PlatformMediaMaker>();
}

}  // namespace devserver
