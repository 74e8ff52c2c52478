/*
 * Plays an ad network for the app: one POST route picks a canned placement from the form
 * parameters, and further routes take the reports and clicks which those ads lead to. The install
 * method decides the case, then definition, htmlAd or nativeAd build the parts and placement wraps
 * them into the reply. The URLs inside the ads are built on ctx.origin(), so they lead back to
 * this server. Script reports are the one kind that is stored, in a table trimmed on each insert.
 */
#include "tools/devserver/AdRoutes.h"

#include <httplib.h>

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "tools/devserver/CatalogueSeeder.h"
#include "tools/devserver/HtmlAdCreative.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

using platform::Value;

// A missing parameter reads as empty text, so callers cannot tell it from one sent empty.
std::string parameter(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : "";
}

// The whole text must be a number, since std::stol alone stops at the first other character: "3x"
// would give 3, but used is 1 and the size 2, so the fallback is answered. Empty text and values
// too large for a long make std::stol throw, which gives the fallback too.
long number(const std::string& text, long fallback) {
  try {
    std::size_t used = 0;
    long value = std::stol(text, &used);
    return used == text.size() ? value : fallback;
  } catch (...) {
    return fallback;
  }
}

// The type is made a std::string before it is compared, because == on two character pointers would
// compare addresses.
Value definition(const char* type, int width, int height, int refresh) {
  return Value::map({{"type", type},
                     {"min_viewability_percentage", 1},
                     {"refresh", refresh},
                     // Banners reload on their own, so a reload within 20 s is refused; the app
                     // asks for interstitials and native ads again whenever a screen wants one.
                     {"refresh_threshold", std::string(type) == "banner" ? 20 : 0},
                     {"cacheable", false},
                     {"placement_width", width},
                     {"placement_height", height}});
}

Value htmlAd(const std::string& origin, const std::string& requestId, const char* kind) {
  // Markup and activation command come from one creative, so both carry the same request id.
  const HtmlAdCreative creative{kind, origin, requestId};
  return Value::map(
      {{"adapter", "AN"},
       {"data", Value::map({{"markup", creative.markup()},
                            {"activation_command", creative.activationCommand()},
                            {"native_impression_report_url", origin + "/ads/report/impression"},
                            {"request_id", requestId}})}});
}

// The index counts from 0 but the picture names count from 1, so index 0 shows "ringtone-1". Icons
// wrap around after kCollectionCount, so an index equal to that count uses "collection-1" again
// and never names a collection past the last.
Value nativeAd(const std::string& origin, const std::string& requestId, int index) {
  std::string report = origin + "/ads/report/";
  std::string n = std::to_string(index + 1);
  auto picture = [&](const std::string& name, int size) {
    return Value::map(
        {{"url", origin + "/media/covers/" + name + ".png"}, {"width", size}, {"height", size}});
  };
  // The click report URL is percent-encoded because it travels as a query value inside another
  // URL; left plain, its own reserved characters could be read as part of the outer one.
  return Value::map(
      {{"adapter", "AN"},
       {"data",
        Value::map(
            {{"request_id", requestId},
             {"title", "Zorvik sample ad " + n},
             {"subtitle", "Development server"},
             {"body", "A native ad served by the development server."},
             {"call_to_action", "Install"},
             {"social_context", "Loved by developers"},
             {"star_rating", Value::map({{"value", 4.5}, {"scale", 5}})},
             {"icon",
              picture("collection-" + std::to_string(index % CatalogueSeeder::kCollectionCount + 1),
                      200)},
             {"image", picture("ringtone-" + n, 200)},
             {"vvad_command", "vvad://open?native_click_report_url=" +
                                  httplib::detail::encode_query_param(report + "click")},
             {"click_report_url", report + "click"},
             {"impression_report_url", report + "impression"},
             {"used_report_url", report + "used"},
             {"native_view_report_url", report + "view"},
             {"video_play_report_url", report + "video_play"},
             {"video_skip_report_url", report + "video_skip"},
             {"snapshot_log_delay_second", 4},
             {"fully_clickable", false}})},
       {"trackers", Value::list({Value::map(
                        {{"type", "impression"}, {"urls", Value::list({report + "tracker"})}})})}});
}

// Code 0 is a filled placement with an empty message; another code is reported as "No fill". The
// definition and the ads are taken by value and moved into the tree.
Value placement(int code, Value definitionValue, Value ads) {
  return Value::map(
      {{"type", "ads"},
       {"code", code},
       {"message", code == 0 ? "" : "No fill"},
       {"placements", Value::list({Value::map({{"definition", std::move(definitionValue)},
                                               {"ads", std::move(ads)}})})}});
}

