#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace platform {

inline constexpr const char* kPasteboardTypeUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kPasteboardTypeURL = "public.url";
inline constexpr const char* kPasteboardTypePNG = "public.png";
inline constexpr const char* kPasteboardTypeJPEG = "public.jpeg";

// A pasteboard of items, each a map from a type name ("public.png", "viz.messenger.audio", ...)
// to a value (usually Data). The general pasteboard and named ones live for the process.
// Thread-safe.
class Pasteboard {
 public:
  using Item = ValueMap;

  static std::shared_ptr<Pasteboard> generalPasteboard();
  // The named pasteboard; made when absent and `create` is true, else null.
  static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
  static std::shared_ptr<Pasteboard> withUniqueName();
  static void removePasteboard(const std::string& name);

  const std::string& name() const { return name_; }
  // Rises with every change.
  std::int64_t changeCount() const;

  std::vector<Item> items() const;
  void setItems(std::vector<Item> items);
  void addItems(std::vector<Item> items);
  std::size_t numberOfItems() const;

  // Types of the first item.
  std::vector<std::string> pasteboardTypes() const;
  bool containsPasteboardType(const std::string& type) const;
  // The first item's value of the type; null when absent.
  Value valueForPasteboardType(const std::string& type) const;
  std::optional<Data> dataForPasteboardType(const std::string& type) const;
  // Replaces the contents with one item holding the value under the type.
  void setValue(Value value, const std::string& type);
  void setData(const Data& data, const std::string& type) { setValue(Value(data), type); }

  std::optional<std::string> string() const;
  void setString(const std::string& text) { setValue(Value(text), kPasteboardTypeUTF8PlainText); }

  explicit Pasteboard(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
  // Guards items_.
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::int64_t changeCount_ = 0;
};

}  // namespace platform
