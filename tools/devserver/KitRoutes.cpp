#include "tools/devserver/KitRoutes.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/JSON.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

bool authorized(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (Secrets::constantTimeEquals(req.get_header_value("X-Vovudivirez-API-Key"),
                                  ctx.options.kitApiKey)) {
    return true;
  }
  RouteSupport::sendError(res, 401, "Unknown API key.");
  return false;
}

// The form's text fields, repeated names in order.
std::string field(const httplib::Request& req, const std::string& name) {
  auto found = req.files.find(name);
  return found == req.files.end() ? std::string() : found->second.content;
}

platform::Value slices(const httplib::Request& req) {
  platform::Value::List list;
  auto arches = req.files.equal_range("app[slices][][arch]");
  auto uuids = req.files.equal_range("app[slices][][uuid]");
  for (auto a = arches.first, u = uuids.first; a != arches.second && u != uuids.second; ++a, ++u) {
    list.push_back(
        platform::Value::map({{"arch", a->second.content}, {"uuid", u->second.content}}));
  }
  return platform::Value(list);
}

platform::Value libraries(const httplib::Request& req) {
  platform::ValueMap map;
  const std::string prefix = "app[build][libraries][";
  for (const auto& [name, part] : req.files) {
    if (name.rfind(prefix, 0) == 0 && name.back() == ']') {
      map.set(name.substr(prefix.size(), name.size() - prefix.size() - 1), part.content);
    }
  }
  return platform::Value(map);
}

// Saves the build the form describes; answers the saved record or an error status.
void saveBuild(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
               const std::string& bundle) {
  if (!req.is_multipart_form_data()) {
    return RouteSupport::sendError(res, 400, "The build must come as a multipart form.");
  }
  const std::string instance = field(req, "app[instance_identifier]");
  if (bundle.empty() || instance.empty()) {
    return RouteSupport::sendError(res, 400, "The form names no app or instance.");
  }
  platform::Value record = platform::Value::map({
      {"identifier", bundle},
      {"instance_identifier", instance},
      {"name", field(req, "app[name]")},
      {"build_version", field(req, "app[build_version]")},
      {"display_version", field(req, "app[display_version]")},
      {"source", field(req, "app[source]")},
      {"minimum_sdk_version", field(req, "app[minimum_sdk_version]")},
      {"built_sdk_version", field(req, "app[built_sdk_version]")},
      {"libraries", libraries(req)},
      {"slices", slices(req)},
      {"icon_hash", field(req, "app[icon][hash]")},
      {"icon_bytes", static_cast<std::int64_t>(field(req, "app[icon][data]").size())},
  });
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  auto saved = ctx.db->execute(
      "INSERT INTO kit_apps (bundle_identifier, instance_identifier, build_version, "
      "display_version, record, updated_at) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(bundle_identifier, instance_identifier) DO UPDATE SET "
      "build_version = excluded.build_version, display_version = excluded.display_version, "
      "record = excluded.record, updated_at = excluded.updated_at",
      {bundle, instance, field(req, "app[build_version]"), field(req, "app[display_version]"),
       platform::JSON::serialize(record), now});
  if (!saved) return RouteSupport::sendInternalError(res, saved.error());
  RouteSupport::sendJSON(res, 200, record);
}

// Keeps each file part of an event upload under a name of the server's own (the upload's row and
// the part's place, never the sender's file name) and answers the row it wrote.
void saveEvents(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!req.is_multipart_form_data()) {
    return RouteSupport::sendError(res, 400, "Events must come as a multipart form.");
  }
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  auto inserted =
      ctx.db->insert("INSERT INTO kit_event_uploads (parts, received_at) VALUES ('[]', ?)", {now});
  if (!inserted) return RouteSupport::sendInternalError(res, inserted.error());
  const std::string id = std::to_string(*inserted);
  namespace fs = std::filesystem;
  fs::path folder = fs::path(ctx.options.dataDirectory) / "kit-events";
  std::error_code ec;
  fs::create_directories(folder, ec);
  platform::Value::List parts;
  std::size_t index = 0;
  for (const auto& [name, part] : req.files) {
    if (part.filename.empty()) continue;
    std::string stored = "upload-" + id + "-part-" + std::to_string(index++) + ".bin";
    std::ofstream(folder / stored, std::ios::binary) << part.content;
    parts.push_back(
        platform::Value::map({{"field", name},
                              {"file_name", part.filename},
                              {"content_type", part.content_type},
                              {"stored_as", stored},
                              {"bytes", static_cast<std::int64_t>(part.content.size())}}));
  }
  platform::Value record(parts);
  auto saved = ctx.db->execute("UPDATE kit_event_uploads SET parts = ? WHERE id = ?",
                               {platform::JSON::serialize(record), id});
  if (!saved) return RouteSupport::sendInternalError(res, saved.error());
  RouteSupport::sendJSON(res, 200, platform::Value::map({{"id", id}, {"parts", record}}));
}

