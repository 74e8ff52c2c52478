#include "cli/DemoCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cli/AppCommands.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/DevServerProcess.h"
#include "cli/EditorCommands.h"
#include "cli/OutputPrinter.h"
#include "cli/UserListCommands.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/mediation/MPMediationJournal.h"
#include "platform/store/SqliteStatement.h"
#include "tools/devserver/media/MediaMaker.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// Seconds of the generated song and the range cut out of it.
constexpr double kSongSeconds = 40;
constexpr double kCutStart = 5;
constexpr double kCutEnd = 30;

std::string makeDemoFolder() {
  std::string pattern = (fs::temp_directory_path() / "zorvik-demo-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw CommandFailure("cannot make a folder for the demo");
  return pattern;
}

// What the interrupt role writes, and the development server it stops.
std::atomic<const std::string*> gInterruptedDemoNotice{nullptr};
std::atomic<pid_t> gInterruptedDemoServer{-1};

// The demo's part of the process's interrupt handler; the interrupt then ends the process as it
// would without it.
void sayWhereTheInterruptedDemoIs(int, siginfo_t*, void*) {
  if (const std::string* notice = gInterruptedDemoNotice.load())
    (void)!::write(STDERR_FILENO, notice->data(), notice->size());
  if (const pid_t server = gInterruptedDemoServer.load(); server > 0) ::kill(server, SIGTERM);
}

// While it lives (within the server's life), an interrupt of the demo stops the server too.
struct DemoInterruptStopsServer {
  explicit DemoInterruptStopsServer(pid_t server) { gInterruptedDemoServer = server; }
  ~DemoInterruptStopsServer() { gInterruptedDemoServer = -1; }
  DemoInterruptStopsServer(const DemoInterruptStopsServer&) = delete;
  DemoInterruptStopsServer& operator=(const DemoInterruptStopsServer&) = delete;
};

// While it lives, an interrupt of the demo (Ctrl-C, SIGTERM, SIGHUP) says on stderr where the
// demo's folder is kept before the process ends. The role only writes a text made beforehand and
// sends a signal.
class DemoInterruptNotice {
 public:
  explicit DemoInterruptNotice(const std::string& folder)
      : notice_("\nzorvik: the demo was interrupted; what it made so far is kept in " + folder +
                "\n"),
        published_(&notice_),
        role_(platform::ProcessSignals::Role::kInterrupt, &sayWhereTheInterruptedDemoIs) {}
  DemoInterruptNotice(const DemoInterruptNotice&) = delete;
  DemoInterruptNotice& operator=(const DemoInterruptNotice&) = delete;

 private:
  // Published while the role is set: the role is left out before the text goes.
  struct Published {
    explicit Published(const std::string* notice) { gInterruptedDemoNotice = notice; }
    ~Published() { gInterruptedDemoNotice = nullptr; }
  };
  const std::string notice_;
  const Published published_;
  const platform::ProcessSignals::RoleScope role_;
};

// Runs one step's command and echoes what it printed under a heading (text mode) or as is;
// answers what it printed.
std::string step(OutputPrinter& printer, std::ostream& out, const std::string& title,
                 const std::function<void(OutputPrinter&)>& body, std::size_t maxLines = 5) {
  std::ostringstream captured;
  OutputPrinter inner(captured, printer.json());
  body(inner);
  if (printer.json()) {
    out << captured.str();
    return captured.str();
  }
  out << "== " << title << "\n";
  std::istringstream lines(captured.str());
  std::string line;
  std::size_t shown = 0, total = 0;
  while (std::getline(lines, line)) {
    if (shown < maxLines) {
      out << "   " << line << "\n";
      ++shown;
    }
    ++total;
  }
  if (total > shown) out << "   ... and " << total - shown << " more\n";
  return captured.str();
}

// The first ringtone id of a charts listing (text or JSON).
std::int64_t firstID(const std::string& listing, bool json) {
  std::istringstream lines(listing);
  std::string line;
  if (!std::getline(lines, line)) throw CommandFailure("the charts are empty");
  std::optional<std::int64_t> id;
  if (json) {
    if (auto object = platform::JSON::parse(line)) id = object.value()["id"].integer();
  } else {
    char* end = nullptr;
    long long number = std::strtoll(line.c_str(), &end, 10);
    if (end != line.c_str() && *end == '\t') id = number;
  }
  if (!id) throw CommandFailure("the charts' first line holds no ringtone id: " + line);
  return *id;
}

// Runs a separate launch of the app in the demo's home that crashes on purpose right after it
// started; answers how it ended.
std::string runCrashingLaunch(const SessionOptions& options) {
  std::vector<std::string> arguments{ZORVIK_EXECUTABLE,
                                     "--home",
                                     options.home,
                                     "--kit-server",
                                     options.kitServer.value_or(""),
                                     "--server",
                                     options.server.value_or(""),
                                     "--crash-after-launch",
                                     "status"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw CommandFailure("the crashing launch did not start");
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Runs `read` on the server's database in `data`, opened read-only; does nothing when it cannot be
// opened.
void readServerDatabase(const std::string& data, const std::function<void(sqlite3*)>& read) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data + "/devserver.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    read(db);
  }
  sqlite3_close(db);
}

// What the kit service kept of this demo's launches, read from the server's database.
platform::Value kitSummary(const std::string& data) {
  platform::ValueMap summary;
  readServerDatabase(data, [&](sqlite3* db) {
    const std::pair<const char*, const char*> counts[] = {
        {"registeredBuilds", "SELECT count(*) FROM kit_apps"},
        {"eventUploads", "SELECT count(*) FROM kit_event_uploads"},
        {"betaChecks", "SELECT count(*) FROM kit_beta_checks"},
        {"crashReports", "SELECT count(*) FROM kit_reports"},
    };
    for (const auto& [name, sql] : counts) {
      auto statement = platform::store::SqliteStatement::prepare(db, sql);
      if (!statement) continue;
      auto row = statement->step();
      if (row && *row) summary.set(name, statement->integer(0));
    }
    auto parts =
        platform::store::SqliteStatement::prepare(db, "SELECT parts FROM kit_reports ORDER BY id");
    platform::Value::List fields;
    if (parts) {
      (void)parts->eachRow([&] {
        auto list = platform::JSON::parse(std::string(parts->text(0)));
        if (!list || !list->asList()) return;
        for (const auto& part : *list->asList()) fields.push_back(part["field"]);
      });
    }
    summary.set("crashReportParts", platform::Value(fields));
  });
  return platform::Value(summary);
}

// What the HTML ads' own scripts reported to the server, in order.
platform::Value::List adScriptReports(const std::string& data) {
  platform::Value::List reports;
  readServerDatabase(data, [&](sqlite3* db) {
    auto rows = platform::store::SqliteStatement::prepare(
        db, "SELECT event, kind, request_id, analog FROM ad_script_reports ORDER BY id");
    if (!rows) return;
    (void)rows->eachRow([&] {
      reports.push_back(platform::Value::map({{"event", std::string(rows->text(0))},
                                              {"kind", std::string(rows->text(1))},
                                              {"requestId", std::string(rows->text(2))},
                                              {"analogInfo", std::string(rows->text(3))}}));
    });
  });
  return reports;
}

}  // namespace

