/*
 * Builds the HTML and script text of the development ads from three strings: kind, origin and
 * request id. The page carries its style and script inline, and the script is a function called at
 * once with the page's settings. The activation command is separate text that calls into the
 * object this script defines, so it works only in a page made by markup().
 */
#include "tools/devserver/HtmlAdCreative.h"

#include <httplib.h>

#include "platform/foundation/JSON.h"

namespace devserver {

namespace {

// The class names here must match those markup() writes; the interstitial rules hang on the class
// of the body.
constexpr const char* kStyle = R"css(
html,body{margin:0;height:100%;overflow:hidden;background:#20264a;color:#fff;font:bold 15px sans-serif}
a{color:inherit;text-decoration:none}
.ad{display:flex;align-items:center;gap:10px;height:100%;box-sizing:border-box;padding:4px 10px}
.ad img{height:100%;aspect-ratio:1;border-radius:6px}
.title{flex:1}
.action{background:#f2a900;color:#20264a;border-radius:14px;padding:5px 12px}
.interstitial .ad{flex-direction:column;justify-content:center;gap:24px;padding:48px 24px}
.interstitial .ad img{height:auto;width:70%;max-width:320px}
.interstitial .title{flex:none;font-size:24px}
.close{position:absolute;top:12px;right:12px;padding:8px 14px;border-radius:16px;background:#4a5078}
)css";

// Reports go out as image beacons, which need no permission from the server's origin; the
// beacons are kept so that none is dropped before its request has gone. The page's settings
// follow as the function's argument.
constexpr const char* kBridge = R"js(
var vavezaziAd = (function (page) {
  var beacons = [];
  function report(event, requestId) {
    var analog = "";
    try { analog = String(AdControl.getAnalogInfo()); } catch (e) {}
    var beacon = new Image();
    beacon.src = page.endpoint + event + "?request_id=" + encodeURIComponent(requestId) +
        "&kind=" + encodeURIComponent(page.kind) + "&analog=" + encodeURIComponent(analog);
    beacons.push(beacon);
  }
  return {
    activate: function (requestId) { report("activate", requestId || page.requestId); },
    sendImpression: function () { report("impression", page.requestId); }
  };
}))js";

// Keeps a nested address whole as one query value, so that its own separators are not read as part
// of the outer link.
std::string encoded(const std::string& text) { return httplib::detail::encode_query_param(text); }

}  // namespace

std::string HtmlAdCreative::scriptString(const std::string& text) {
  std::string quoted = platform::JSON::serialize(platform::Value(text));
  std::string safe;
  for (char c : quoted) {
    if (c == '<')
      safe += "\\u003c";
    else if (c == '>')
      safe += "\\u003e";
    else if (c == '&')
      safe += "\\u0026";
    else
      safe += c;
  }
  return safe;
}

std::string HtmlAdCreative::markup() const {
  // Any other kind gets the banner layout, while the script still reports `kind` as it was given.
  const bool interstitial = kind == "interstitial";
  const std::string picture =
      origin + (interstitial ? "/media/covers/collection-1.png" : "/media/covers/ringtone-1.png");
  // The separator is written as an entity because the link lands in an href attribute; the browser
  // turns it back into a plain ampersand.
  const std::string open = "vvad://open_link?link=" + encoded(origin + "/ads/landing") +
                           "&amp;native_click_report_url=" + encoded(origin + "/ads/report/click");
  // kBridge ends with the closing parenthesis of its function expression, so the parenthesis that
  // follows it here makes the call. The settings pass through scriptString because they stand
  // inside the script element.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<style>" +
         std::string(kStyle) + "</style>\n<script>" + kBridge +
         "({endpoint: " + scriptString(origin + "/ads/script/") + ", kind: " + scriptString(kind) +
         ", requestId: " + scriptString(requestId) + "});\n</script></head>\n" + "<body class=\"" +
         (interstitial ? "interstitial" : "banner") + "\"><a class=\"ad\" href=\"" + open +
         "\"><img src=\"" + picture + "\" alt=\"\"><span class=\"title\">Zorvik development " +
         (interstitial ? "interstitial" : "banner") +
         "</span><span class=\"action\">Open</span></a>" +
         (interstitial ? "<a class=\"close\" href=\"vvad://close\">Close</a>" : "") +
         "</body></html>\n";
}

std::string HtmlAdCreative::activationCommand() const {
  // The id passed here takes precedence in the script; an empty one falls back to the id built
  // into the page.
  return "vavezaziAd.activate(" + scriptString(requestId) + ");";
}

std::string HtmlAdCreative::landingPage() {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>Zorvik development ad</title></head>"
         "<body style=\"font:17px sans-serif;margin:24px\"><h1>Zorvik development ad</h1>"
         "<p>The landing page of the development server's ads.</p></body></html>\n";
}

}  // namespace devserver
