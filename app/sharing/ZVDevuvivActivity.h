#pragma once

#include <optional>
#include <string>

#include "app/sharing/ZVActivity.h"

// Opens the short-message service's web intent with the text and the link. The run ends with
// whether the intent could be opened.
class ZVDevuvivActivity : public ZVActivity {
 public:
  static constexpr const char* kActivityType = "UIActivityTypeZVDevuviv";
  static constexpr const char* kWebHost = "devuviv.viz";

  std::string activityType() const override { return kActivityType; }
  std::string activityTitle() const override { return "Devuviv"; }
  std::string activityImageName() const override { return "activity_icon_tw"; }
  void performActivity() override;

  // "https://<web host>/intent/tweet?text=<text> <link>", the text parameter escaped as a query
  // value (so "&", "#" or "+" in the text stay part of it); nullopt without text or link.
  std::optional<platform::URL> intentURL() const;
};
