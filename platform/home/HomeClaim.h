#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Result.h"
#include "platform/home/HomeLocation.h"

namespace platform {

// Which folder may be the app's home. The app works only in a home of its own: a new folder it
// makes in an existing one, an empty folder, or a folder it made before, which carries the
// marker file (Sandbox::kHomeMarkerName, written first in a home the app makes or takes). A home
// of an earlier version, which has no marker, is one that holds the app's preferences or its
// lock file and nothing at its top level that the app does not make: it is taken and marked.
// Any other folder (a user's own) is refused, and so are $HOME and every folder that holds it
// ("/" among them), whatever they hold: of it only the top-level names and the kind of two
// entries are read, and nothing is made or removed. The folder taken is held (HomeFolder) for
// the rest of the process: its path is never resolved again. Thread-safe; called at a launch,
// before the home's lock is taken.
class HomeClaim {
 public:
  // Errors of a refused home: the folder is not the app's (kNotTheAppsError), or is an earlier
  // version's home that also holds files the app did not make, which its text names as what to
  // move out (kEarlierHomeError), or a new one would be made in a folder that is not there
  // (kNotMadeError). Failures of the system while it is made are in the POSIX domain.
  static constexpr const char* kErrorDomain = HomeLocation::kRefusalDomain;
  static constexpr std::int64_t kNotTheAppsError = 1;
  static constexpr std::int64_t kNotMadeError = 2;
  static constexpr std::int64_t kEarlierHomeError = 3;

  // Makes Sandbox::home() (only its own folder; the default one's below the user's folder) and
  // marks it, or takes it as it is when it is the app's; the error says why it is refused.
  static OptionalError claim();

  static bool isRefusal(const Error& error) { return error.domain == kErrorDomain; }
};

}  // namespace platform
