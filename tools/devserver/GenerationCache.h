#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace devserver {

// Values made from the database, kept while the database stays at the generation they were read
// at (see SqliteDatabase::generation), so that a busy reply or check is not rebuilt for every
// request. Thread-safe.
template <class Value>
class GenerationCache {
 public:
  explicit GenerationCache(std::size_t capacity) : capacity_(capacity) {}

  // The value kept under `key` for `generation`, or nullopt.
  std::optional<Value> find(const std::string& key, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return std::nullopt;
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  // Keeps `value`, read from the database at `generation` (taken before the read). Values of an
  // older generation are dropped; a value older than those kept is not kept.
  void keep(const std::string& key, std::uint64_t generation, Value value) {
    std::lock_guard lock(mutex_);
    if (generation < generation_) return;
    // A new generation, or a full cache of keys nobody may ask for again: start afresh.
    if (generation > generation_ || values_.size() >= capacity_) values_.clear();
    generation_ = generation;
    values_.insert_or_assign(key, std::move(value));
  }

 private:
  const std::size_t capacity_;
  // Guards generation_ and values_.
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Value> values_;
};

}  // namespace devserver
