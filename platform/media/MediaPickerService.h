#pragma once

#include <functional>
#include <memory>

#include "platform/media/MediaLibrary.h"

namespace platform::media {

// Shows media pickers. There is no screen: a presented picker goes to the chooser its caller
// installed (the command line or a test), which picks or cancels on it, at once or later. Without
// a chooser the picker waits as presented() until someone picks or cancels; nothing is ever picked
// on the user's behalf. One picker is shown at a time: presenting another replaces it. Main thread
// only.
class MediaPickerService {
 public:
  using Chooser = std::function<void(const std::shared_ptr<MediaPicker>& picker)>;

  static MediaPickerService& shared();

  // nullptr removes the chooser.
  void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
  bool hasChooser() const { return static_cast<bool>(chooser_); }

  // A picker over the library folder (MediaLibrary::defaultFolder()).
  static std::shared_ptr<MediaPicker> makePicker();
  // Shows the picker and hands it to the chooser, if any.
  void present(std::shared_ptr<MediaPicker> picker);
  // The picker on show, or null.
  const std::shared_ptr<MediaPicker>& presented() const { return presented_; }
  // Takes the picker off the screen (its delegate has heard the outcome or gives up on it).
  void dismiss() { presented_.reset(); }

 private:
  Chooser chooser_;
  std::shared_ptr<MediaPicker> presented_;
};

}  // namespace platform::media
