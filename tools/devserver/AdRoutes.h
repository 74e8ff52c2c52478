#pragma once

#include <cstddef>

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The ad delivery endpoint: POST "/network_ads_common/" with the ad request's form parameters
// answers a canned placement. "TEMPLATE_ID" 4 gets an HTML banner, 101 to 103 an HTML
// interstitial (both HtmlAdCreative pages, request id "dev-<PLACEMENT_ID>"); a native request
// (size -1 x -1: "WIDTH" and "HEIGHT" -1) gets "NUM_ADS_REQUESTED" native ads (1 to 10, 1 when
// not given) whose pictures are the server's cover pictures. The placement ids "nofill", "error"
// and "500" get code 1 without ads, an error reply, and status 500. Every report URL the ads name
// ("/ads/report/<kind>") is answered 200; "/ads/landing" is the page the HTML ads open. What the
// HTML ads' scripts report (GET "/ads/script/<event>") is kept in the table ad_script_reports.
class AdRoutes {
 public:
  static constexpr int kMaxNativeAds = 10;
  // A script report's "request_id" and "kind", and its "analog" text, are bounded by
  // platform::Limits' devServer.adReportFieldBytes and adAnalogInfoBytes; the latest
  // devServer.scriptReports reports are kept, older ones dropped.

  static void install(httplib::Server& server, ServerContext& ctx);
};

}  // namespace devserver
