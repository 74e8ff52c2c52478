#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// HTTP header fields: names compare without regard to case, the order of first setting is kept.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Field> fields);

  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  // Replaces the field (keeping its place and the name's first spelling); nullopt removes it.
  void set(std::string_view name, std::optional<std::string> value);
  // Adds to an existing field as a comma-separated list, or sets it.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name) { set(name, std::nullopt); }

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  static bool namesEqual(std::string_view a, std::string_view b);
  // Whether a field carries a credential, which goes only to the origin it was made for: the
  // standard ones ("Authorization", "Proxy-Authorization", "Cookie") and any field named for a key,
  // token, secret, password or signature ("X-Service-API-Key", "X-Developer-Token").
  static bool isCredential(std::string_view name);
  // Drops CR, LF and NUL, which would split or end a header line.
  static std::string sanitized(std::string_view text);

 private:
  std::vector<Field> fields_;
};

}  // namespace platform::net