// Keeps what an ad page's script reported (the latest devServer.scriptReports) and answers 204, or
// answers 400 for a report without a request id or with a field over its bound.
void recordScriptReport(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string requestId = parameter(req, "request_id");
  const std::string kind = parameter(req, "kind");
  const std::string analog = parameter(req, "analog");
  // Taken once per report, so one set of limits serves both the checks and the trimming, and
  // changed limits apply from the next report on.
  const platform::Limits::DevServer limits = platform::Limits::current().devServer;
  // Only the request id is required. The kind and the analog text may be empty, but not longer
  // than their bounds.
  if (requestId.empty() || requestId.size() > limits.adReportFieldBytes ||
      kind.size() > limits.adReportFieldBytes || analog.size() > limits.adAnalogInfoBytes) {
    return RouteSupport::sendError(res, 400, "The report is malformed.");
  }
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  // Insert and trim form one transaction, so a report is not left stored without the trim that
  // keeps the table bounded.
  auto kept = ctx.db->transaction([&]() -> platform::OptionalError {
    auto row = ctx.db->insert(
        "INSERT INTO ad_script_reports (event, request_id, kind, analog, received_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {req.matches[1].str(), requestId, kind, analog, now});
    if (!row) return row.error();
    // Trims by id, counted back from the new row: with a limit of 5 and a new id of 7, ids up to 2
    // go and 3 to 7 stay. The limit is cast to a signed integer to be bound as a SQL value.
    auto trimmed = ctx.db->execute("DELETE FROM ad_script_reports WHERE id <= ? - ?",
                                   {*row, static_cast<std::int64_t>(limits.scriptReports)});
    if (!trimmed) return trimmed.error();
    return std::nullopt;
  });
  // Despite its name, kept holds a value only when the transaction failed.
  if (kept) return RouteSupport::sendInternalError(res, *kept);
  // Reports arrive as GET requests, which a client may cache; no-store makes a repeated report
  // reach the server again.
  res.set_header("Cache-Control", "no-store");
  res.status = 204;
}

}  // namespace

// The handlers hold ctx by reference, so it must outlive the server they are installed on.
void AdRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Post("/network_ads_common/", [&ctx](const httplib::Request& req, httplib::Response& res) {
    const std::string placementId = parameter(req, "PLACEMENT_ID");
    const std::string requestId = "dev-" + placementId;
    // The special placement ids are tested before size and template, so they work with whatever
    // else the request asks for. This one fails at the HTTP level, while "error" below answers
    // status 200 with the failure in the body.
    if (placementId == "500") return RouteSupport::sendError(res, 500, "Ad server failure.");
    if (placementId == "error") {
      return RouteSupport::sendJSON(
          res, 200,
          Value::map({{"type", "error"},
                      {"message", "Placement refused by the development server"},
                      {"error", Value::map({{"message", "Placement refused"},
                                            {"type", "DevServerError"},
                                            {"code", "42"}})}}));
    }
    // A missing or malformed template id becomes 0, which matches none of the templates below.
    const long templateId = number(parameter(req, "TEMPLATE_ID"), 0);
    const bool native = parameter(req, "WIDTH") == "-1" && parameter(req, "HEIGHT") == "-1";
    const std::string origin = ctx.origin();
    if (placementId == "nofill") {
      return RouteSupport::sendJSON(
          res, 200,
          placement(1, definition(native ? "native" : "banner", 320, 50, 0),
                    Value::list({htmlAd(origin, requestId, "banner")})));
    }
    // The size is tested before the template, so a request of -1 x -1 gets native ads even if it
    // also sends TEMPLATE_ID 4.
    if (native) {
      // Asking for 50 gives 10 ads, and 0 or unreadable text gives 1. The bounds are written as
      // long because std::clamp needs all three arguments to have one type.
      int count = static_cast<int>(
          std::clamp(number(parameter(req, "NUM_ADS_REQUESTED"), 1), 1L, long{kMaxNativeAds}));
      Value ads = Value::list({});
      for (int i = 0; i < count; ++i) ads.append(nativeAd(origin, requestId, i));
      return RouteSupport::sendJSON(res, 200, placement(0, definition("native", -1, -1, 0), ads));
    }
    if (templateId >= 101 && templateId <= 103) {
      return RouteSupport::sendJSON(
          res, 200,
          placement(0, definition("interstitial", 0, 0, 0),
                    Value::list({htmlAd(origin, requestId, "interstitial")})));
    }
    // The refresh value of 30 lies above the banner threshold of 20 set in definition, so a reload
    // at that pace is not refused.
    if (templateId == 4) {
      return RouteSupport::sendJSON(res, 200,
                                    placement(0, definition("banner", 320, 50, 30),
                                              Value::list({htmlAd(origin, requestId, "banner")})));
    }
    // A size the server has no ad for.
    RouteSupport::sendJSON(res, 200,
                           placement(1, definition("banner", -2, -2, 0), Value::list({})));
  });
  // Answers any well-formed report name with an empty 200 and stores nothing, for GET and POST
  // alike. The pattern takes 1 to 32 lower-case letters or underscores.
  auto report = [](const httplib::Request&, httplib::Response& res) { res.status = 200; };
  server.Get(R"(/ads/report/([a-z_]{1,32}))", report);
  server.Post(R"(/ads/report/([a-z_]{1,32}))", report);
  server.Get("/ads/landing", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(HtmlAdCreative::landingPage(), "text/html; charset=utf-8");
  });
  // The captured part of the path becomes the event column of the stored report.
  server.Get(R"(/ads/script/([a-z_]{1,32}))",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               recordScriptReport(ctx, req, res);
             });
}

}  // namespace devserver
