/*
 * Makes PlatformMediaMaker the default; each makeDefault call builds a new one.
 */
#include "tools/devserver/MediaMaker.h"

#include "tools/devserver/PlatformMediaMaker.h"

namespace devserver {

std::shared_ptr<MediaMaker> MediaMaker::makeDefault() {
  return std::make_shared<PlatformMediaMaker>();
}

}  // namespace devserver
