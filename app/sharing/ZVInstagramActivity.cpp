/*
 * Gets a video to the photo app by one of two roads that share the isPerformed_ result. Performing
 * the activity asks for library access, saves the video, and opens the app on the saved asset from
 * the save's callback. The document road only prepares a controller; the caller presents its menu,
 * and the delegate calls record the pick and finish the run. The caption on the first road comes
 * from the items given to prepareWithActivityItems, so that call has to come before
 * performActivity.
 */
#include "app/sharing/ZVInstagramActivity.h"

#include "app/api/ZVError.h"
#include "app/model/FileUtilities.h"
#include "platform/app/Application.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/PhotoLibrary.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

std::string ZVInstagramActivity::activityImageName() const {
  std::string name = "ZVInstagramActivity";
  return platform::DeviceFacts::shared().systemVersionAtLeast("8") ? "color_" + name : name;
}

bool ZVInstagramActivity::isInstagramInstalled() {
  return platform::Application::sharedApplication()->canOpenURL(
      *platform::URL::fromString(kAppURL));
}

bool ZVInstagramActivity::canPerformWithActivityItems(
    const std::vector<platform::ui::ActivityItem>&) const {
  if (!isInstagramInstalled() || !videoURL_ || !videoURL_->isFileURL()) return false;
  // The lookup itself can fail; that counts as no file, just like a negative answer.
  auto found = platform::FileIO::isFile(videoURL_->path());
  return found && *found;
}

void ZVInstagramActivity::prepareWithActivityItems(
    const std::vector<platform::ui::ActivityItem>& items) {
  activityItems_ = items;
}

void ZVInstagramActivity::performActivity() { writeWideoToPhotoAlbum(); }

std::string ZVInstagramActivity::firstStringOrEmptyStringFromArray(
    const std::vector<platform::ui::ActivityItem>& items) {
  for (const auto& item : items) {
    if (const auto* text = std::get_if<std::string>(&item)) return *text;
  }
  return {};
}

std::shared_ptr<platform::ui::DocumentInteractionController>
ZVInstagramActivity::documentInteractionControllerForInstagramWithFileURL(
    const platform::URL& fileURL, const std::optional<std::string>& caption) {
  auto controller =
      platform::ui::DocumentInteractionController::interactionControllerWithURL(fileURL);
  controller->setUTI(kExclusiveUTI);
  // shared_from_this needs the activity to be owned by a shared_ptr already, so one created on the
  // stack cannot be used here.
  controller->setDelegate(std::dynamic_pointer_cast<ZVInstagramActivity>(shared_from_this()));
  controller->setAnnotation(platform::Value::map({{kCaptionKey, caption.value_or("")}}));
  return controller;
}

platform::ui::ImagePtr ZVInstagramActivity::nilOrFirstImageFromArray(
    const std::vector<platform::ui::ActivityItem>& items) {
  for (const auto& item : items) {
    if (const auto* image = std::get_if<platform::ui::ImagePtr>(&item); image && *image)
      return *image;
  }
  return nullptr;
}

platform::ui::ViewPtr ZVInstagramActivity::currentView() {
  auto window = platform::ui::Screen::main().keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  return root ? root->view() : nullptr;
}

void ZVInstagramActivity::willBeginSendingToApplication(
    platform::ui::DocumentInteractionController&, const std::string& application) {
  // Any other application leaves the mark as it was, so handing the file to a different viewer
  // ends a new activity's run as not completed.
  if (application == kApplicationIdentifier) isPerformed_ = true;
}

void ZVInstagramActivity::didDismissOpenInMenu(platform::ui::DocumentInteractionController&) {
  activityDidFinish(isPerformed_);
}

void ZVInstagramActivity::writeWideoToPhotoAlbum() {
  // The callback holds this reference so that the activity survives until the save has answered,
  // even if the sheet has let it go.
  auto self = std::static_pointer_cast<ZVInstagramActivity>(shared_from_this());
  auto saved = [self](const std::optional<platform::URL>& asset,
                      const platform::OptionalError& error) {
    // The missing asset decides failure, not the error, which may be absent too and is then logged
    // as "(null)".
    if (!asset) {
      platform::Log::error("CameraViewController: Error on saving movie : " +
                           (error ? error->toString() : std::string("(null)")) +
                           " {imagePickerController}");
      self->activityDidFinish(false);
      return;
    }
    platform::Log::info("URL: " + asset->absoluteString());
    std::string caption = firstStringOrEmptyStringFromArray(self->activityItems_);
    // Both values are escaped separately, so a "&" or "#" in the caption cannot end its parameter
    // early.
    auto url = platform::URL::fromString(
        "instagram://library?AssetPath=" + urlencodedString(asset->absoluteString()) +
        "&InstagramCaption=" + urlencodedString(caption));
    self->isPerformed_ = url && platform::Application::sharedApplication()->openURL(*url);
    self->activityDidFinish(self->isPerformed_);
  };
  // The sheet does not offer the activity without a video, but a direct performActivity can get
  // here; going through the same callback still logs and finishes the run.
  if (!videoURL_) {
    saved(std::nullopt, ZVError::defaultError());
    return;
  }
  std::string path = videoURL_->path();
  // The path is copied, so a later setVideoURL does not change which file is saved.
  platform::PhotoLibrary::requestAuthorization([path, saved](platform::PhotoLibrary::Status) {
    // The save itself refuses when access was not granted.
    platform::PhotoLibrary().saveVideoAtPath(path, platform::PhotoLibrary::kSavedPhotosAlbum,
                                             saved);
  });
}
