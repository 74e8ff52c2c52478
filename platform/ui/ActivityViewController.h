#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

// Activity types the system offers.
inline constexpr const char* kActivityTypeMessage = "UIActivityTypeMessage";
inline constexpr const char* kActivityTypeMail = "UIActivityTypeMail";
inline constexpr const char* kActivityTypeCopyToPasteboard = "UIActivityTypeCopyToPasteboard";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "UIActivityTypeSaveToCameraRoll";
inline constexpr const char* kActivityTypeAddToReadingList = "UIActivityTypeAddToReadingList";
inline constexpr const char* kActivityTypeAirDrop = "UIActivityTypeAirDrop";

// What can be shared: text, a URL (as text, kept apart from plain text) or an image.
struct ActivityURL {
  std::string url;
};
using ActivityItem = std::variant<std::string, ActivityURL, ImagePtr>;

// The share sheet: items, the activities to leave out, and a completion that hears the chosen
// activity (none when cancelled) and whether it completed. choose() and cancel() stand for the
// user's choice; the sheet dismisses itself first.
class ActivityViewController : public ViewController {
 public:
  using Completion = std::function<void(std::optional<std::string> activityType, bool completed,
                                        OptionalError error)>;

  explicit ActivityViewController(std::vector<ActivityItem> items,
                                  std::vector<std::string> applicationActivities = {})
      : items_(std::move(items)), applicationActivities_(std::move(applicationActivities)) {}

  const std::vector<ActivityItem>& activityItems() const { return items_; }
  const std::vector<std::string>& applicationActivities() const { return applicationActivities_; }
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
  void setCompletionWithItemsHandler(Completion c) { completion_ = std::move(c); }
  bool isExcluded(const std::string& activityType) const;

  // Answers false for an excluded activity (nothing happens then).
  bool choose(const std::string& activityType, bool completed = true, OptionalError error = {});
  void cancel();

 private:
  std::vector<ActivityItem> items_;
  std::vector<std::string> applicationActivities_;
  std::vector<std::string> excluded_;
  Completion completion_;
};

}  // namespace platform::ui
