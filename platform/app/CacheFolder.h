#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace platform {

// A folder of cached files held within a budget of bytes and of entries. Each file the cache
// writes is counted as it is written, and the entries written longest ago are removed until the
// folder is within its budget again; the file just written stays (a budget is never smaller than
// the largest file its cache keeps). The folder is listed at the first count, and again when
// the cache writes into another folder (another home); unfinished files (PartialFile names) are
// neither counted nor removed, and an entry that is not a regular file (a link, a folder) counts
// as an entry of no bytes and is removed as one (a link itself, never what it names). One
// process at a time owns a home, so what was counted stays true between counts. Any thread.
class CacheFolder {
 public:
  struct Budget {
    std::uint64_t bytes = 0;
    std::size_t entries = 0;
  };

  explicit CacheFolder(Budget budget) : budget_(budget) {}
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;

  Budget budget() const;
  // Tests make the budget small; the next count trims to it.
  void setBudget(Budget budget);

  // Counts the file just written as folder/name and removes the oldest entries past the budget.
  // Answers how many were removed.
  std::size_t added(const std::string& folder, const std::string& name);
  // Forgets what was counted (the folder was emptied or removed): the next count lists it again.
  void forget();
  // What is counted now (tests).
  std::uint64_t countedBytes() const;
  std::size_t countedEntries() const;

 private:
  struct Entry {
    std::uint64_t bytes = 0;
    std::pair<std::int64_t, std::uint64_t> age;  // modification time (ns), order counted
  };
  void load(const std::string& folder);
  void count(const std::string& name, std::uint64_t bytes, std::int64_t modified);
  void drop(const std::string& name);

  mutable std::mutex mutex_;
  Budget budget_;
  std::string folder_;  // the folder counted; empty: none yet
  std::unordered_map<std::string, Entry> entries_;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::string> byAge_;
  std::uint64_t bytes_ = 0;
  std::uint64_t order_ = 0;
};

}  // namespace platform
