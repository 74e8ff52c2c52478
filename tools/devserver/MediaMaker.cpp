#include "tools/devserver/MediaMaker.h"

#include "tools/devserver/StubMediaMaker.h"

namespace devserver {

std::shared_ptr<MediaMaker> MediaMaker::makeDefault() { return std::make_shared<StubMediaMaker>(); }

}  // namespace devserver
