#include "cli/ZorvikCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstring>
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
#include "cli/StandardOutput.h"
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

// What the command line says: the arguments, the chosen command's action and the checks of its
// arguments that need no app, made before the app is launched.
struct Parsed {
  Arguments a;
  Action action;
  std::function<void()> check;
  bool demo = false;
};

// The chosen command runs `run` once the whole line is parsed.
void runs(CLI::App& command, Parsed& p, Action run) {
  command.callback([&p, run = std::move(run)] { p.action = run; });
}

// A command taking one numeric ID.
void runsWithID(CLI::App& command, Parsed& p,
                void (*run)(AppSession&, OutputPrinter&, std::int64_t)) {
  addDecimal<std::int64_t>(&command, "ID", p.a.id, 1, kMaxID)->required();
  runs(command, p, [&p, run](auto& s, auto& o) { run(s, o, p.a.id); });
}

namespace CC = CatalogueCommands;
namespace UC = UserListCommands;

// The commands, in the order --help lists them. Each adds its own arguments to its subcommand.
struct Command {
  const char* name;
  const char* help;
  void (*setUp)(CLI::App& command, Parsed& p);
};
const Command kCommands[] = {
    {"charts", "Top ringtones",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::charts(s, o); }); }},
    {"search", "Search the catalogue",
     [](CLI::App& c, Parsed& p) {
       c.add_option("TEXT", p.a.text)->required();
       runs(c, p, [&p](auto& s, auto& o) { CC::search(s, o, p.a.text); });
     }},
    {"similar", "Ringtones like one of the catalogue",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, CC::similar); }},
    {"collections", "Ringtone collections",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::collections(s, o); }); }},
    {"collection", "The ringtones of a collection",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, CC::collection); }},
    {"my-ringtones", "The user's ringtones",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { UC::myRingtones(s, o); }); }},
    {"add", "Take a catalogue ringtone into the user's list and download its audio",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, UC::add); }},
    {"delete", "Remove a ringtone from the user's list",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, UC::remove); }},
    {"sync", "Send pending uploads and deletes",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { UC::sync(s, o); }); }},
    {"categories", "Wallpaper categories",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::categories(s, o); }); }},
    {"wallpapers", "Wallpapers of a category",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { CC::wallpapers(s, o, p.a.id, p.a.page); });
       addDecimal<std::int64_t>(&c, "CATEGORY_ID", p.a.id, 1, kMaxID)->required();
       addDecimal<std::int32_t>(&c, "--page", p.a.page, 0, 100000, "Page, from 0");
     }},
    {"gifs", "Trending GIFs, or those matching TEXT",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { CC::gifs(s, o, p.a.optionalText); });
       c.add_option("TEXT", p.a.optionalText);
     }},
    {"make-ringtone", "Cut a ringtone out of a song",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) {
         EditorCommands::makeRingtone(s, o, p.a.song, p.a.start, p.a.end, !p.a.noFade);
       });
       c.add_option("SONG", p.a.song)->required();
       c.add_option("--start", p.a.start, "Start, in seconds")->required();
       c.add_option("--end", p.a.end, "End, in seconds")->required();
       c.add_flag("--no-fade", p.a.noFade, "No fade in and out");
       c.parse_complete_callback([&p] {
         p.a.media = true;
         p.check = [&p] { EditorCommands::checkCut(p.a.start, p.a.end); };
       });
     }},
    {"waveform", "Draw a song's waveform",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { EditorCommands::waveform(s, o, p.a.song, p.a.out); });
       c.add_option("SONG", p.a.song)->required();
       c.add_option("--out", p.a.out, "PNG file to write")->required();
       c.parse_complete_callback([&p] { p.a.media = true; });
     }},
    {"video-tone", "Make a GIF video tone",
     [](CLI::App& c, Parsed& p) {
       runs(c, p,
            [&p](auto& s, auto& o) { EditorCommands::videoTone(s, o, p.a.gifID, p.a.ringtoneID); });
       c.add_option("--gif", p.a.gifID, "GIF id")->required();
       addDecimal<std::int64_t>(&c, "--ringtone", p.a.ringtoneID, 1, kMaxID, "Ringtone id")
           ->required();
       c.parse_complete_callback([&p] {
         p.a.media = true;
         p.check = [&p] { EditorCommands::checkGifID(p.a.gifID); };
       });
     }},
    {"open", "Open the app with a URL (zorvik://ringtone/ID, ...) or a quick action",
     [](CLI::App& c, Parsed& p) {
       runs(c, p,
            [&p](auto& s, auto& o) { AppCommands::open(s, o, p.a.optionalText, p.a.shortcut); });
       c.add_option("URL", p.a.optionalText, "The app URL");
       c.add_option("--shortcut", p.a.shortcut, "A quick action type (Wallpapers, CreateRingtone)");
       c.parse_complete_callback([&p] {
         p.a.session.display = true;
         p.check = [&p] { AppCommands::checkOpen(p.a.optionalText, p.a.shortcut); };
       });
     }},
    {"status", "The app's state: sign-in, server, container settings, stored hits",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [](auto& s, auto& o) { AppCommands::status(s, o); });
     }},
    {"screens", "Draw the app's screens as PNG files",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { AppCommands::screens(s, o, p.a.out); });
       c.add_option("--out", p.a.out, "Folder for the PNG files")->required();
       c.parse_complete_callback([&p] { p.a.session.display = true; });
     }},
    {"demo", "Run the main journey against a development server started here, in a fresh home",
     [](CLI::App& c, Parsed& p) { c.callback([&p] { p.demo = true; }); }},
};

