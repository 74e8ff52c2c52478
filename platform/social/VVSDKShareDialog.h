#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

class VVSDKShareDialog;

// A link to post, with a line of text.
class VVSDKShareLinkContent {
 public:
  const std::optional<URL>& contentURL() const { return contentURL_; }
  void setContentURL(std::optional<URL> url) { contentURL_ = std::move(url); }
  const std::string& contentDescription() const { return contentDescription_; }
  void setContentDescription(std::string text) { contentDescription_ = std::move(text); }

 private:
  std::optional<URL> contentURL_;
  std::string contentDescription_;
};

// Hears how a share dialog ended: exactly one of the three, once.
class VVSDKSharingDelegate {
 public:
  virtual ~VVSDKSharingDelegate() = default;
  virtual void sharerDidCompleteWithResults(VVSDKShareDialog& dialog, const ValueMap& results) {}
  virtual void sharerDidFailWithError(VVSDKShareDialog& dialog, const Error& error) {}
  virtual void sharerDidCancel(VVSDKShareDialog& dialog) {}
};

// The social network's share dialog. Showing it checks the content (a web link is needed; else
// the delegate hears a failure at once and nothing is shown); a shown dialog waits for the
// user, whose post() or cancel() ends it and tells the delegate. Main thread only.
class VVSDKShareDialog : public std::enable_shared_from_this<VVSDKShareDialog> {
 public:
  static constexpr const char* kErrorDomain = "viz.vavezazi.sdk.share";
  static constexpr std::int64_t kInvalidContentError = 2;

  // Answers the dialog, shown or not (see isShown()).
  static std::shared_ptr<VVSDKShareDialog> showFromViewController(
      ui::ViewController* fromViewController, VVSDKShareLinkContent content,
      std::weak_ptr<VVSDKSharingDelegate> delegate);
  // Dialogs shown and not yet ended, oldest first.
  static std::vector<std::shared_ptr<VVSDKShareDialog>> visibleDialogs();

  const VVSDKShareLinkContent& shareContent() const { return content_; }
  bool isShown() const;

  // The user posts the link ({"postId": ...} reaches the delegate) or closes the dialog.
  // Answer false when the dialog is not shown.
  bool post();
  bool cancel();

 private:
  bool end();

  VVSDKShareLinkContent content_;
  std::weak_ptr<VVSDKSharingDelegate> delegate_;
};

}  // namespace platform
