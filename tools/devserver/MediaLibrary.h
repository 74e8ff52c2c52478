#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "tools/devserver/CatalogueRecords.h"
#include "tools/devserver/media/MediaMaker.h"

namespace devserver {

// The media files under DATA/media. A file that is not there yet is made through the
// MediaMaker on first request and kept. Relative names come from the routes, which accept
// only names of their own fixed patterns. Thread-safe.
class MediaLibrary {
 public:
  MediaLibrary(std::string root, std::shared_ptr<MediaMaker> maker);

  using Make = std::function<platform::OptionalError(MediaMaker&, const std::string& path)>;
  // The full path of `relative`, made with `make` when missing. `made` is set when this call
  // made it.
  platform::Result<std::string> file(const std::string& relative, const Make& make,
                                     bool* made = nullptr);
  // Stores bytes under `relative`, replacing what was there.
  platform::OptionalError store(const std::string& relative, const std::string& bytes);
  std::string pathOf(const std::string& relative) const { return root_ + "/" + relative; }

  // Why an uploaded ringtone cannot be stored (a negative length or position, a file that holds
  // no audio), or nullopt when it can. `file` is the uploaded bytes, null when none were sent.
  static std::optional<std::string> uploadProblem(const UploadedRingtone& upload,
                                                  const std::string* file);

 private:
  std::string root_;
  std::shared_ptr<MediaMaker> maker_;
  // Guards the files under root_ while one is checked, made or replaced, so that two requests for
  // a missing file make it once.
  std::mutex mutex_;
};

}  // namespace devserver
