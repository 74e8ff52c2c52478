#include "tools/devserver/ReplyCache.h"

namespace devserver {

ReplyCache::Body ReplyCache::find(const std::string& key, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return nullptr;
  auto found = bodies_.find(key);
  return found == bodies_.end() ? nullptr : found->second;
}

void ReplyCache::keep(const std::string& key, std::uint64_t generation, Body body) {
  std::lock_guard lock(mutex_);
  if (generation < generation_) return;
  // A new generation, or a full cache of keys nobody may ask for again: start afresh.
  if (generation > generation_ || bodies_.size() >= capacity_) bodies_.clear();
  generation_ = generation;
  bodies_[key] = std::move(body);
}

}  // namespace devserver
