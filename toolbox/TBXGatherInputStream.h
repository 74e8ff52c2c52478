#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/net/InputStream.h"

// An ordered array of data blocks read as one continuous, seekable stream (the MIME document's
// body). No locking: one reader at a time. The stream is its own delegate until another is set
// (and again once the delegate is set to none); it reports no events of its own.
class TBXGatherInputStream : public platform::net::InputStream,
                             public platform::net::StreamDelegate,
                             public std::enable_shared_from_this<TBXGatherInputStream> {
 public:
  static std::shared_ptr<TBXGatherInputStream> streamWithArray(std::vector<platform::Data> blocks);
  explicit TBXGatherInputStream(std::vector<platform::Data> blocks);
  // Registers the class under its name (platform::ClassRegistry) for TBXClassFromPrefixedName.
  static void load();

  void open() override;
  long read(std::uint8_t* buffer, std::size_t size) override;
  std::optional<std::uint64_t> length() const override;

  // The position over the whole concatenation; a negative offset is taken as 0, one past the end
  // leaves the stream at its end.
  std::int64_t absoluteOffset() const;
  void setAbsoluteOffset(std::int64_t offset);

  // Only kStreamFileCurrentOffsetKey is known.
  std::optional<platform::Value> propertyForKey(std::string_view key) const override;
  bool setProperty(const platform::Value& value, std::string_view key) override;

  // The delegate set, else the stream itself (when it lives in a shared pointer).
  std::shared_ptr<platform::net::StreamDelegate> delegate() const override;
  // Passes events on to the delegate with this stream as their source, unless the stream is its
  // own delegate.
  void handleEvent(platform::net::InputStream& stream, platform::net::StreamEvent event) override;

 private:
  std::vector<platform::Data> blocks_;
  std::uint32_t index_ = 0;
  std::int64_t offset_ = 0;
};
