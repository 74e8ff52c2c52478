#include "cli/DemoCommand.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "cli/AppCommands.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/DevServerProcess.h"
#include "cli/EditorCommands.h"
#include "cli/OutputPrinter.h"
#include "cli/UserListCommands.h"
#include "platform/foundation/JSON.h"
#include "platform/mediation/MPMediationJournal.h"
#include "tools/devserver/media/MediaMaker.h"

namespace fs = std::filesystem;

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

}  // namespace

namespace DemoCommand {

void run(SessionOptions options, CommandEnvironment& environment, OutputPrinter& printer) {
  std::ostream& out = *environment.out;
  const std::string folder = makeDemoFolder();
  const std::string data = folder + "/server-data";
  // A fresh home: a stored list from another server would point at files that server served.
  options.home = folder + "/home";
  fs::create_directories(options.home);

  DevServerProcess server(data);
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

  // The journey ends by drawing the screens.
  options.display = true;
  AppSession session(options, environment);
  step(printer, out, "Signing the device in", [&](OutputPrinter& p) {
    session.signIn();
    p.record(platform::Value::map({{"signedIn", true}}), "signed in");
  });
  const std::string charts = step(printer, out, "Charts",
                                  [&](OutputPrinter& p) { CatalogueCommands::charts(session, p); });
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
  const std::string screens = folder + "/screens";
  step(
      printer, out, "Drawing the app's screens",
      [&](OutputPrinter& p) { AppCommands::screens(session, p, screens); }, 3);
  step(
      printer, out, "What the ads did",
      [&](OutputPrinter& p) {
        const auto lines = platform::MPMediationJournal::lines();
        if (lines.empty()) p.record(platform::Value::map({{"ad", "none"}}), "no ad was asked for");
        for (const std::string& line : lines) p.record(platform::Value::map({{"ad", line}}), line);
      },
      12);
  printer.record(platform::Value::map({{"demoFolder", folder}, {"screens", screens}}),
                 "Done. Everything is kept in " + folder +
                     " (app files under home/Documents, the server's under server-data, the "
                     "screens as PNG files in " +
                     screens + ").");
}

}  // namespace DemoCommand
