#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace platform {

// A folder of cached files held within a budget of bytes and of entries. Each file the cache
// writes is counted as it is written, and the entries written longest ago are removed until the
// folder is within its budget again (the budget the cache's function answers at that count, so
// the limits in force apply); the file just written stays (a budget is never smaller than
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

  // Answers the budget in force; called at each count, on the thread that counts.
  using BudgetFunction = std::function<Budget()>;

  explicit CacheFolder(BudgetFunction budget) : budget_(std::move(budget)) {}
  CacheFolder(const CacheFolder&) = delete;
  CacheFolder& operator=(const CacheFolder&) = delete;

  Budget budget() const { return budget_(); }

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

  const BudgetFunction budget_;
  mutable std::mutex mutex_;
  std::string folder_;  // the folder counted; empty: none yet
  std::unordered_map<std::string, Entry> entries_;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::string> byAge_;
  std::uint64_t bytes_ = 0;
  std::uint64_t order_ = 0;
};

}  // namespace platform
