#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Data.h"

namespace platform::media {

// Where media bytes come from: a file on disk or bytes in memory. Immutable and shared between
// assets, compositions and readers; every reader opens its own cursor on it.
class MediaSource {
 public:
  static std::shared_ptr<const MediaSource> file(std::string path);
  static std::shared_ptr<const MediaSource> memory(Data data);

  bool isFile() const { return data_ == nullptr; }
  const std::string& path() const { return path_; }
  // The bytes of an in-memory source (null for files).
  const std::shared_ptr<const Data>& data() const { return data_; }
  // The path, or "<memory>" for in-memory bytes, for messages.
  std::string displayName() const;

 private:
  MediaSource() = default;
  std::string path_;
  std::shared_ptr<const Data> data_;
};

}  // namespace platform::media
