#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

inline constexpr const char* kJSONErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::int64_t kJSONReadCorruptError = 3840;

// JSON reading and writing. Integers, doubles and bools keep their kinds and maps keep key
// order through a round trip.
class JSON {
 public:
  // Parses a whole document; bad input answers an Error (code 3840) naming the problem, and so
  // does a document of more than 4,000,000 values (items of a list read one by one included).
  static Result<Value> parse(std::string_view text);
  static Result<Value> parse(const Data& data) { return parse(data.view()); }

  // Reads a list's items one by one: called with each item's index (0 starts a list) and value.
  using ItemReader = std::function<void(std::size_t index, Value item)>;
  // A reader of a list's items, the most items it takes and the most values it takes in one item
  // (its nested ones included).
  struct ListReader {
    ListReader() = default;
    ListReader(ItemReader items, std::size_t maximumItems = SIZE_MAX,
               std::size_t maximumItemValues = SIZE_MAX)
        : items(std::move(items)),
          maximumItems(maximumItems),
          maximumItemValues(maximumItemValues) {}
    explicit operator bool() const { return static_cast<bool>(items); }

    ItemReader items;
    std::size_t maximumItems = SIZE_MAX;
    std::size_t maximumItemValues = SIZE_MAX;
    // Asked after each item is handed over (optional): a reason there fails the parse with it,
    // without reading further (the items' reader refused one).
    std::function<std::optional<std::string>()> refusal;
  };
  // Parses a document whose list at `listPath` (map keys from the root, dotted: "data.items") may
  // be too long to hold whole: each of its items goes to the reader as soon as it is read, and the
  // list stands empty in the answer. A value at the path that is not a list stays in the answer.
  // A list of more items than the reader takes, or an item of more values, fails the parse (an
  // Error, code 3840, saying so) where it goes past them, without reading further.
  static Result<Value> parse(std::string_view text, std::string_view listPath,
                             const ListReader& reader);
  // Writes compact JSON (or indented with pretty). Data is written as base64 text and dates as
  // seconds since 1970, since JSON has neither.
  static std::string serialize(const Value& value, bool pretty = false);
};

}  // namespace platform
