/*
 * Keeps the dialogs now on show in one process-wide list and tells each one's delegate how it
 * ended. showFromViewController adds a dialog only if its content has a web link; post() and
 * cancel() take it out through end() and notify only if that succeeds, so a second call does
 * nothing. The list has no lock and shares ownership of its dialogs, while delegates are held
 * weakly and skipped once gone.
 */
#include "platform/social/VVSDKShareDialog.h"

#include <algorithm>

#include "platform/foundation/UUID.h"

namespace platform {
namespace {

std::vector<std::shared_ptr<VVSDKShareDialog>>& shown() {
  static std::vector<std::shared_ptr<VVSDKShareDialog>> dialogs;
  return dialogs;
}

bool isWebLink(const std::optional<URL>& url) {
  auto scheme = url ? url->scheme() : std::nullopt;
  return scheme == "http" || scheme == "https";
}

}  // namespace

std::shared_ptr<VVSDKShareDialog> VVSDKShareDialog::showFromViewController(
    ui::ViewController*, VVSDKShareLinkContent content,
    std::weak_ptr<VVSDKSharingDelegate> delegate) {
  auto dialog = std::make_shared<VVSDKShareDialog>();
  dialog->content_ = std::move(content);
  dialog->delegate_ = std::move(delegate);
  if (!isWebLink(dialog->content_.contentURL())) {
    if (auto d = dialog->delegate_.lock()) {
      d->sharerDidFailWithError(*dialog, Error::withDescription(kErrorDomain, kInvalidContentError,
                                                                "The link to share is not valid."));
    }
    return dialog;
  }
  shown().push_back(dialog);
  return dialog;
}

std::vector<std::shared_ptr<VVSDKShareDialog>> VVSDKShareDialog::visibleDialogs() {
  return shown();
}

bool VVSDKShareDialog::isShown() const {
  const auto& dialogs = shown();
  return std::any_of(dialogs.begin(), dialogs.end(),
                     [&](const auto& d) { return d.get() == this; });
}

bool VVSDKShareDialog::end() {
  auto& dialogs = shown();
  auto it =
      std::find_if(dialogs.begin(), dialogs.end(), [&](const auto& d) { return d.get() == this; });
  if (it == dialogs.end()) return false;
  dialogs.erase(it);
  return true;
}

bool VVSDKShareDialog::post() {
  // The list may hold the last reference, which end() erases; without this copy the dialog could
  // be destroyed before delegate_ is read.
  auto keep = shared_from_this();
  if (!end()) return false;
  // Told after the removal, so a delegate that calls isShown() or post() from here gets false.
  if (auto d = delegate_.lock()) {
    d->sharerDidCompleteWithResults(*this, ValueMap{{"postId", UUID().UUIDString()}});
  }
  return true;
}

bool VVSDKShareDialog::cancel() {
  auto keep = shared_from_this();
  if (!end()) return false;
  if (auto d = delegate_.lock()) d->sharerDidCancel(*this);
  return true;
}

}  // namespace platform
