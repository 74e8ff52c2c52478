#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/sharing/ZVActivity.h"
#include "platform/social/VVSDKShareDialog.h"

// Posts the link with its text through the social network's share dialog. The run ends with the
// dialog: completed when the user posted, not completed when they closed it or the dialog could
// not take the link.
class ZVVavezaziActivity : public ZVActivity, public platform::VVSDKSharingDelegate {
 public:
  static constexpr const char* kActivityType = "UIActivityTypeZVVavezazi";

  std::string activityType() const override { return kActivityType; }
  std::string activityTitle() const override { return "Vavezazi"; }
  std::string activityImageName() const override { return "activity_icon_fb"; }
  void performActivity() override;

  // "a=1&b=x%20y" -> {a: "1", b: "x y"}: a later pair replaces an earlier one with the same key;
  // a part without "=" is a key with an empty value; a value that does not decode stays as sent.
  static std::map<std::string, std::string> parseURLParams(std::string_view query);

  void sharerDidCompleteWithResults(platform::VVSDKShareDialog& dialog,
                                    const platform::ValueMap& results) override;
  void sharerDidFailWithError(platform::VVSDKShareDialog& dialog,
                              const platform::Error& error) override;
  void sharerDidCancel(platform::VVSDKShareDialog& dialog) override;
};
