#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace devserver {

// Reply bodies made from the database, kept while the database stays at the generation they
// were read at (see SqliteDatabase::generation), so a busy listing is not rebuilt for every
// request. Thread-safe.
class ReplyCache {
 public:
  using Body = std::shared_ptr<const std::string>;

  explicit ReplyCache(std::size_t capacity = 64) : capacity_(capacity) {}

  // The body kept under `key` for `generation`, or null.
  Body find(const std::string& key, std::uint64_t generation);
  // Keeps `body`, read from the database at `generation` (taken before the read). Bodies of an
  // older generation are dropped; a body older than those kept is not kept.
  void keep(const std::string& key, std::uint64_t generation, Body body);

 private:
  const std::size_t capacity_;
  // Guards generation_ and bodies_.
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Body> bodies_;
};

}  // namespace devserver
