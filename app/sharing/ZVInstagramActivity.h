#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Activity.h"

// Imports a local video into the photo-sharing app: the video is saved into the photo library's
// saved-photos album (asking for access when the user has not decided yet), then the app is
// opened on the new asset with the share text as caption. The run ends, on the main queue, with
// whether the app could be opened, or not completed when the video could not be saved.
class ZVInstagramActivity : public platform::ui::Activity {
 public:
  static constexpr const char* kActivityType = "viz.vesk.Zorvik.InstagramActivity";
  static constexpr const char* kAppURL = "instagram://app";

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

 private:
  void writeWideoToPhotoAlbum();

  bool isPerformed_ = false;
  std::optional<platform::URL> videoURL_;
  std::vector<platform::ui::ActivityItem> activityItems_;
};
