/*
 * Keeps a tally of one folder's entries and, when a new file pushes it past the budget, removes
 * entries from the oldest end. The tally is three pieces that must agree: entries_ finds an entry
 * by name, byAge_ sorts the same entries by age, and bytes_ is the sum of their sizes. The private
 * load, count and drop change them without locking, so their caller must hold mutex_, as added
 * does.
 */
#include "platform/app/CacheFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/app/PartialFile.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {
namespace {

struct Stat {
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;  // ns since 1970
};

// The entry as it is (a link not followed): a regular file's size, nothing for anything else.
std::optional<Stat> statAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  Stat found;
  if (S_ISREG(st.st_mode)) found.bytes = static_cast<std::uint64_t>(st.st_size);
  found.modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return found;
}

// Holds the folder's descriptor for one scope; fd() is -1 when the folder could not be opened. Not
// copyable, since two copies would close the same descriptor twice.
class FolderHandle {
 public:
  explicit FolderHandle(const std::string& path) {
    auto opened = Sandbox::openChecked(path, O_RDONLY | O_DIRECTORY);
    if (opened) fd_ = *opened;
  }
  ~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace

std::uint64_t CacheFolder::countedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t CacheFolder::countedEntries() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void CacheFolder::forget() {
  std::lock_guard lock(mutex_);
  folder_.clear();
  entries_.clear();
  byAge_.clear();
  bytes_ = 0;
}

void CacheFolder::count(const std::string& name, std::uint64_t bytes, std::int64_t modified) {
  // Dropped first, so a name counted again does not add its bytes twice.
  drop(name);
  // order_ keeps the keys of byAge_ unique: two files with the same time would otherwise share one
  // key, and the second would be missing from it.
  Entry entry{bytes, {modified, ++order_}};
  byAge_.emplace(entry.age, name);
  entries_.emplace(name, entry);
  bytes_ += bytes;
}

void CacheFolder::drop(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  bytes_ -= it->second.bytes;
  byAge_.erase(it->second.age);
  entries_.erase(it);
}

void CacheFolder::load(const std::string& folder) {
  entries_.clear();
  byAge_.clear();
  bytes_ = 0;
  folder_ = folder;
  FolderHandle handle(folder);
  auto names = FileIO::list(folder);
  if (handle.fd() < 0 || !names) return;
  for (const auto& name : *names) {
    if (PartialFile::isPartialName(name)) continue;
    if (auto found = statAt(handle.fd(), name)) count(name, found->bytes, found->modified);
  }
}

std::size_t CacheFolder::added(const std::string& folder, const std::string& name) {
  // Asked before the lock is taken, so a budget function may itself call countedBytes or
  // countedEntries without a deadlock.
  const Budget budget = budget_();
  std::lock_guard lock(mutex_);
  if (folder != folder_) load(folder);
  {
    FolderHandle handle(folder);
    auto found = handle.fd() < 0 ? std::nullopt : statAt(handle.fd(), name);
    if (!found) return 0;
    // Counted as the newest whatever its time says: it was just written.
    drop(name);
    // With 2000 the newest time counted, a file dated 1000 is counted at 2000, and its higher
    // order number sorts it last.
    const std::int64_t newest =
        byAge_.empty() ? found->modified : std::max(found->modified, byAge_.rbegin()->first.first);
    count(name, found->bytes, newest);
  }
  std::size_t removed = 0;
  // The last entry left is the file just written: one of 40 bytes stays under a budget of 25.
  while ((bytes_ > budget.bytes || entries_.size() > budget.entries) && entries_.size() > 1) {
    // A copy, because drop erases the map node that holds the name.
    const std::string oldest = byAge_.begin()->second;
    drop(oldest);
    auto gone = FileIO::removeAll(folder + "/" + oldest);
    if (!gone) Log::warning("A cached file could not be removed: " + gone.error().toString());
    ++removed;
  }
  return removed;
}

}  // namespace platform
