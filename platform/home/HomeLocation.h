#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace platform {

// Where the app home is, and the file that marks a folder as one. The home is the Environment's,
// else $ZORVIK_HOME, else ~/.local/share/zorvik. Nothing here looks into the home. Thread-safe.
class HomeLocation {
 public:
  // The file that marks a folder as a home the app made or took (HomeClaim).
  static constexpr const char* kMarkerName = "zorvik.home";

  // The home as an absolute, normalised path.
  static std::string home();
  // Whether the path is absolute and plain, as the app writes its paths: no empty, "." or ".."
  // component (a trailing "/" aside). Async-signal-safe.
  static bool isPlain(std::string_view path) noexcept;
  // The user's own folder: $HOME, else the account's. It is never taken as a home, nor is any
  // folder that holds it.
  static std::string userFolder();
  // The existing folder a missing home is made in: the chosen home's parent, or the user's own
  // folder, below which the default home is made.
  static std::string homeBase();

  // The domain of the errors that refuse a folder as the home or as one of its folders (code 1:
  // it is not the app's, HomeClaim::kNotTheAppsError).
  static constexpr const char* kRefusalDomain = "viz.vesk.Zorvik.Home";
  // The refusal of a folder the app keeps its files in (`shown` names it) unless it is the user's
  // own, as ssh asks of ~/.ssh: owned by the user the app runs as, and writable by no one else (a
  // folder another user can write in may hold a Library, a keychain, of theirs, which the app
  // would take for the user's). The error names the folder, its owner and mode, and the mend.
  static OptionalError unsafeFolder(int folder, const std::string& shown);
  // The path in single quotes, as a shell reads it, for the commands a line gives.
  static std::string shellQuoted(const std::string& path);
  // The home when the path lies in it (one command given for it mends every folder below), else
  // the path.
  static std::string wholeHomeOr(const std::string& path);
  // The way out for an entry another user owns (a restore made with sudo): "if it is yours
  // (restored with sudo), run "sudo chown -R <uid>:<gid> '<home>'"", one command for the whole
  // home that the path lies in (the path itself elsewhere), so that every entry of it, the lock,
  // the store and its side files among them, is the user's again in one round.
  static std::string ownWholeHome(const std::string& path);

  // Writes the marker into the open home folder unless one is there (a home emptied while the
  // app ran gets it back before the app makes its folders again, so the next launch takes it).
  static OptionalError mark(int folder, const std::string& home);
};

}  // namespace platform
