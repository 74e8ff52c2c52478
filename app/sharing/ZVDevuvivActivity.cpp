/*
 * Builds the web intent's address from the text and link held by the base class, and ends the run
 * as soon as the application has answered whether it opened.
 */
#include "app/sharing/ZVDevuvivActivity.h"

#include "platform/app/Application.h"
#include "platform/foundation/PercentEncoding.h"

std::optional<platform::URL> ZVDevuvivActivity::intentURL() const {
  if (!sharingText() || !sharingURL()) return std::nullopt;
  // "&", "=" and "+" are legal in a query, so the standard set alone would leave them unescaped
  // and a "&" would cut the text short.
  static const auto allowed = platform::URLCharacterSet::URLQueryAllowed().removing("&=+#");
  std::string text = *sharingText() + " " + sharingURL()->absoluteString();
  return platform::URL::fromString(std::string("https://") + kWebHost + "/intent/tweet?text=" +
                                   platform::PercentEncoding::encode(text, allowed));
}

void ZVDevuvivActivity::performActivity() {
  auto url = intentURL();
  // Without a URL nothing is opened and the run ends as not completed.
  activityDidFinish(url && platform::Application::sharedApplication()->openURL(*url));
}
