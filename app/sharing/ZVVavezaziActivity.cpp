/*
 * Shares the link through the network's own dialog, with the activity as the dialog's delegate.
 * performActivity only opens the dialog; the run ends later, in whichever of the three delegate
 * calls arrives, and only completion counts as done. The query parser is static and independent of
 * that flow.
 */
#include "app/sharing/ZVVavezaziActivity.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"

void ZVVavezaziActivity::performActivity() {
  platform::VVSDKShareLinkContent content;
  content.setContentURL(sharingURL());
  content.setContentDescription(sharingText().value_or(""));
  auto self = std::dynamic_pointer_cast<ZVVavezaziActivity>(shared_from_this());
  platform::VVSDKShareDialog::showFromViewController(nullptr, std::move(content), self);
}

void ZVVavezaziActivity::sharerDidCompleteWithResults(platform::VVSDKShareDialog&,
                                                      const platform::ValueMap&) {
  activityDidFinish(true);
}

void ZVVavezaziActivity::sharerDidFailWithError(platform::VVSDKShareDialog&,
                                                const platform::Error& error) {
  platform::Log::warning("Vavezazi share failed: " + error.localizedDescription());
  activityDidFinish(false);
}

void ZVVavezaziActivity::sharerDidCancel(platform::VVSDKShareDialog&) { activityDidFinish(false); }

std::map<std::string, std::string> ZVVavezaziActivity::parseURLParams(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // The rest is cut off before the empty-part check, so "continue" always moves forward and the
    // loop ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key(part.substr(0, eq));
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    // A later duplicate overwrites the earlier value, and text that cannot be decoded is kept raw:
    // "a=1&a=2" gives a = "2", and "bad=%zz" keeps "%zz".
    params[key] = platform::PercentEncoding::decode(raw).value_or(std::string(raw));
  }
  return params;
}
