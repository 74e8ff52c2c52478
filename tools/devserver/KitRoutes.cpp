#include "tools/devserver/KitRoutes.h"

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "tools/devserver/DataFolder.h"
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

// A file part as it is kept: its bytes (unpacked when a report's part was gzipped).
struct KeptPart {
  std::string field;
  const httplib::MultipartFormData* part;
  std::string bytes;
  // Reports say whether the part was unpacked; event uploads do not.
  std::optional<bool> gunzipped;
};

// Where a table's rows keep their parts: its table, the data folder's subfolder, and the prefix
// of the file names ("<prefix>-<id>-part-<n>.bin"). Names of the server's own, never the sender's.
struct PartStore {
  const char* table;
  const char* folder;
  const char* prefix;
};
constexpr PartStore kEventParts{"kit_event_uploads", "kit-events", "upload"};
constexpr PartStore kReportParts{"kit_reports", "kit-reports", "report"};

// Inside the transaction that made the row: writes its parts' files and their list into the row,
// and answers the list, or the first failure with none of the files left on disk (the caller
// rolls the row back). Files a process ended before its row was kept are removed at the next
// start (KitRoutes::removeUnlistedParts), before any row can take their names.
platform::Result<platform::Value> keepParts(ServerContext& ctx, const PartStore& store,
                                            std::int64_t id, const std::vector<KeptPart>& parts) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(ctx.options.dataDirectory) / store.folder;
  std::error_code ec = DataFolder::makeFolders(folder.string());
  // Written whole beneath the held data folder: under a temporary name, flushed, then renamed.
  auto keep = [&](const fs::path& path, const std::string& bytes) {
    return ctx.options.keepFile
               ? ctx.options.keepFile(path.string(), bytes)
               : ctx.data->writeFile(std::string(store.folder) + "/" + path.filename().string(),
                                     bytes);
  };
  platform::Value::List list;
  std::vector<fs::path> written;
  for (const KeptPart& kept : parts) {
    const std::string stored = std::string(store.prefix) + "-" + std::to_string(id) + "-part-" +
                               std::to_string(written.size()) + ".bin";
    written.push_back(folder / stored);
    if (auto error = keep(written.back(), kept.bytes)) {
      for (const auto& path : written) fs::remove(path, ec);
      return *error;
    }
    platform::Value entry = platform::Value::map({{"field", kept.field},
                                                  {"file_name", kept.part->filename},
                                                  {"content_type", kept.part->content_type}});
    if (kept.gunzipped) entry.set("gunzipped", *kept.gunzipped);
    entry.set("stored_as", stored);
    entry.set("bytes", static_cast<std::int64_t>(kept.bytes.size()));
    list.push_back(std::move(entry));
  }
  platform::Value record(std::move(list));
  auto saved = ctx.db->execute(std::string("UPDATE ") + store.table + " SET parts = ? WHERE id = ?",
                               {platform::JSON::serialize(record), id});
  if (!saved) {
    for (const auto& path : written) fs::remove(path, ec);
    return saved.error();
  }
  return record;
}

// Keeps each file part of an event upload under a name of the server's own (the upload's row and
// the part's place, never the sender's file name) and answers the row it wrote. The row and its
// files are kept together or not at all.
void saveEvents(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  if (!req.is_multipart_form_data()) {
    return RouteSupport::sendError(res, 400, "Events must come as a multipart form.");
  }
  std::vector<KeptPart> files;
  for (const auto& [name, part] : req.files)
    if (!part.filename.empty()) files.push_back({name, &part, part.content, std::nullopt});
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  std::int64_t id = 0;
  platform::Value record;
  auto error = ctx.db->transaction([&]() -> platform::OptionalError {
    auto inserted = ctx.db->insert(
        "INSERT INTO kit_event_uploads (parts, received_at) VALUES ('[]', ?)", {now});
    if (!inserted) return inserted.error();
    id = *inserted;
    auto kept = keepParts(ctx, kEventParts, id, files);
    if (!kept) return kept.error();
    record = std::move(*kept);
    return std::nullopt;
  });
  if (error) return RouteSupport::sendInternalError(res, *error);
  RouteSupport::sendJSON(res, 200,
                         platform::Value::map({{"id", std::to_string(id)}, {"parts", record}}));
}

