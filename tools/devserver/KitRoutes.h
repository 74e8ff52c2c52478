#pragma once

namespace httplib {
class Server;
}

namespace devserver {

struct ServerContext;

// The kit service the app's kit core talks to. Every request must carry the app's API key in
// "X-Vovudivirez-API-Key" (others get a 401).
//   GET  /spi/v2/platforms/<platform>/apps/<bundle id>/settings?...&instance=<id>  the settings
//        document: "app" (status "new" until that build is created, else "activated";
//        "update_required" when the registered display or build version differs from the
//        query's), "features" all on, and "analytics" (its "url" is this server's
//        "/spi/v2/events", a 60 s flush interval).
//   POST /spi/v1/platforms/<platform>/apps             create the build from the multipart form
//   PUT  /spi/v1/platforms/<platform>/apps/<bundle id> update it
//   POST /spi/v2/events                                an event upload: each file part is kept in
//        the data folder's "kit-events" under a name of the server's own, with a row per upload
//        in kit_event_uploads (its parts' field, file names, types and stored names), kept with
//        its files in one transaction or not at all
//   POST /sdk-api/v1/platforms/<platform>/apps/<bundle id>/reports  a crash report package
//        (multipart: "api_key", "report_id", gzipped records): kept whole in the data folder's
//        "kit-reports", each file part gunzipped beside it, under names of the server's own, with
//        one row in kit_reports per report id (a report sent again is answered with it), kept
//        with its part files in one transaction or not at all; answers 202
//   GET  /spi/v2/platforms/<platform>/apps/<bundle id>/beta_update_check?build_version=...  the
//        newest build registered for the app ("url", "version_string") when the query's build
//        is older, else {}; each check is a row in kit_beta_checks
// Builds are kept in the kit_apps table, one row per bundle identifier and instance identifier.
//        A report that unpacks to more than a request body may hold is answered 413.
class KitRoutes {
 public:
  static void install(httplib::Server& server, ServerContext& ctx);
  // Removes the part files no row lists: those of a store a process ended before its row was
  // kept, and those of rows an upgrade of the tables removed. Before the server serves.
  static void removeUnlistedParts(ServerContext& ctx);
};

}  // namespace devserver
