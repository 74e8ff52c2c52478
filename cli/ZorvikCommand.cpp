#include "cli/ZorvikCommand.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <limits>
#include <sstream>

#include "cli/AppCommands.h"
#include "cli/AppSession.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/DemoCommand.h"
#include "cli/EditorCommands.h"
#include "cli/OutputPrinter.h"
#include "cli/TerminalText.h"
#include "cli/UserListCommands.h"
#include "kits/crash/Vovudivirez.h"
#include "platform/media/MediaLoading.h"

namespace {

struct Arguments {
  SessionOptions session;
  bool json = false;
  double timeout = 0;
  std::string text;
  std::optional<std::string> optionalText;
  std::int64_t id = 0;
  std::int32_t page = 0;
  std::string song;
  double start = 0;
  double end = 0;
  bool noFade = false;
  std::string out;
  std::string gifID;
  std::int64_t ringtoneID = 0;
  std::optional<std::string> shortcut;
  bool crashForTesting = false;
  // The command decodes or encodes media: the media libraries are loaded before the app starts
  // its threads (see loadMediaLibraries).
  bool media = false;
};

using Action = std::function<void(AppSession&, OutputPrinter&)>;

// Adds an option (or positional) taking a decimal integer from min to max. Other text (signs,
// spaces, "0x21", "1e3", numbers out of range) is a usage error: the library's own conversion
// would read a leading 0 as octal and a leading 0x as hexadecimal.
template <class Int>
CLI::Option* addDecimal(CLI::App* app, const std::string& name, Int& target, Int min, Int max,
                        const std::string& help = "") {
  auto convert = [&target, name, min, max](const std::string& text) {
    Int value = 0;
    const char* end = text.data() + text.size();
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    auto [stop, ec] = std::from_chars(text.data(), end, value, 10);
    if (!digits || ec != std::errc() || stop != end || value < min || value > max)
      throw CLI::ValidationError(name, "takes a decimal number from " + std::to_string(min) +
                                           " to " + std::to_string(max) + ", not \"" + text + "\"");
    target = value;
  };
  return app->add_option_function<std::string>(name, convert, help);
}

constexpr std::int64_t kMaxID = std::numeric_limits<std::int64_t>::max();

}  // namespace

