/*
 * Builds read-only media sources from a path or from bytes, the two kinds that InputFile::open
 * reads.
 */
#include "platform/media/MediaSource.h"

namespace platform::media {

std::shared_ptr<const MediaSource> MediaSource::file(std::string path) {
  auto source = std::shared_ptr<MediaSource>(new MediaSource());
  source->path_ = std::move(path);
  return source;
}

std::shared_ptr<const MediaSource> MediaSource::memory(Data data) {
  auto source = std::shared_ptr<MediaSource>(new MediaSource());
  // Moved into a shared block, so holders of the pointer need no copy.
  source->data_ = std::make_shared<const Data>(std::move(data));
  return source;
}

std::string MediaSource::displayName() const { return isFile() ? path_ : "<memory>"; }

}  // namespace platform::media
