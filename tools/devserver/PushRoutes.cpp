/*
 * Stores push installation records in the push_installations table, one row per id. A PUT passes
 * its checks in order: application and key, id, body size, JSON shape, and agreement between
 * record and URL. Nothing is written until all have passed, and the reply is the record as saved.
 */
#include "tools/devserver/PushRoutes.h"

#include <httplib.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

bool isInstallationId(const std::string& id) {
  if (id.empty() || id.size() > platform::Limits::current().devServer.installationIdBytes)
    return false;
  // The route takes anything without a slash, so the character rule is kept here. The loop
  // variable is unsigned because isalnum is undefined for negative values.
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

void PushRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Put(R"(/installations/([^/]+))", [&ctx](const httplib::Request& req,
                                                 httplib::Response& res) {
    if (req.get_header_value("X-Push-Application-Id") != ctx.options.pushApplicationId ||
        !Secrets::constantTimeEquals(req.get_header_value("X-Push-Client-Key"),
                                     ctx.options.pushClientKey)) {
      return RouteSupport::sendError(res, 401, "Unknown application or client key.");
    }
    const std::string id = req.matches[1];
    if (!isInstallationId(id)) return RouteSupport::sendError(res, 400, "Not an installation id.");
    // The app keeps a record of up to this size, and saves it whole.
    if (req.body.size() > platform::Limits::current().files.pushRecordBytes)
      return RouteSupport::sendError(res, 413, "The installation record is too large.");
    auto record = platform::JSON::parse(req.body);
    if (!record.ok() || !record->isMap())
      return RouteSupport::sendError(res, 400, "The installation is not a JSON object.");
    const platform::Value& named = (*record)["installationId"];
    // A record may leave the id out; one that gives it must match the URL.
    if (!named.isNull() && named.stringOr("") != id)
      return RouteSupport::sendError(res, 400, "The record names another installation.");
    // Set before serializing, so the stored text and the reply both carry the id even when the
    // client left it out.
    record->set("installationId", id);
    const std::string text = platform::JSON::serialize(*record);
    const double now = platform::Clock::current()->now().timeIntervalSince1970();
    // One statement inserts or replaces: on a repeated id, "excluded" is the new row, whose record
    // and time overwrite the old ones.
    auto saved = ctx.db->execute(
        "INSERT INTO push_installations (id, record, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT(id) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at",
        {id, text, now});
    if (!saved) return RouteSupport::sendInternalError(res, saved.error());
    RouteSupport::sendJSON(res, 200, *record);
  });
}

}  // namespace devserver
