#include "cli/ZorvikCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "app/api/ZVConnection.h"
#include "app/api/ZVSearchText.h"
#include "cli/AppCommands.h"
#include "cli/AppSession.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/DemoCommand.h"
#include "cli/EditorCommands.h"
#include "cli/OutputFile.h"
#include "cli/OutputPrinter.h"
#include "cli/StandardOutput.h"
#include "cli/TerminalText.h"
#include "cli/UserListCommands.h"
#include "cli/UserPath.h"
#include "kits/crash/Vovudivirez.h"
#include "platform/foundation/URL.h"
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
  bool resendRefused = false;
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

// A flag given twice is a usage error, as an option with a value is (the library takes the last
// of a flag's repeats unless told otherwise).
CLI::Option* once(CLI::Option* flag) {
  return flag->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Checks of option and argument text; each answers what is wrong, or nothing. The library puts
// the option's name before it.
CLI::Validator checked(std::function<std::string(const std::string&)> check) {
  return CLI::Validator([check = std::move(check)](std::string& text) { return check(text); }, "");
}

// Text that names something (a file, a folder, a search): an empty one is a mistake.
CLI::Validator notEmpty() {
  return checked([](const std::string& text) { return text.empty() ? "must not be empty" : ""; });
}

// Seconds written in decimal: digits with a fraction or not, a leading "-" allowed where the
// range is checked later (no exponent, no hexadecimal, no "inf").
std::optional<double> decimalSecondsOf(std::string_view text, bool signAllowed) {
  std::string_view digits = text;
  if (signAllowed && digits.starts_with('-')) digits.remove_prefix(1);
  const auto point = digits.find('.');
  const std::string_view whole = digits.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
  const auto onlyDigits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (whole.size() + fraction.size() == 0 || !onlyDigits(whole) || !onlyDigits(fraction))
    return std::nullopt;
  double seconds = 0;
  auto [stop, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (ec != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return seconds;
}

// Seconds written in decimal. Their range is checked with the other values of the command.
CLI::Validator decimalSeconds() {
  return checked([](const std::string& text) -> std::string {
    if (decimalSecondsOf(text, true)) return {};
    return "takes seconds as a decimal number, not \"" + text + "\"";
  });
}

// A search text: not empty, and no longer than the server takes.
CLI::Validator searchText() {
  return checked([](const std::string& text) -> std::string {
    if (text.empty()) return "must not be empty";
    return ZVSearchText::tooLong(text);
  });
}

// The base URL of a server; `originOnly`: the catalogue's, whose requests name their whole path
// (so one given here would be dropped).
CLI::Validator serverURL(bool originOnly) {
  return checked([originOnly](const std::string& text) -> std::string {
    const auto parsed = platform::URL::fromString(text);
    if (!ZVConnection::originOf(text) || !parsed)
      return "needs an http or https URL, not \"" + text + "\"";
    // "http://host:/": a port announced and not given.
    const auto authority = text.find("://") + 3;
    const auto authorityEnd = std::min(text.find_first_of("/?#", authority), text.size());
    if (text[authorityEnd - 1] == ':') return "names no port after its \":\" in \"" + text + "\"";
    if (originOnly &&
        ((parsed->path() != "" && parsed->path() != "/") || parsed->query() || parsed->fragment()))
      return "takes the server's address only (scheme, host and port), not a path, query or "
             "fragment: \"" +
             text + "\"";
    return {};
  });
}

// A text argument that must not be empty, shown in the help as `type`.
CLI::Option* addText(CLI::App& command, const std::string& name, std::string& target,
                     const std::string& type, const std::string& help) {
  return command.add_option(name, target, help)->type_name(type)->check(notEmpty());
}

// A path the user names (a file, a folder), read as the system reads it.
CLI::Option* addPath(CLI::App& command, const std::string& name, std::string& target,
                     const std::string& type, const std::string& help) {
  return addText(command, name, target, type, help)->transform(UserPath::asTheSystemReadsIt);
}

// The text broken into lines of at most `width` characters between words (the library prints a
// help's closing paragraph as it is given).
std::string wrapped(std::string_view text, std::size_t width = 80) {
  std::string out;
  std::size_t lineStart = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, space - at);
    if (out.size() > lineStart && out.size() - lineStart + 1 + word.size() > width) {
      out += '\n';
      lineStart = out.size();
    } else if (out.size() > lineStart) {
      out += ' ';
    }
    out += word;
    at = space + 1;
  }
  return out;
}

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

// Adds a required id argument or option (a positive decimal number that fits 64 bits).
CLI::Option* addID(CLI::App& command, const std::string& name, std::int64_t& target,
                   const std::string& help) {
  return addDecimal<std::int64_t>(&command, name, target, 1, kMaxID, help)
      ->type_name("ID")
      ->required();
}

// A command taking one numeric ID.
void runsWithID(CLI::App& command, Parsed& p, const std::string& help,
                void (*run)(AppSession&, OutputPrinter&, std::int64_t)) {
  addID(command, "ID", p.a.id, help);
  runs(command, p, [&p, run](auto& s, auto& o) { run(s, o, p.a.id); });
}

namespace CC = CatalogueCommands;
namespace UC = UserListCommands;

// The commands, in the order --help lists them, with what their help says. Each adds its own
// arguments to its subcommand.
struct Command {
  const char* name;
  const char* help;
  const char* more;  // the help's closing paragraph: defaults, limits, files; may be empty
  void (*setUp)(CLI::App& command, Parsed& p);
};
const Command kCommands[] = {
    {"charts", "The catalogue's top ringtones: id, artist - title, length", "",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::charts(s, o); }); }},
    {"search", "Catalogue ringtones whose title or artist holds TEXT", "",
     [](CLI::App& c, Parsed& p) {
       c.add_option("TEXT", p.a.text, "What to look for")
           ->type_name("TEXT")
           ->check(searchText())
           ->required();
       runs(c, p, [&p](auto& s, auto& o) { CC::search(s, o, p.a.text); });
     }},
    {"similar", "Catalogue ringtones like ringtone ID", "",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, "A catalogue ringtone's id", CC::similar); }},
    {"collections", "The ringtone collections: id, name, number of ringtones", "",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::collections(s, o); }); }},
    {"collection", "The ringtones of collection ID", "",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, "A collection's id", CC::collection); }},
    {"my-ringtones", "Your ringtones, merged with your list on the server",
     "Each line ends with the ringtone's file on this device (file=...) when it has one, and "
     "upload-pending for a made ringtone not on the server yet (upload-refused when the server "
     "refused it: see sync). Offline the stored list is printed, then the command exits 1.",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { UC::myRingtones(s, o); }); }},
    {"add", "Take catalogue ringtone ID into your list and download its audio",
     "The audio is kept as Documents/<artist> - <title>_<ID>.m4r in the app home. When the "
     "ringtone joined your list but its audio could not be had, the command says so and exits "
     "1; run it again to fetch the audio.",
     [](CLI::App& c, Parsed& p) { runsWithID(c, p, "A catalogue ringtone's id", UC::add); }},
    {"delete", "Remove ringtone ID from your list, here and on the server",
     "Its file on this device is deleted with it (a made ringtone's too). A delete the server "
     "does not take stays queued: \"zorvik sync\" sends it again.",
     [](CLI::App& c, Parsed& p) {
       runsWithID(c, p, "The id of a ringtone of your list", UC::remove);
     }},
    {"sync", "Send the uploads and deletes the server has not had, then merge its list",
     "Exits 1 while any upload or delete is still pending, or refused by the server: a made "
     "ringtone whose upload the server refused is sent again with --resend-refused, and its row "
     "is dropped by the sync after its file is removed.",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { UC::sync(s, o, p.a.resendRefused); });
       once(c.add_flag("--resend-refused", p.a.resendRefused,
                       "Send again the uploads the server refused"));
     }},
    {"categories", "The wallpaper categories: id, name", "",
     [](CLI::App& c, Parsed& p) { runs(c, p, [](auto& s, auto& o) { CC::categories(s, o); }); }},
    {"wallpapers", "The wallpapers of category CATEGORY_ID, a page at a time: id, picture URL", "",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { CC::wallpapers(s, o, p.a.id, p.a.page); });
       addID(c, "CATEGORY_ID", p.a.id, "A wallpaper category's id");
       addDecimal<std::int32_t>(&c, "--page", p.a.page, 0, 100000,
                                "The page, from 0 to 100000 (21 wallpapers a page)")
           ->type_name("N")
           ->default_str("0");
     }},
    {"gifs", "The trending GIFs, or those matching TEXT: id, video URL", "",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { CC::gifs(s, o, p.a.optionalText); });
       c.add_option("TEXT", p.a.optionalText, "What to look for (none: the trending GIFs)")
           ->check(searchText());
     }},
    {"make-ringtone", "Cut a ringtone out of a song and add it to your list",
     "The cut runs from --start to --end: from 8 to 30 s long, within the song. It fades in over "
     "its first 2 s and out over its last 2 s (linearly) unless --no-fade. The ringtone is "
     "written as Documents/<artist> - <title> <dd MMMM yyyy HH-mm-ss>.m4r in the app home "
     "(\"Unknown\" for a missing tag; \" 2\", \" 3\", ... before .m4r when the name is taken), "
     "the path is printed and the upload starts; offline it waits for \"zorvik sync\".",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) {
         EditorCommands::makeRingtone(s, o, p.a.song, p.a.start, p.a.end, !p.a.noFade);
       });
       addPath(c, "SONG", p.a.song, "FILE", "The song: an audio file in any format FFmpeg reads")
           ->required();
       c.add_option("--start", p.a.start, "Where the cut starts, in seconds from 0")
           ->type_name("SECONDS")
           ->check(decimalSeconds())
           ->required();
       c.add_option("--end", p.a.end, "Where it ends, 8 to 30 s after --start")
           ->type_name("SECONDS")
           ->check(decimalSeconds())
           ->required();
       once(c.add_flag("--no-fade", p.a.noFade, "No fade in and out"));
       c.parse_complete_callback([&p] {
         p.a.media = true;
         p.check = [&p] { EditorCommands::checkCut(p.a.start, p.a.end); };
       });
     }},
    {"waveform", "Draw a song's waveform as a PNG file",
     "The picture is 200 pixels high and 64 pixels wide for each second of the song (a 60 s "
     "song: 3840 x 200); a song longer than 511 s is drawn whole in at most 32767, with fewer "
     "pixels a second. The path is printed.",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { EditorCommands::waveform(s, o, p.a.song, p.a.out); });
       addPath(c, "SONG", p.a.song, "FILE", "The song: an audio file in any format FFmpeg reads")
           ->required();
       addPath(c, "--out", p.a.out, "FILE", "The PNG file to write")->required();
       c.parse_complete_callback([&p] {
         p.a.media = true;
         p.a.session.signsIn = false;
       });
     }},
    {"video-tone", "Make a GIF video tone: the GIF's video with ringtone ID's audio",
     "The GIF must be among the trending GIFs (\"zorvik gifs\"), and the ringtone's audio on "
     "this device (\"zorvik add ID\"). The MP4 is kept as Documents/VideoTones/<GIF id>.mp4, "
     "or as <GIF id> 2.mp4, 3, ... when that name is taken: a video tone kept before is never "
     "replaced.",
     [](CLI::App& c, Parsed& p) {
       runs(c, p,
            [&p](auto& s, auto& o) { EditorCommands::videoTone(s, o, p.a.gifID, p.a.ringtoneID); });
       addText(c, "--gif", p.a.gifID, "GIF_ID", "A trending GIF's id")->required();
       addID(c, "--ringtone", p.a.ringtoneID, "The id of a ringtone of your list");
       c.parse_complete_callback([&p] {
         p.a.media = true;
         p.check = [&p] { EditorCommands::checkGifID(p.a.gifID); };
       });
     }},
    {"open", "Open the app with a URL or a quick action and print the screen it shows",
     "URLs: zorvik://ringtone/ID (the ringtone's screen, which adds it to your list; ID a "
     "positive decimal number), zorvik://popular, zorvik://collections, zorvik://wallpaper. "
     "Exits 1 when nothing in the app answers, or the screen cannot show what it opened.",
     [](CLI::App& c, Parsed& p) {
       runs(c, p,
            [&p](auto& s, auto& o) { AppCommands::open(s, o, p.a.optionalText, p.a.shortcut); });
       c.add_option("URL", p.a.optionalText, "The app URL")->check(notEmpty());
       c.add_option("--shortcut", p.a.shortcut, "A quick action: Wallpapers or CreateRingtone")
           ->type_name("TYPE")
           ->check(notEmpty());
       c.parse_complete_callback([&p] {
         p.a.session.display = true;
         p.check = [&p] { AppCommands::checkOpen(p.a.optionalText, p.a.shortcut); };
       });
     }},
    {"status", "The app's state: sign-in, server, container settings, stored hits", "",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [](auto& s, auto& o) { AppCommands::status(s, o); });
       c.parse_complete_callback([&p] { p.a.session.readsContainer = true; });
     }},
    {"screens", "Draw the app's screens as PNG files, 640 x 1136 pixels each",
     "Each screen is written as FOLDER/<scene>.png once what it shows has come; the first "
     "screen whose list or preview cannot be had ends the command (exit 1). Nothing of your "
     "list changes.",
     [](CLI::App& c, Parsed& p) {
       runs(c, p, [&p](auto& s, auto& o) { AppCommands::screens(s, o, p.a.out); });
       addPath(c, "--out", p.a.out, "FOLDER", "The folder for the PNG files (made if missing)")
           ->required();
       c.parse_complete_callback([&p] {
         p.a.session.display = true;
         p.check = [&p] { OutputFile::makeFolder(p.a.out); };
       });
     }},
    {"demo", "Run the main journey against a development server started here, in a fresh home", "",
     [](CLI::App& c, Parsed& p) { c.callback([&p] { p.demo = true; }); }},
};

