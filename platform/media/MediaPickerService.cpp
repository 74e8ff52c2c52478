#include "platform/media/MediaPickerService.h"

namespace platform::media {

MediaPickerService& MediaPickerService::shared() {
  static MediaPickerService service;
  return service;
}

std::shared_ptr<MediaPicker> MediaPickerService::makePicker() {
  return std::make_shared<MediaPicker>(MediaLibrary::defaultLibrary());
}

void MediaPickerService::present(std::shared_ptr<MediaPicker> picker) {
  presented_ = std::move(picker);
  // The chooser may pick at once, and the delegate may then dismiss: hold the picker meanwhile.
  if (auto shown = presented_; shown && chooser_) chooser_(shown);
}

}  // namespace platform::media
