/*
 * Keeps a process-wide table of named pasteboards, each with its own item list, change count and
 * mutex. Callers asking for the same name share one board, and reads hand out copies. The type
 * queries look at the first item only. The typed getters and setters go through
 * valueForPasteboardType and setItems, which take the board's mutex, so they must not hold it
 * themselves.
 */
#include "platform/app/Pasteboard.h"

#include <atomic>
#include <map>

namespace platform {

namespace {

constexpr const char* kGeneralName = "general";

// Guards the boards by name.
std::mutex gBoardsMutex;
std::map<std::string, std::shared_ptr<Pasteboard>>& boards() {
  static auto* all = new std::map<std::string, std::shared_ptr<Pasteboard>>();
  return *all;
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() { return withName(kGeneralName, true); }

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
  // Lookup and insertion share one lock, so two threads creating the same name get the same board.
  std::lock_guard lock(gBoardsMutex);
  auto it = boards().find(name);
  if (it != boards().end()) return it->second;
  if (!create) return nullptr;
  return boards().emplace(name, std::make_shared<Pasteboard>(name)).first->second;
}

std::shared_ptr<Pasteboard> Pasteboard::withUniqueName() {
  static std::atomic<std::uint64_t> counter{0};
  return withName("pasteboard-" + std::to_string(++counter), true);
}

void Pasteboard::removePasteboard(const std::string& name) {
  std::lock_guard lock(gBoardsMutex);
  // Only the table's reference goes: holders keep their board, while a later withName creates a
  // new, empty one under that name.
  boards().erase(name);
}

std::int64_t Pasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

std::vector<Pasteboard::Item> Pasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void Pasteboard::setItems(std::vector<Item> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
  ++changeCount_;
}

void Pasteboard::addItems(std::vector<Item> items) {
  std::lock_guard lock(mutex_);
  // Appending leaves the first item in place, so the type queries change only if the board was
  // empty. Adding three items raises the count by one.
  for (auto& item : items) items_.push_back(std::move(item));
  ++changeCount_;
}

std::size_t Pasteboard::numberOfItems() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<std::string> Pasteboard::pasteboardTypes() const {
  std::lock_guard lock(mutex_);
  return items_.empty() ? std::vector<std::string>{} : items_.front().keys();
}

bool Pasteboard::containsPasteboardType(const std::string& type) const {
  std::lock_guard lock(mutex_);
  return !items_.empty() && items_.front().contains(type);
}

Value Pasteboard::valueForPasteboardType(const std::string& type) const {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return {};
  const Value* value = items_.front().find(type);
  // The value is copied while the lock is held; an empty board and an absent type both give null.
  return value ? *value : Value();
}

std::optional<Data> Pasteboard::dataForPasteboardType(const std::string& type) const {
  Value value = valueForPasteboardType(type);
  // Data is returned as it is and text as its bytes; other kinds of value give none.
  if (const Data* data = value.data()) return *data;
  if (const std::string* text = value.string()) return Data::fromString(*text);
  return std::nullopt;
}

void Pasteboard::setValue(Value value, const std::string& type) {
  setItems({Item{{type, std::move(value)}}});
}

std::optional<std::string> Pasteboard::string() const {
  // Looks under the plain-text type alone, so a board holding just a URL entry gives none.
  Value value = valueForPasteboardType(kPasteboardTypeUTF8PlainText);
  if (const std::string* text = value.string()) return *text;
  if (const Data* data = value.data()) return data->toString();
  return std::nullopt;
}

}  // namespace platform
