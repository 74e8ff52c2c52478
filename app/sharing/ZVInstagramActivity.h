#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Activity.h"
#include "platform/ui/DocumentInteractionController.h"
#include "platform/ui/View.h"

// Imports a local video into the photo-sharing app: the video is saved into the photo library's
// saved-photos album (asking for access when the user has not decided yet), then the app is
// opened on the new asset with the share text as caption. The run ends, on the main queue, with
// whether the app could be opened, or not completed when the video could not be saved.
//
// It can also hand a file to the app through a document-interaction controller: the run is done
// (completed when the app took the file) once the open-in menu goes away.
class ZVInstagramActivity : public platform::ui::Activity,
                            public platform::ui::DocumentInteractionControllerDelegate {
 public:
  static constexpr const char* kActivityType = "viz.vesk.Zorvik.InstagramActivity";
  static constexpr const char* kAppURL = "instagram://app";
  // The document type only the photo-sharing app opens, the app's bundle identifier and the
  // annotation key of the caption.
  static constexpr const char* kExclusiveUTI = "viz.instagram.exclusivegram";
  static constexpr const char* kApplicationIdentifier = "viz.burbn.instagram";
  static constexpr const char* kCaptionKey = "InstagramCaption";

  const std::optional<platform::URL>& videoURL() const { return videoURL_; }
  void setVideoURL(std::optional<platform::URL> url) { videoURL_ = std::move(url); }
  const std::vector<platform::ui::ActivityItem>& activityItems() const { return activityItems_; }
  bool isPerformed() const { return isPerformed_; }

  platform::ui::ActivityCategory activityCategory() const override {
    return platform::ui::ActivityCategory::Share;
  }
  std::string activityType() const override { return kActivityType; }
  std::string activityTitle() const override { return "Instagram"; }
  // "color_ZVInstagramActivity" (the class name alone before system version 8).
  std::string activityImageName() const override;
  // The photo-sharing app is installed and the video is an existing local file.
  bool canPerformWithActivityItems(
      const std::vector<platform::ui::ActivityItem>& items) const override;
  void prepareWithActivityItems(const std::vector<platform::ui::ActivityItem>& items) override;
  void performActivity() override;

  static bool isInstagramInstalled();
  static std::string firstStringOrEmptyStringFromArray(
      const std::vector<platform::ui::ActivityItem>& items);

  // A controller for the file, typed for the photo-sharing app only, with the caption ("" when
  // none) in its annotation and this activity as its delegate.
  std::shared_ptr<platform::ui::DocumentInteractionController>
  documentInteractionControllerForInstagramWithFileURL(const platform::URL& fileURL,
                                                       const std::optional<std::string>& caption);
  // The first picture among the items, or null.
  static platform::ui::ImagePtr nilOrFirstImageFromArray(
      const std::vector<platform::ui::ActivityItem>& items);
  // The view of the key window's root controller (where the open-in menu is shown from).
  static platform::ui::ViewPtr currentView();

  void willBeginSendingToApplication(platform::ui::DocumentInteractionController&,
                                     const std::string& application) override;
  void didDismissOpenInMenu(platform::ui::DocumentInteractionController&) override;

 private:
  void writeWideoToPhotoAlbum();

  bool isPerformed_ = false;
  std::optional<platform::URL> videoURL_;
  std::vector<platform::ui::ActivityItem> activityItems_;
};