// A crash report's file part as it is kept: its bytes, unpacked when they were gzipped.
struct ReportPart {
  const std::string& field;
  const httplib::MultipartFormData& part;
  std::string bytes;
  bool gunzipped = false;
};

// The report's file parts, gzipped ones unpacked. Unpacked, a report holds no more than a request
// body may: a part that would take it past that refuses the report whole, before anything is kept.
std::optional<std::vector<ReportPart>> unpackReport(const httplib::Request& req,
                                                    std::size_t maxBytes, httplib::Response& res) {
  std::vector<ReportPart> parts;
  std::size_t left = maxBytes;
  for (const auto& [name, part] : req.files) {
    if (part.filename.empty()) continue;
    auto unpacked = platform::Compression::gunzip(part.content, left);
    ReportPart kept{name, part, unpacked ? unpacked->toString() : std::string(), unpacked.ok()};
    const bool bomb = !unpacked && unpacked.error().code == platform::kCompressionOutputTooLarge;
    if (!unpacked && !bomb) kept.bytes = part.content;
    if (bomb || kept.bytes.size() > left) {
      RouteSupport::sendError(
          res, 413, "The report unpacks to more than " + std::to_string(maxBytes) + " bytes.");
      return std::nullopt;
    }
    left -= kept.bytes.size();
    parts.push_back(std::move(kept));
  }
  return parts;
}

// Keeps each part of a crash report, gzipped ones unpacked, under names of the server's own, with
// a row in kit_reports; answers the row. The HTTP library hands a multipart body over as its parsed
// parts only, so the package itself is not kept (the row's package stays empty). A report sent
// again (its first answer lost on the way) is accepted with the row kept for it, never twice.
void saveReport(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                const std::string& bundle) {
  if (!req.is_multipart_form_data()) {
    return RouteSupport::sendError(res, 400, "A report must come as a multipart form.");
  }
  const std::string reportID = field(req, "report_id");
  if (reportID.empty()) return RouteSupport::sendError(res, 400, "The report has no report_id.");
  auto earlier = ctx.db->query(
      "SELECT id, parts FROM kit_reports WHERE bundle_identifier = ? AND report_id = ?",
      {bundle, reportID});
  if (!earlier) return RouteSupport::sendInternalError(res, earlier.error());
  if (!earlier->empty()) {
    auto parts = platform::JSON::parse(earlier->front().text(1));
    return RouteSupport::sendJSON(
        res, 202,
        platform::Value::map({{"id", std::to_string(earlier->front().integer(0))},
                              {"report_id", reportID},
                              {"parts", parts ? *parts : platform::Value::list({})}}));
  }
  auto unpacked = unpackReport(req, ctx.options.http.maxBodyBytes, res);
  if (!unpacked) return;
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  auto inserted = ctx.db->insert(
      "INSERT INTO kit_reports (bundle_identifier, report_id, package, parts, received_at) "
      "VALUES (?, ?, '', '[]', ?)",
      {bundle, reportID, now});
  if (!inserted) return RouteSupport::sendInternalError(res, inserted.error());
  const std::string id = std::to_string(*inserted);
  namespace fs = std::filesystem;
  fs::path folder = fs::path(ctx.options.dataDirectory) / "kit-reports";
  std::error_code ec;
  fs::create_directories(folder, ec);
  platform::Value::List parts;
  std::size_t index = 0;
  for (const auto& kept : *unpacked) {
    std::string stored = "report-" + id + "-part-" + std::to_string(index++) + ".bin";
    std::ofstream(folder / stored, std::ios::binary) << kept.bytes;
    parts.push_back(
        platform::Value::map({{"field", kept.field},
                              {"file_name", kept.part.filename},
                              {"content_type", kept.part.content_type},
                              {"gunzipped", kept.gunzipped},
                              {"stored_as", stored},
                              {"bytes", static_cast<std::int64_t>(kept.bytes.size())}}));
  }
  platform::Value record(parts);
  auto saved = ctx.db->execute("UPDATE kit_reports SET parts = ? WHERE id = ?",
                               {platform::JSON::serialize(record), id});
  if (!saved) return RouteSupport::sendInternalError(res, saved.error());
  RouteSupport::sendJSON(
      res, 202, platform::Value::map({{"id", id}, {"report_id", reportID}, {"parts", record}}));
}

