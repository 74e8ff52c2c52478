#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/webengine/HeadlessDisplay.h"

namespace platform::webengine {

// The prefix of the page host's private folders.
inline constexpr std::string_view kPageHostFolderPrefix = "zorvik-pages";
// The longest path a Unix socket may have, and the room the engine takes below its private
// folder for one: its sandbox's bus proxy listens at "/run/webkitgtk/bus-proxy-XXXXXX" there
// (31 characters, and a few to spare).
inline constexpr std::size_t kLongestSocketPath = 107;
inline constexpr std::size_t kEngineSocketRoom = 34;

// A private folder (mode 0700) in the temporary folder, "<prefix>-<pid>-XXXXXX", for what a page
// host and its display write, and the mark that it is in use: the folder's own lock (flock), held
// by this object's open handle on it for as long as it lives. A process that ends however it ends
// lets go of the lock, in whatever pid namespace it ran, so a folder whose lock can be taken has
// no owner left. Beside what the host writes it keeps a note of the display the owner started,
// so that whoever removes the folder after its owner ended removes the display's socket too.
// Not copyable; moving hands the lock over.
class PrivateFolder {
 public:
  // Makes one, after removing the folders of `prefix` whose owner has ended (removeAbandoned),
  // with `room` characters left below it for a socket's path: in the temporary folder (TMPDIR),
  // else, where its path is too long for that, in the machine's (/tmp). Fails saying why when
  // none can be made (no temporary folder, or one the process cannot write in).
  static Result<PrivateFolder> make(std::string_view prefix = kPageHostFolderPrefix,
                                    std::size_t room = 0);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  // Removes the folder (and lets go of its lock).
  ~PrivateFolder();

  const std::string& path() const { return path_; }
  // Notes the display whose server and files go with the folder, as much as is known of it (the
  // note is replaced whole, never seen half written).
  void noteDisplay(const ServerMark& server) const;
  // Removes what is in the folder and the folder; the lock is let go of last.
  void remove();

 private:
  PrivateFolder(std::string path, int handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  int handle_ = -1;
};

// Removes the private folder at `path` (one of this user's, never through a link) once nobody
// holds its lock, waiting for that at most `waitSeconds`, after the display server its note
// names (its whole group) ended and what it made was removed (endServer, within the same time:
// a folder whose server's group is still ending stays, for a later sweep). Answers whether the
// folder was removed.
bool removeAbandonedFolder(const std::string& path, double waitSeconds = 0);

// The processes of this user's started at `since` or later (ProcessFacts::start) that run with
// one of their folders (the temporary, cache or runtime folder the host gives the engine's
// processes) in `folder`: the engine's own processes end a moment after their host, and one
// still starting makes its folders there (with their parents) until then. Any other process is
// none of the folder's business, whatever its environment says.
std::vector<pid_t> writersIn(const std::string& folder, unsigned long long since);
// Waits until none of them is left, `waitSeconds` at most (on handles on them); true once none is.
bool waitForWriters(const std::string& folder, unsigned long long since, double waitSeconds);

// Removes every folder of `prefix` in `parent` whose lock nobody holds (their owners ended without
// removing them: killed outright, with their sweeper).
void removeAbandonedFolders(const std::string& parent, std::string_view prefix);

}  // namespace platform::webengine
