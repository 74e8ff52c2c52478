#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/Activity.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

// Activity types the system offers.
inline constexpr const char* kActivityTypeMessage = "UIActivityTypeMessage";
inline constexpr const char* kActivityTypeMail = "UIActivityTypeMail";
inline constexpr const char* kActivityTypeCopyToPasteboard = "UIActivityTypeCopyToPasteboard";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "UIActivityTypeSaveToCameraRoll";
inline constexpr const char* kActivityTypeAddToReadingList = "UIActivityTypeAddToReadingList";
inline constexpr const char* kActivityTypeAirDrop = "UIActivityTypeAirDrop";

// The system's activities, in the order the sheet shows them.
inline const std::vector<std::string>& systemActivityTypes() {
  static const std::vector<std::string> types = {
      kActivityTypeMessage,          kActivityTypeMail,
      kActivityTypeCopyToPasteboard, kActivityTypeSaveToCameraRoll,
      kActivityTypeAddToReadingList, kActivityTypeAirDrop};
  return types;
}

// The title the sheet shows under a system activity ("Copy" for the pasteboard, ...).
std::string systemActivityTitle(const std::string& activityType);

// The share sheet: items, the app's own activities, the system activities to leave out, and a
// completion that hears the chosen activity (none when cancelled) and whether it completed.
// choose() and cancel() stand for the user's choice; the sheet dismisses itself first. An app
// activity is prepared and performed, and the completion waits for its activityDidFinish().
//
// Its view dims the screen below and shows, above a Cancel button at the bottom, a panel with
// the offered share activities in a row (picture and title each) over the action activities; an
// app activity's picture is its image from the bundle, or a tile with its initial when the
// bundle has none. A tap on an activity chooses it; a tap on Cancel or on the dimmed part
// cancels.
class ActivityViewController : public ViewController {
 public:
  using Completion = std::function<void(std::optional<std::string> activityType, bool completed,
                                        OptionalError error)>;

  explicit ActivityViewController(std::vector<ActivityItem> items,
                                  std::vector<ActivityPtr> applicationActivities = {})
      : items_(std::move(items)), applicationActivities_(std::move(applicationActivities)) {}

  const std::vector<ActivityItem>& activityItems() const { return items_; }
  const std::vector<ActivityPtr>& applicationActivities() const { return applicationActivities_; }
  // What the sheet offers: the app activities that can perform with the items, then the system
  // activities that are not excluded.
  std::vector<std::string> offeredActivityTypes() const;
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
  void setCompletionWithItemsHandler(Completion c) { completion_ = std::move(c); }
  bool isExcluded(const std::string& activityType) const;

  // Answers false for an excluded activity or an app activity that cannot perform (nothing
  // happens then).
  bool choose(const std::string& activityType, bool completed = true, OptionalError error = {});
  void cancel();

  // Where the sheet shows an offered activity (in the view's coordinates); empty when it does
  // not show it.
  Rect frameOfActivity(const std::string& activityType);
  void loadView() override;

 private:
  std::vector<ActivityItem> items_;
  ActivityPtr applicationActivity(const std::string& activityType) const;

  std::vector<ActivityPtr> applicationActivities_;
  std::vector<std::string> excluded_;
  Completion completion_;
};

}  // namespace platform::ui