// The newest build registered for the app is offered to a build older than it.
void answerBetaCheck(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                     const std::string& bundle) {
  const std::string build = req.get_param_value("build_version");
  auto rows = ctx.db->query(
      "SELECT build_version, display_version FROM kit_apps WHERE bundle_identifier = ?", {bundle});
  if (!rows) return RouteSupport::sendInternalError(res, rows.error());
  const auto number = [](const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
  };
  std::optional<std::pair<std::string, std::string>> newest;
  for (const auto& row : *rows) {
    if (!newest || number(row.text(0)) > number(newest->first)) newest = {row.text(0), row.text(1)};
  }
  platform::Value answer = platform::Value::map({});
  if (newest && number(newest->first) > number(build)) {
    answer =
        platform::Value::map({{"url", ctx.origin() + "/beta/" + bundle + "/" + newest->first},
                              {"version_string", newest->second + " (" + newest->first + ")"}});
  }
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  auto saved = ctx.db->execute(
      "INSERT INTO kit_beta_checks (bundle_identifier, build_version, offered, checked_at) "
      "VALUES (?, ?, ?, ?)",
      {bundle, build, platform::JSON::serialize(answer), now});
  if (!saved) return RouteSupport::sendInternalError(res, saved.error());
  RouteSupport::sendJSON(res, 200, answer);
}

}  // namespace

void KitRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Get(R"(/spi/v2/platforms/([^/]+)/apps/([^/]+)/settings)",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               if (!authorized(ctx, req, res)) return;
               const std::string bundle = req.matches[2];
               const std::string instance = req.get_param_value("instance");
               auto rows = ctx.db->query(
                   "SELECT build_version, display_version FROM kit_apps "
                   "WHERE bundle_identifier = ? AND instance_identifier = ?",
                   {bundle, instance});
               if (!rows) return RouteSupport::sendInternalError(res, rows.error());
               platform::ValueMap app;
               if (rows->empty()) {
                 app.set("status", "new");
               } else {
                 app.set("status", "activated");
                 app.set("update_required",
                         (*rows)[0].text(0) != req.get_param_value("build_version") ||
                             (*rows)[0].text(1) != req.get_param_value("display_version"));
               }
               app.set("identifier", bundle);
               platform::Value settings = platform::Value::map({
                   {"app", platform::Value(app)},
                   {"features",
                    platform::Value::map({{"collect_reports", true}, {"collect_analytics", true}})},
                   {"analytics", platform::Value::map({{"url", ctx.origin() + "/spi/v2/events"},
                                                       {"flush_interval_secs", 60},
                                                       {"flush_on_background", true},
                                                       {"max_file_count_per_send", 1},
                                                       {"max_byte_size_per_file", 8000},
                                                       {"max_pending_send_file_count", 100},
                                                       {"track_custom_events", true},
                                                       {"track_predefined_events", true},
                                                       {"sampling_rate", 1}})},
                   {"settings_version", 3},
                   {"cache_duration", 3600},
               });
               RouteSupport::sendJSON(res, 200, settings);
             });
  server.Post(R"(/sdk-api/v1/platforms/([^/]+)/apps/([^/]+)/reports)",
              [&ctx](const httplib::Request& req, httplib::Response& res) {
                if (!authorized(ctx, req, res)) return;
                saveReport(ctx, req, res, req.matches[2]);
              });
  server.Get(R"(/spi/v2/platforms/([^/]+)/apps/([^/]+)/beta_update_check)",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               if (!authorized(ctx, req, res)) return;
               answerBetaCheck(ctx, req, res, req.matches[2]);
             });
  server.Post("/spi/v2/events", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(ctx, req, res)) return;
    saveEvents(ctx, req, res);
  });
  server.Post(R"(/spi/v1/platforms/([^/]+)/apps)",
              [&ctx](const httplib::Request& req, httplib::Response& res) {
                if (!authorized(ctx, req, res)) return;
                saveBuild(ctx, req, res, field(req, "app[identifier]"));
              });
  server.Put(R"(/spi/v1/platforms/([^/]+)/apps/([^/]+))",
             [&ctx](const httplib::Request& req, httplib::Response& res) {
               if (!authorized(ctx, req, res)) return;
               saveBuild(ctx, req, res, req.matches[2]);
             });
}

}  // namespace devserver