// The commands that only fetch and print, report or draw: they ask no service their options do
// not name, and their launch starts only what they use (see SessionOptions::onlyNamedServices).
constexpr std::string_view kShortCommands[] = {
    "charts",     "search", "similar",  "collections", "collection",  "categories",
    "wallpapers", "gifs",   "waveform", "status",      "my-ringtones"};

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
    if (option->get_expected_max() != 0 && equals == std::string_view::npos) ++i;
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
  addPath(app, "--home", a.session.home, "FOLDER",
          "The app home (default $ZORVIK_HOME, else ~/.local/share/zorvik): a new or empty "
          "folder, or one the app made");
  // The servers of one run, each checked as a URL before anything starts.
  const struct {
    const char* name;
    std::optional<std::string>& target;
    const char* help;
  } servers[] = {
      {"--server", a.session.server,
       "The catalogue server, kept for later runs (even when it fails)"},
      {"--gif-server", a.session.gifServer, "The GIF search service for this run"},
      {"--analytics-server", a.session.analyticsServer,
       "The analytics collection server for this run"},
      {"--container-server", a.session.containerServer,
       "The tag-manager container server for this run"},
      {"--push-server", a.session.pushServer,
       "The push backend (installation records) for this run"},
      {"--store-lookup", a.session.storeLookup, "The app store's version lookup for this run"},
      {"--kit-server", a.session.kitServer,
       "The kit service (settings, builds, crash reports) for this run"},
      {"--ad-server", a.session.adServer, "The ad delivery host for this run"},
  };
  for (const auto& server : servers)
    app.add_option(server.name, server.target, server.help)
        ->type_name("URL")
        ->check(serverURL(std::string_view(server.name) == "--server"));
  once(app.add_flag("--json", a.json, "One JSON object per line, with the model's JSON keys"));
  // Checked here rather than by the library's range validator, which formats its description
  // through a string stream at every start.
  app.add_option("--timeout", a.timeout,
                 "The longest the command's waits take together, from 0.1 to 86400")
      ->type_name("SECONDS")
      ->default_str(ZVConnection::numberText(environment.timeoutSeconds))
      ->check(checked([](const std::string& text) -> std::string {
        const auto seconds = decimalSecondsOf(text, false);
        if (seconds && *seconds >= 0.1 && *seconds <= 86400) return {};
        return "takes a decimal number of seconds from 0.1 to 86400, not \"" + text + "\"";
      }));
  once(app.add_flag("--verbose", a.session.verbose, "Show the app's log on stderr"));
  // Hidden: the launch ends in a crash right after the app started (what the crash kit then
  // reports at the next launch).
  once(app.add_flag("--crash-after-launch", a.crashForTesting))->group("");

  // A word in the command's place that names none is refused before the parser, which would only
  // say that a command is required.
  const auto named = namedCommand(app, arguments);
  const bool known = named && std::any_of(std::begin(kCommands), std::end(kCommands),
                                          [&](const Command& c) { return c.name == *named; });
  auto usage = [&err](const std::string& what) {
    err << "zorvik: " << TerminalText::errorLine(what) << "\n"
        << "Run \"zorvik --help\" for the commands and options.\n";
    return kExitUsage;
  };
  // An option given twice: the library counts the values it expected.
  auto usageOf = [&usage](const CLI::ParseError& error) {
    std::string what = error.what();
    constexpr std::string_view kTwice = ": At Most 1 required but received ";
    if (auto at = what.find(kTwice); at != std::string::npos)
      what = what.substr(0, at) + " is given " + what.substr(at + kTwice.size()) +
             " times; give it once";
    return usage(what);
  };
  if (named && !known) return usage("\"" + std::string(*named) + "\" is not a zorvik command");
  // Only the named command is set up: the parser reads the line the same way with or without
  // the others, and setting up each command's arguments is most of its work. Help and lines that
  // name no command see every command.
  for (const Command& c : kCommands) {
    if (commands == ParserCommands::Named && known && c.name != *named) continue;
    CLI::App& command = *app.add_subcommand(c.name, c.help);
    if (*c.more) command.footer(wrapped(c.more));
    c.setUp(command, p);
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
    return usageOf(error);
  }
  // A home named by the environment is named: an empty one is a mistake, not the default.
  if (a.session.home.empty()) {
    if (const char* home = std::getenv("ZORVIK_HOME"); home && !*home)
      return usage(
          "ZORVIK_HOME is empty; set it to the app home's folder, or unset it for the "
          "default");
  }

  a.session.onlyNamedServices =
      known && std::find(std::begin(kShortCommands), std::end(kShortCommands), *named) !=
                   std::end(kShortCommands);
  CommandEnvironment local = environment;
  local.out = &out;
  local.err = &err;
  local.timeoutSeconds = a.timeout;
  // Every wait of the command draws from this one deadline.
  local.startDeadline();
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
    return usage(failure.what());
  } catch (const std::exception& failure) {
    // CommandFailure, platform::Exception and anything else that ended the command.
    err << "zorvik: " + TerminalText::errorLine(failure.what()) + "\n";  // one write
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
  // One write, so that no other thread's line lands inside it.
  (environment.err ? *environment.err : std::cerr)
      << "zorvik: write error" + (reason ? std::string(": ") + std::strerror(reason) : "") + "\n";
  return kExitFailure;
}
