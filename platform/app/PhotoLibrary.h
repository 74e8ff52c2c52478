#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace platform {

// The user's decision on the app's access to the photo library, numbered as the platform does.
enum class PhotoLibraryAuthorizationStatus {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3
};

// The photo library of this host: albums are folders under the app home ("Photos/<album>"), the
// pictures in them files, and the access decision a file beside them ("Photos/authorization").
// Asking for access while no decision is stored runs the prompt (the user's answer; the default
// grants) and keeps a definite answer. Thread-safe.
class PhotoLibrary {
 public:
  // The album of the pictures and videos the device takes and saves.
  static constexpr const char* kSavedPhotosAlbum = "Camera Roll";

  using Status = PhotoLibraryAuthorizationStatus;
  using Prompt = std::function<Status()>;
  // (the saved picture's URL, nullopt on failure; the error).
  using SaveCompletion = std::function<void(const std::optional<URL>&, const OptionalError&)>;

  static std::string folder();
  static Status authorizationStatus();
  // Stores the decision (as the user does in the system's settings).
  static OptionalError setAuthorizationStatus(Status status);
  // The dialog that asks the user; null restores the default one, which grants access.
  static void setPrompt(Prompt prompt);
  // The stored decision, else the prompt's answer; the handler runs on a global queue.
  static void requestAuthorization(std::function<void(Status)> handler);

  // Saves a picture (PNG or JPEG bytes) into the album, made when missing. Refused without
  // access or for an album name that cannot be a folder name. The completion runs on the main
  // queue.
  void saveImageData(const Data& image, const std::string& album, SaveCompletion completion);
  // Copies a video file (.mp4, .m4v or .mov) into the album as "VID_<n>.<extension>", with the
  // same refusals and completion.
  void saveVideoAtPath(const std::string& path, const std::string& album,
                       SaveCompletion completion);
  // The files of the album, in name order (empty when it does not exist).
  static std::vector<std::string> picturesInAlbum(const std::string& album);
};

}  // namespace platform