int runZorvik(const std::vector<std::string>& arguments, CommandEnvironment& environment) {
  std::ostream& out = environment.out ? *environment.out : std::cout;
  std::ostream& err = environment.err ? *environment.err : std::cerr;

  CLI::App app{"The headless ringtone app: browse the catalogue, keep a list, make ringtones.",
               "zorvik"};
  app.require_subcommand(1);
  app.fallthrough();
  Arguments a;
  a.timeout = environment.timeoutSeconds;
  app.add_option("--home", a.session.home,
                 "App home (default $ZORVIK_HOME or ~/.local/share/zorvik)");
  app.add_option("--server", a.session.server, "Catalogue server URL, kept as the chosen server");
  app.add_option("--gif-server", a.session.gifServer, "GIF search service URL for this run");
  app.add_option("--analytics-server", a.session.analyticsServer,
                 "Analytics collection server URL for this run");
  app.add_option("--container-server", a.session.containerServer,
                 "Tag-manager container server URL for this run");
  app.add_option("--push-server", a.session.pushServer,
                 "Push backend URL (installation records) for this run");
  app.add_option("--store-lookup", a.session.storeLookup,
                 "App store version lookup URL for this run");
  app.add_option("--kit-server", a.session.kitServer,
                 "Kit service URL (kit settings, build registration) for this run");
  app.add_option("--ad-server", a.session.adServer, "Ad delivery host URL for this run");
  app.add_flag("--json", a.json, "One JSON object per line");
  // Checked here rather than by the library's range validator, which formats its description
  // through a string stream at every start.
  app.add_option("--timeout", a.timeout, "Seconds to wait for one answer")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double seconds = 0;
            const char* end = text.data() + text.size();
            auto [stop, ec] = std::from_chars(text.data(), end, seconds);
            if (ec == std::errc() && stop == end && seconds >= 0.1 && seconds <= 86400) return {};
            return "takes a number of seconds from 0.1 to 86400, not \"" + text + "\"";
          },
          "FLOAT in [0.1 - 86400]"));
  app.add_flag("--verbose", a.session.verbose, "Show the app's log on stderr");
  // Hidden: the launch ends in a crash right after the app started (what the crash kit then
  // reports at the next launch).
  app.add_flag("--crash-after-launch", a.crashForTesting)->group("");

  Action action;
  // Checks of the arguments that need no app, made before it is launched.
  std::function<void()> check;
  auto command = [&](const char* name, const char* help, Action run) {
    auto* sub = app.add_subcommand(name, help);
    sub->callback([&action, run] { action = run; });
    return sub;
  };
  // A command taking one numeric ID.
  auto idCommand = [&](const char* name, const char* help,
                       std::function<void(AppSession&, OutputPrinter&, std::int64_t)> run) {
    addDecimal<std::int64_t>(command(name, help, [&a, run](auto& s, auto& p) { run(s, p, a.id); }),
                             "ID", a.id, 1, kMaxID)
        ->required();
  };
  namespace CC = CatalogueCommands;
  namespace UC = UserListCommands;
  command("charts", "Top ringtones", [&](auto& s, auto& p) { CC::charts(s, p); });
  command("search", "Search the catalogue", [&](auto& s, auto& p) { CC::search(s, p, a.text); })
      ->add_option("TEXT", a.text)
      ->required();
  idCommand("similar", "Ringtones like one of the catalogue", CC::similar);
  command("collections", "Ringtone collections", [&](auto& s, auto& p) { CC::collections(s, p); });
  idCommand("collection", "The ringtones of a collection", CC::collection);
  command("my-ringtones", "The user's ringtones", [&](auto& s, auto& p) { UC::myRingtones(s, p); });
  idCommand("add", "Take a catalogue ringtone into the user's list and download its audio",
            UC::add);
  idCommand("delete", "Remove a ringtone from the user's list", UC::remove);
  command("sync", "Send pending uploads and deletes", [&](auto& s, auto& p) { UC::sync(s, p); });
  command("categories", "Wallpaper categories", [&](auto& s, auto& p) { CC::categories(s, p); });
  auto* wallpapers = command("wallpapers", "Wallpapers of a category",
                             [&](auto& s, auto& p) { CC::wallpapers(s, p, a.id, a.page); });
  addDecimal<std::int64_t>(wallpapers, "CATEGORY_ID", a.id, 1, kMaxID)->required();
  addDecimal<std::int32_t>(wallpapers, "--page", a.page, 0, 100000, "Page, from 0");
  command("gifs", "Trending GIFs, or those matching TEXT", [&](auto& s, auto& p) {
    CC::gifs(s, p, a.optionalText);
  })->add_option("TEXT", a.optionalText);
  auto* make = command("make-ringtone", "Cut a ringtone out of a song", [&](auto& s, auto& p) {
    EditorCommands::makeRingtone(s, p, a.song, a.start, a.end, !a.noFade);
  });
  make->add_option("SONG", a.song)->required();
  make->add_option("--start", a.start, "Start, in seconds")->required();
  make->add_option("--end", a.end, "End, in seconds")->required();
  make->add_flag("--no-fade", a.noFade, "No fade in and out");
  make->parse_complete_callback([&] {
    a.media = true;
    check = [&] { EditorCommands::checkCut(a.start, a.end); };
  });
  auto* waveform = command("waveform", "Draw a song's waveform", [&](auto& s, auto& p) {
    EditorCommands::waveform(s, p, a.song, a.out);
  });
  waveform->add_option("SONG", a.song)->required();
  waveform->add_option("--out", a.out, "PNG file to write")->required();
  waveform->parse_complete_callback([&] { a.media = true; });
  auto* videoTone = command("video-tone", "Make a GIF video tone", [&](auto& s, auto& p) {
    EditorCommands::videoTone(s, p, a.gifID, a.ringtoneID);
  });
  videoTone->add_option("--gif", a.gifID, "GIF id")->required();
  addDecimal<std::int64_t>(videoTone, "--ringtone", a.ringtoneID, 1, kMaxID, "Ringtone id")
      ->required();
  videoTone->parse_complete_callback([&] {
    a.media = true;
    check = [&] { EditorCommands::checkGifID(a.gifID); };
  });
  auto* open =
      command("open", "Open the app with a URL (zorvik://ringtone/ID, ...) or a quick action",
              [&](auto& s, auto& p) { AppCommands::open(s, p, a.optionalText, a.shortcut); });
  open->add_option("URL", a.optionalText, "The app URL");
  open->add_option("--shortcut", a.shortcut, "A quick action type (Wallpapers, CreateRingtone)");
  open->parse_complete_callback([&] {
    a.session.display = true;
    check = [&] { AppCommands::checkOpen(a.optionalText, a.shortcut); };
  });
  command("status", "The app's state: sign-in, server, container settings, stored hits",
          [&](auto& s, auto& p) { AppCommands::status(s, p); });
  auto* screens = command("screens", "Draw the app's screens as PNG files",
                          [&](auto& s, auto& p) { AppCommands::screens(s, p, a.out); });
  screens->add_option("--out", a.out, "Folder for the PNG files")->required();
  screens->parse_complete_callback([&] { a.session.display = true; });
  bool demo = false;
  app.add_subcommand(
         "demo", "Run the main journey against a development server started here, in a fresh home")
      ->callback([&demo] { demo = true; });

  std::vector<const char*> argv{"zorvik"};
  for (auto& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help, out, err) == 0 ? kExitSuccess : kExitUsage;
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help, out, err) == 0 ? kExitSuccess : kExitUsage;
  } catch (const CLI::ParseError& error) {
    err << "zorvik: " << TerminalText::errorLine(error.what()) << "\n"
        << "Run \"zorvik --help\" for the commands and options.\n";
    return kExitUsage;
  }

  CommandEnvironment local = environment;
  local.out = &out;
  local.err = &err;
  local.timeoutSeconds = a.timeout;
  try {
    OutputPrinter printer(out, a.json);
    if (demo) {
      DemoCommand::run(a.session, local, printer);
      return kExitSuccess;
    }
    if (check) check();
    if (a.media) (void)platform::media::loadMediaLibraries();
    AppSession session(a.session, local);
    if (a.crashForTesting) Vovudivirez::sharedInstance()->crash();
    action(session, printer);
    out.flush();
    return kExitSuccess;
  } catch (const UsageFailure& failure) {
    err << "zorvik: " << TerminalText::errorLine(failure.what()) << "\n";
    return kExitUsage;
  } catch (const std::exception& failure) {
    // CommandFailure, platform::Exception and anything else that ended the command.
    err << "zorvik: " << TerminalText::errorLine(failure.what()) << "\n";
  }
  return kExitFailure;
}