// The command the arguments name, when the global options before it are all known to the app:
// the first argument that is neither one of them nor the value of one. Nothing when help, an
// unknown option or "--" comes first, or no command follows.
std::optional<std::string_view> namedCommand(CLI::App& app,
                                             const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!argument.starts_with('-')) return argument;
    const auto equals = argument.find('=');
    const CLI::Option* option = app.get_option_no_throw(std::string(argument.substr(0, equals)));
    if (!option || option == app.get_help_ptr()) return std::nullopt;
    // An option with a value takes the next argument whatever it holds, unless given with "=".
    if (option->get_type_size() != 0 && equals == std::string_view::npos) ++i;
  }
  return std::nullopt;
}

// Runs the command line; answers its exit status before the output is checked.
int runLine(const std::vector<std::string>& arguments, CommandEnvironment& environment,
            ParserCommands commands) {
  std::ostream& out = environment.out ? *environment.out : std::cout;
  std::ostream& err = environment.err ? *environment.err : std::cerr;

  CLI::App app{"The headless ringtone app: browse the catalogue, keep a list, make ringtones.",
               "zorvik"};
  app.require_subcommand(1);
  app.fallthrough();
  Parsed p;
  Arguments& a = p.a;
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

  // Only the named command is set up: the parser reads the line the same way with or without
  // the others, and setting up each command's arguments is most of its work. Help, errors about
  // the command itself and lines that name no command see every command.
  const auto named =
      commands == ParserCommands::Named ? namedCommand(app, arguments) : std::nullopt;
  const bool known = named && std::any_of(std::begin(kCommands), std::end(kCommands),
                                          [&](const Command& c) { return c.name == *named; });
  for (const Command& c : kCommands) {
    if (known && c.name != *named) continue;
    c.setUp(*app.add_subcommand(c.name, c.help), p);
  }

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
    if (p.demo) {
      DemoCommand::run(a.session, local, printer);
      return kExitSuccess;
    }
    if (p.check) p.check();
    if (a.media) (void)platform::media::loadMediaLibraries();
    AppSession session(a.session, local);
    if (a.crashForTesting) Vovudivirez::sharedInstance()->crash();
    p.action(session, printer);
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

}  // namespace

int runZorvik(const std::vector<std::string>& arguments, CommandEnvironment& environment,
              ParserCommands commands) {
  const int status = runLine(arguments, environment, commands);
  // Output that could not be written fails the command, as it does the standard tools.
  std::ostream& out = environment.out ? *environment.out : std::cout;
  if (!out.flush().bad()) return status;
  auto* standard = dynamic_cast<StandardOutput*>(out.rdbuf());
  const int reason = standard ? standard->writeError() : 0;
  (environment.err ? *environment.err : std::cerr)
      << "zorvik: write error" << (reason ? std::string(": ") + std::strerror(reason) : "") << "\n";
  return kExitFailure;
}
