/*
 * Builds and parses length-prefixed binary frames. Writer reserves four bytes, appends fields
 * behind them, and fills in the length when frame() is called. On the receiving side FrameBuffer
 * cuts the byte stream into bodies, and Reader takes fields off the front of one. Fields carry no
 * type tag, so they must be read in the order they were written.
 */
#include "platform/webengine/PageHostWire.h"

#include <cstring>

namespace platform::webengine::wire {

namespace {

void putLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t getLittle(std::string_view in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the unsigned char step a byte such as 0xff could widen as -1 and set every higher
    // bit.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  return value;
}

}  // namespace

Writer::Writer(Kind kind) {
  bytes_.assign(4, '\0');
  bytes_ += static_cast<char>(kind);
}

Writer& Writer::number(std::int64_t value) {
  putLittle(bytes_, static_cast<std::uint64_t>(value), 8);
  return *this;
}

Writer& Writer::flag(bool value) {
  bytes_ += value ? '\1' : '\0';
  return *this;
}

Writer& Writer::text(std::string_view value) {
  // Once one text is refused, later ones are too. The sum leaves out this text's own 4 length
  // bytes; frame() checks the full body.
  if (tooLong_ || value.size() + (bytes_.size() - 4) > kMaxFrameBytes) {
    tooLong_ = true;
    return *this;
  }
  putLittle(bytes_, value.size(), 4);
  bytes_ += value;
  return *this;
}

Writer& Writer::texts(const std::vector<std::string>& values) {
  number(static_cast<std::int64_t>(values.size()));
  for (const auto& value : values) text(value);
  return *this;
}

const std::string& Writer::frame() {
  const std::uint64_t body = bytes_.size() - 4;
  if (body > kMaxFrameBytes) tooLong_ = true;
  // Overwrites the reserved bytes in place, so a repeated call gives the right length again.
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<char>((body >> (8 * i)) & 0xff);
  return bytes_;
}

bool Reader::take(std::size_t size, std::string_view& out) {
  if (broken_ || rest_.size() < size) {
    // Stays set, so a shorter field cannot be read from the wrong position after a failure.
    broken_ = true;
    return false;
  }
  out = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return true;
}

std::optional<Kind> Reader::kind() {
  std::string_view byte;
  if (!take(1, byte)) return std::nullopt;
  return static_cast<Kind>(static_cast<unsigned char>(byte[0]));
}

std::optional<std::int64_t> Reader::number() {
  std::string_view bytes;
  if (!take(8, bytes)) return std::nullopt;
  return static_cast<std::int64_t>(getLittle(bytes, 8));
}

std::optional<bool> Reader::flag() {
  std::string_view byte;
  if (!take(1, byte)) return std::nullopt;
  if (byte[0] != '\0' && byte[0] != '\1') {
    broken_ = true;
    return std::nullopt;
  }
  return byte[0] == '\1';
}

std::optional<std::string> Reader::text() {
  std::string_view length;
  std::string_view bytes;
  if (!take(4, length) || !take(getLittle(length, 4), bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::vector<std::string>> Reader::texts() {
  auto count = number();
  // Each text takes at least its length's 4 bytes.
  if (!count || *count < 0 || static_cast<std::uint64_t>(*count) > rest_.size() / 4) {
    // With 40 bytes left, a count of 11 ends here before any text is read.
    broken_ = true;
    return std::nullopt;
  }
  std::vector<std::string> values;
  for (std::int64_t i = 0; i < *count; ++i) {
    auto value = text();
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

std::optional<std::string> FrameBuffer::next(bool& unreadable) {
  unreadable = false;
  const std::string_view in = std::string_view(bytes_).substr(at_);
  if (in.size() < 4) return std::nullopt;
  const std::uint64_t length = getLittle(in, 4);
  // A body holds at least its kind byte, so zero is refused. at_ stays put, and later calls report
  // the same.
  if (length == 0 || length > kMaxFrameBytes) {
    unreadable = true;
    return std::nullopt;
  }
  if (in.size() < 4 + length) return std::nullopt;
  // Copied out first, because the clean-up below changes the bytes that `in` views.
  std::string body(in.substr(4, length));
  at_ += 4 + length;
  if (at_ == bytes_.size()) {
    bytes_.clear();
    at_ = 0;
  } else if (at_ > (1u << 20) && at_ * 2 > bytes_.size()) {
    // Moves fewer bytes than were consumed: with at_ at 3 MiB of 5, only 2 MiB shift.
    bytes_.erase(0, at_);
    at_ = 0;
  }
  return body;
}

}  // namespace platform::webengine::wire
