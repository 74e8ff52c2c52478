#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/ui/Activity.h"

// The base of the app's own link-sharing activities: a text and a URL the presenter sets before
// the sheet opens. It can perform only when both are set.
class ZVActivity : public platform::ui::Activity {
 public:
  const std::optional<std::string>& sharingText() const { return sharingText_; }
  void setSharingText(std::optional<std::string> text) { sharingText_ = std::move(text); }
  const std::optional<platform::URL>& sharingURL() const { return sharingURL_; }
  void setSharingURL(std::optional<platform::URL> url) { sharingURL_ = std::move(url); }

  platform::ui::ActivityCategory activityCategory() const override {
    return platform::ui::ActivityCategory::Share;
  }
  bool canPerformWithActivityItems(
      const std::vector<platform::ui::ActivityItem>& items) const override {
    return sharingText_.has_value() && sharingURL_.has_value();
  }

 private:
  std::optional<std::string> sharingText_;
  std::optional<platform::URL> sharingURL_;
};