// The report's file parts, gzipped ones unpacked. Unpacked, a report holds no more than a request
// body may: a part that would take it past that refuses the report whole, before anything is kept.
std::optional<std::vector<KeptPart>> unpackReport(const httplib::Request& req, std::size_t maxBytes,
                                                  httplib::Response& res) {
  std::vector<KeptPart> parts;
  std::size_t left = maxBytes;
  for (const auto& [name, part] : req.files) {
    if (part.filename.empty()) continue;
    auto unpacked = platform::Compression::gunzip(part.content, left);
    KeptPart kept{name, &part, unpacked ? unpacked->toString() : std::string(), unpacked.ok()};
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
// one row per report id in kit_reports; answers the row. The HTTP library hands a multipart body
// over as its parsed parts only, so the package itself is not kept (the row's package stays
// empty). One statement inserts the row or finds the one kept for the id, and the row and its
// files are kept together or not at all: a report sent again (its first answer lost on the way,
// or sent on several connections at once) is answered with the row kept for it, and one whose
// row has no parts (left by an older server) gets them now.
void saveReport(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                const std::string& bundle) {
  if (!req.is_multipart_form_data()) {
    return RouteSupport::sendError(res, 400, "A report must come as a multipart form.");
  }
  const std::string reportID = field(req, "report_id");
  if (reportID.empty()) return RouteSupport::sendError(res, 400, "The report has no report_id.");
  auto unpacked = unpackReport(req, ctx.options.http.maxBodyBytes, res);
  if (!unpacked) return;
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  std::int64_t id = 0;
  platform::Value record;
  auto error = ctx.db->transaction([&]() -> platform::OptionalError {
    auto row = ctx.db->query(
        "INSERT INTO kit_reports (bundle_identifier, report_id, package, parts, received_at) "
        "VALUES (?, ?, '', '[]', ?) ON CONFLICT(bundle_identifier, report_id) "
        "DO UPDATE SET report_id = excluded.report_id RETURNING id, parts",
        {bundle, reportID, now});
    if (!row) return row.error();
    if (row->size() != 1)
      return platform::Error::withDescription("devserver", 1, "The report's row was not kept.");
    id = row->front().integer(0);
    auto parts = platform::JSON::parse(row->front().text(1));
    record = parts ? *parts : platform::Value::list({});
    if (record.size() > 0 || unpacked->empty()) return std::nullopt;
    auto kept = keepParts(ctx, kReportParts, id, *unpacked);
    if (!kept) return kept.error();
    record = std::move(*kept);
    return std::nullopt;
  });
  if (error) return RouteSupport::sendInternalError(res, *error);
  RouteSupport::sendJSON(
      res, 202,
      platform::Value::map(
          {{"id", std::to_string(id)}, {"report_id", reportID}, {"parts", record}}));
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

void KitRoutes::removeUnlistedParts(ServerContext& ctx) {
  namespace fs = std::filesystem;
  for (const PartStore& store : {kEventParts, kReportParts}) {
    auto rows = ctx.db->query(std::string("SELECT parts FROM ") + store.table);
    if (!rows) {
      platform::Log::error("devserver: cannot list the parts of " + std::string(store.table) +
                           ": " + rows.error().localizedDescription());
      continue;
    }
    std::set<std::string> listed;
    for (const auto& row : *rows) {
      auto parts = platform::JSON::parse(row.text(0));
      if (!parts || !parts->asList()) continue;
      for (const platform::Value& part : *parts->asList())
        if (const std::string* name = part["stored_as"].string()) listed.insert(*name);
    }
    const std::string prefix = std::string(store.prefix) + "-";
    std::error_code ec;
    std::size_t removed = 0;
    for (auto it = fs::directory_iterator(fs::path(ctx.options.dataDirectory) / store.folder, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0 || !name.ends_with(".bin") || listed.count(name)) continue;
      std::error_code removal;
      if (fs::remove(it->path(), removal)) ++removed;
    }
    if (removed > 0)
      platform::Log::info("devserver: removed " + std::to_string(removed) +
                          " part files no row of " + store.table + " lists");
  }
}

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
