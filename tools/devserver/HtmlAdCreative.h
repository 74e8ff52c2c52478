#pragma once

#include <string>

namespace devserver {

// The HTML ads the ad endpoint serves, as an ad server's creatives are: a picture (one of the
// server's covers), the whole page a link that opens the landing page through
// "vvad://open_link?link=...&native_click_report_url=...", and on interstitials a close button
// linking "vvad://close". The page's script defines `vavezaziAd`: `activate(requestId)` (the
// ad's activation command calls it) and `sendImpression()` each report to
// "<origin>/ads/script/<event>" with an image beacon whose query holds "request_id", "kind" and
// "analog", the text `AdControl.getAnalogInfo()` answered ("" when the page has no AdControl).
struct HtmlAdCreative {
  // "banner" or "interstitial".
  std::string kind;
  // The server's "http://127.0.0.1:PORT".
  std::string origin;
  // Any text: it reaches the page only as an escaped script string.
  std::string requestId;

  std::string markup() const;
  // The script the SDK runs once the page is ready: "vavezaziAd.activate(\"<requestId>\");".
  std::string activationCommand() const;

  // The page the ads link to.
  static std::string landingPage();
  // `text` as a double-quoted script string that cannot end the script element it stands in.
  static std::string scriptString(const std::string& text);
};

}  // namespace devserver
