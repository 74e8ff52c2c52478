/*
 * Serves a list of data blocks as one seekable stream whose position is a block index plus an
 * offset inside that block. Reading and seeking move the pair, absoluteOffset() adds it up to one
 * number, and the property calls wrap these for callers that know only the key.
 */
#include "toolbox/TBXGatherInputStream.h"

#include <algorithm>
#include <cstring>

#include "platform/app/ClassRegistry.h"

using platform::net::StreamStatus;

std::shared_ptr<TBXGatherInputStream> TBXGatherInputStream::streamWithArray(
    std::vector<platform::Data> blocks) {
  return std::make_shared<TBXGatherInputStream>(std::move(blocks));
}

TBXGatherInputStream::TBXGatherInputStream(std::vector<platform::Data> blocks)
    : blocks_(std::move(blocks)) {}

void TBXGatherInputStream::load() {
  platform::ClassRegistry::shared().add<platform::net::InputStream>("TBXGatherInputStream", [] {
    return std::make_shared<TBXGatherInputStream>(std::vector<platform::Data>{});
  });
}

// Opening rewinds to the first byte, so a seek has to come after it.
void TBXGatherInputStream::open() {
  index_ = 0;
  offset_ = 0;
  status_ = StreamStatus::Open;
}

long TBXGatherInputStream::read(std::uint8_t* buffer, std::size_t size) {
  std::size_t copied = 0;
  while (size > 0 && index_ < blocks_.size()) {
    const platform::Data& block = blocks_[index_];
    // An empty block gives a count of 0 and is stepped over below, so it cannot stall the loop.
    std::size_t count = std::min(size, block.size() - static_cast<std::size_t>(offset_));
    if (count > 0) std::memcpy(buffer + copied, block.bytes() + offset_, count);
    offset_ += static_cast<std::int64_t>(count);
    copied += count;
    size -= count;
    // Moves on as soon as a block is used up, so the read that takes the last byte also reports
    // AtEnd, with no further empty read needed.
    if (static_cast<std::size_t>(offset_) == block.size()) {
      offset_ = 0;
      ++index_;
    }
  }
  if (index_ >= blocks_.size()) status_ = StreamStatus::AtEnd;
  return static_cast<long>(copied);
}

std::optional<std::uint64_t> TBXGatherInputStream::length() const {
  std::uint64_t total = 0;
  for (const platform::Data& block : blocks_) total += block.size();
  return total;
}

// With blocks of 3, 0 and 4 bytes, index 2 and offset 2 give 3 + 0 + 2 = 5.
std::int64_t TBXGatherInputStream::absoluteOffset() const {
  std::int64_t offset = offset_;
  for (std::uint32_t i = 0; i < index_ && i < blocks_.size(); ++i)
    offset += static_cast<std::int64_t>(blocks_[i].size());
  return offset;
}

void TBXGatherInputStream::setAbsoluteOffset(std::int64_t offset) {
  index_ = 0;
  offset_ = std::max<std::int64_t>(offset, 0);
  for (const platform::Data& block : blocks_) {
    // Seeking to 5 in blocks of 3 and 4 bytes leaves 2 in block 1. An offset equal to a block's
    // size belongs to the start of the next block.
    if (offset_ < static_cast<std::int64_t>(block.size())) break;
    offset_ -= static_cast<std::int64_t>(block.size());
    ++index_;
  }
  // Drops the excess past the end: 100 in 7 bytes leaves 93, which absoluteOffset() would
  // otherwise add to the total.
  if (index_ >= blocks_.size() && offset_ > 0) offset_ = 0;
}

std::optional<platform::Value> TBXGatherInputStream::propertyForKey(std::string_view key) const {
  if (key != platform::net::kStreamFileCurrentOffsetKey) return std::nullopt;
  return platform::Value(absoluteOffset());
}

bool TBXGatherInputStream::setProperty(const platform::Value& value, std::string_view key) {
  if (key != platform::net::kStreamFileCurrentOffsetKey) return false;
  setAbsoluteOffset(value.intOr(0));
  return true;
}

std::shared_ptr<platform::net::StreamDelegate> TBXGatherInputStream::delegate() const {
  if (auto set = InputStream::delegate()) return set;
  return std::const_pointer_cast<TBXGatherInputStream>(weak_from_this().lock());
}

void TBXGatherInputStream::handleEvent(platform::net::InputStream& stream,
                                       platform::net::StreamEvent event) {
  auto delegate = this->delegate();
  // Without this test a stream that is its own delegate would call itself without end.
  if (delegate && delegate.get() != static_cast<platform::net::StreamDelegate*>(this))
    delegate->handleEvent(*this, event);
}
