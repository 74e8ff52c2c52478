#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A 128-bit universally unique identifier.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // A new random (version 4) identifier from the system's secure random source.
  UUID();
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}
  // Reads the canonical 8-4-4-4-12 hex form in either case; nullopt for anything else.
  static std::optional<UUID> fromString(std::string_view text);

  // The canonical upper-case form, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string UUIDString() const;
  const Bytes& bytes() const { return bytes_; }

  friend bool operator==(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace platform
