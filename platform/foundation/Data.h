/*
 * Holds raw bytes in one std::vector and lends them out as pointers, text views or the vector
 * itself. What bytes() and view() answer points into that buffer, so it goes stale when an append
 * moves the storage, while toString() and subdata() copy. No zero byte ends the data, so size()
 * must travel with the pointer.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An immutable-by-convention byte buffer (the platform's data object).
class Data {
 public:
  Data() = default;
  explicit Data(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Data(const void* bytes, std::size_t size)
      : bytes_(static_cast<const std::uint8_t*>(bytes),
               static_cast<const std::uint8_t*>(bytes) + size) {}
  static Data fromString(std::string_view text) { return Data(text.data(), text.size()); }

  const std::uint8_t* bytes() const { return bytes_.data(); }
  std::uint8_t* mutableBytes() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::vector<std::uint8_t>& vector() const { return bytes_; }
  std::vector<std::uint8_t>& vector() { return bytes_; }

  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::string toString() const { return std::string(view()); }
  void append(const void* bytes, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void append(const Data& other) { append(other.bytes(), other.size()); }
  // Clamps instead of failing: on 10 bytes, subdata(8, 5) answers the last 2 and subdata(10, 1)
  // none. Comparing with the bytes left avoids overflow in offset + length.
  Data subdata(std::size_t offset, std::size_t length) const {
    if (offset >= bytes_.size()) return {};
    length = std::min(length, bytes_.size() - offset);
    return Data(bytes_.data() + offset, length);
  }
  // Lower-case hex of the bytes.
  std::string hexString() const;

  friend bool operator==(const Data&, const Data&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace platform