namespace DemoCommand {

void run(SessionOptions options, CommandEnvironment& environment, OutputPrinter& printer) {
  std::ostream& out = *environment.out;
  const std::string folder = makeDemoFolder();
  DemoInterruptNotice interrupted(folder);
  const std::string data = folder + "/server-data";
  // A fresh home, made by the app: a stored list from another server would point at files that
  // server served.
  options.home = folder + "/home";

  DevServerProcess server(data);
  const DemoInterruptStopsServer stopsServer(server.pid());
  options.server = server.baseURL();
  options.gifServer = server.baseURL();
  // The demo's usage hits stay on this machine too.
  if (!options.analyticsServer) options.analyticsServer = server.baseURL();
  if (!options.containerServer) options.containerServer = server.baseURL();
  if (!options.pushServer) options.pushServer = server.baseURL();
  if (!options.storeLookup) options.storeLookup = server.baseURL() + "lookup";
  if (!options.kitServer) options.kitServer = server.baseURL();
  if (!options.adServer) options.adServer = server.baseURL();
  printer.record(platform::Value::map(
                     {{"server", server.baseURL()}, {"home", options.home}, {"serverData", data}}),
                 "Development server on " + server.baseURL() + ", app home " + options.home);

  const std::string song = folder + "/Demo Song.m4a";
  if (auto error = devserver::MediaMaker::makeDefault()->makeRingtone(
          song, devserver::ToneSpec{kSongSeconds, 7}))
    throw CommandFailure("the demo song could not be made: " + error->localizedDescription());

  // A launch that crashes: the demo's own launch below sends its report to the kit service.
  const std::string crashed = runCrashingLaunch(options);
  printer.record(platform::Value::map({{"crashingLaunch", crashed}}),
                 "== A launch that crashes on purpose (" + crashed + ")");

  // The journey ends by drawing the screens. What the ads did is told of this journey alone.
  options.display = true;
  platform::MPMediationJournal::clear();
  const std::string screens = folder + "/screens";
  {
    // The session ends (and sends what it still has to send) before the server is asked.
    AppSession session(options, environment);
    step(printer, out, "Signing the device in", [&](OutputPrinter& p) {
      session.signIn();
      p.record(platform::Value::map({{"signedIn", true}}), "signed in");
    });
    const std::string charts = step(
        printer, out, "Charts", [&](OutputPrinter& p) { CatalogueCommands::charts(session, p); });
    const std::int64_t first = firstID(charts, printer.json());
    step(printer, out, "Adding and downloading ringtone " + std::to_string(first),
         [&](OutputPrinter& p) { UserListCommands::add(session, p, first); });
    step(printer, out,
         "Making a ringtone of " + song + " (" + std::to_string(int(kCutStart)) + " s to " +
             std::to_string(int(kCutEnd)) + " s, faded) and uploading it",
         [&](OutputPrinter& p) {
           EditorCommands::makeRingtone(session, p, song, kCutStart, kCutEnd, true);
         });
    step(
        printer, out, "Your ringtones",
        [&](OutputPrinter& p) { UserListCommands::myRingtones(session, p); }, 20);
    step(
        printer, out, "Drawing the app's screens",
        [&](OutputPrinter& p) { AppCommands::screens(session, p, screens); }, 3);
  }
  // Read once the session has ended, so that what its ad pages sent has arrived.
  step(
      printer, out, "What the ads did",
      [&](OutputPrinter& p) {
        const auto lines = platform::MPMediationJournal::lines();
        if (lines.empty()) p.record(platform::Value::map({{"ad", "none"}}), "no ad was asked for");
        for (const std::string& line : lines) p.record(platform::Value::map({{"ad", line}}), line);
        const auto reports = adScriptReports(data);
        if (reports.empty()) {
          p.record(platform::Value::map({{"adScript", "none"}}),
                   "no ad page's script reported to the server (a page drawn as text runs no "
                   "scripts)");
        }
        for (const auto& report : reports) {
          const std::string analog = report["analogInfo"].stringOr("");
          p.record(platform::Value::map({{"adScript", report}}),
                   "the " + report["kind"].stringOr("") + " page's script reported " +
                       report["event"].stringOr("") + " for " + report["requestId"].stringOr("") +
                       "; AdControl.getAnalogInfo() answered " +
                       (analog.empty() ? std::string("nothing") : analog));
        }
      },
      16);
  const platform::Value kits = kitSummary(data);
  std::string fields;
  for (const auto& field : kits["crashReportParts"].asList() ? *kits["crashReportParts"].asList()
                                                             : platform::Value::List{}) {
    fields += (fields.empty() ? "" : ", ") + field.stringOr("");
  }
  step(printer, out, "What the kit service received", [&](OutputPrinter& p) {
    p.record(platform::Value::map({{"kitService", kits}}),
             "settings downloaded by each launch, " +
                 std::to_string(kits["registeredBuilds"].intOr(0)) + " registered build(s), " +
                 std::to_string(kits["eventUploads"].intOr(0)) + " event upload(s), " +
                 std::to_string(kits["betaChecks"].intOr(0)) + " beta check(s), " +
                 std::to_string(kits["crashReports"].intOr(0)) + " crash report(s)" +
                 (fields.empty() ? std::string() : " (parts: " + fields + ")"));
  });
  printer.record(platform::Value::map({{"demoFolder", folder}, {"screens", screens}}),
                 "Done. Everything is kept in " + folder +
                     " (app files under home/Documents, the server's under server-data, the "
                     "screens as PNG files in " +
                     screens + ").");
}

}  // namespace DemoCommand
