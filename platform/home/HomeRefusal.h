#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/home/HomeLocation.h"

namespace platform {

// The one rule for the user's state in the home: the app never replaces, overwrites or sets aside
// what it finds there in silence. Where the app keeps a file or folder of its own and finds
// something it did not make, cannot use or must not follow (another user's, a symbolic link, a
// FIFO, a socket or a device, another mount, a second name the app cannot tell from an attack),
// nothing of it is read, written, replaced or moved: the error names it, says why and what to do.
// What the app does set aside (a file of its own that no longer reads) is said too, through say().
// Thread-safe.
class HomeRefusal {
 public:
  // The domain and code of a refused entry; the claim's refusals share the domain.
  static constexpr const char* kDomain = HomeLocation::kRefusalDomain;
  static constexpr std::int64_t kRefusedEntryError = 4;
  // What the keychain's refusals call it.
  static constexpr const char* kKeychainFile = "the keychain file";

  // The refusal of the entry at `path`, as an open beneath the home refused it (`code`: EPERM,
  // ELOOP, EMLINK, EINVAL, EXDEV, EISDIR, ENOTDIR, or HomeFolder::kOpenToOthers for a folder):
  // "<what> <path> is not used: <why>; <what to do>", looked at once more to name its owner, what
  // a link leads to, what kind of file it is. `what` names the file for the user ("the keychain
  // file").
  static Error refused(const std::string& what, const std::string& path, int code);
  // As refused(), for the entry `name` of the open folder (the path shows it).
  static Error refusedAt(const std::string& what, const std::string& path, int code, int folder,
                         const char* name);
  static bool isRefusal(const Error& error) { return error.domain == kDomain; }

  // Says a line about the user's state (what was kept aside, and why) where the user sees it:
  // the sink a command installs, else the log.
  static void say(const std::string& line);
  using Sink = std::function<void(const std::string& line)>;
  // Installs the sink (nullptr: the log); answers the previous one.
  static Sink setSink(Sink sink);

  // "uid 1000 (alice)".
  static std::string ownerName(uid_t uid);
};

}  // namespace platform
