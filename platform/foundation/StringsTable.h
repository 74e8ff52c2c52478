#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"

namespace platform {

// A localisation table: lines of `"key" = "value";` with the escapes \" \\ \n \t \r \0 and
// \Uxxxx / \uxxxx (UTF-16 units; surrogate pairs are joined), comments // and /* */, and bare
// keys or values made of letters, digits and _ . - : / $. `"key";` maps the key to itself. A
// later entry replaces an earlier one with the same key. Text is UTF-8, or UTF-16 with a byte
// order mark.
//
// Errors are in the Cocoa domain with code kStringsTableParseError and name the line.
class StringsTable {
 public:
  static constexpr std::int64_t kStringsTableParseError = 3840;

  StringsTable() = default;
  static Result<StringsTable> parse(std::string_view utf8);
  // Decodes a byte order mark first.
  static Result<StringsTable> parse(const Data& data);

  // The value for the key, or nullptr.
  const std::string* find(std::string_view key) const;
  // The value for the key, else the fallback.
  std::string lookup(std::string_view key, std::string_view fallback) const;
  void set(std::string key, std::string value);

  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  // Keys in the order they first appeared.
  const std::vector<std::string>& keys() const { return keys_; }

  // The table as UTF-8 text that parse() reads back to an equal table.
  std::string serialize() const;

 private:
  std::unordered_map<std::string, std::string> values_;
  std::vector<std::string> keys_;
};

}  // namespace platform
