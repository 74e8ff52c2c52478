#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

namespace platform {

// Posted on the default center, with the defaults as object, after a stored value changes.
inline constexpr const char* kUserDefaultsDidChangeNotification =
    "NSUserDefaultsDidChangeNotification";

// A persistent key-value store kept as a binary property list. Every change is written at once
// by write-and-rename, so a crash leaves either the old or the new file. Values registered with
// registerDefaults() answer for keys that hold nothing and are never written. Thread-safe;
// observers run on the thread that made the change, after it is stored.
class UserDefaults {
 public:
  // The app's defaults: "<home>/Library/Preferences/<bundle identifier>.plist". The instance
  // follows the sandbox home (a new home gives the defaults of that home).
  static std::shared_ptr<UserDefaults> standardUserDefaults();
  // Forgets the shared instances (the files stay); the next call reads the files again.
  static void resetStandardUserDefaults();
  // Defaults of a named suite: "<home>/Library/Preferences/<suite>.plist". Refuses names that
  // are not plain file names.
  static Result<std::shared_ptr<UserDefaults>> withSuiteName(std::string_view suite);

  // Defaults stored in the given file. The app's own file that cannot be read as a property
  // list is moved aside to "<path>.corrupt" (and said) so that nothing new overwrites it.
  explicit UserDefaults(std::string path);

  const std::string& path() const { return path_; }
  // When the file in the defaults' place is not the app's to read (another user's, a link, a
  // FIFO, a hard link it cannot tell for its own): the refusal that names it and what to do
  // (HomeRefusal). The defaults then start empty and are never written over that file: changes
  // stay in memory, and every save answers the refusal.
  std::optional<Error> refusal() const;

  // The stored value, else the registered one, else a null value.
  Value objectForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Numbers convert among kinds; a numeric string is read as a number; anything else is 0.
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  // Also true for the strings "YES", "true" and non-zero numbers, as the platform reads them.
  bool boolForKey(std::string_view key) const;
  std::optional<Data> dataForKey(std::string_view key) const;
  // The value when it is a list / a map, else null.
  Value arrayForKey(std::string_view key) const;
  Value dictionaryForKey(std::string_view key) const;

  // Stores the value (a null value removes the key). Values that have no property-list form
  // (a null inside a list, for example) are refused with an error and nothing changes. A failed
  // write keeps the change in memory and is answered; synchronize() tries again.
  OptionalError setObject(const Value& value, const std::string& key);
  OptionalError setInteger(std::int64_t value, const std::string& key) {
    return setObject(value, key);
  }
  OptionalError setDouble(double value, const std::string& key) { return setObject(value, key); }
  OptionalError setBool(bool value, const std::string& key) { return setObject(value, key); }
  OptionalError removeObjectForKey(const std::string& key) { return setObject(Value(), key); }

  // Merges values into the registration domain (kept in memory only).
  void registerDefaults(const ValueMap& defaults);
  // Registered values overlaid with the stored ones.
  ValueMap dictionaryRepresentation() const;

  // Writes pending changes; answers whether everything is on disk.
  bool synchronize();

  // Called with the key and its new value whenever the value of the key changes.
  using Observer = std::function<void(const std::string& key, const Value& value)>;
  int addObserver(std::string key, Observer observer);
  void removeObserver(int token);

 private:
  void load();
  OptionalError saveLocked();
  Value valueLocked(std::string_view key) const;

  struct Observation {
    int token;
    std::string key;
    std::shared_ptr<Observer> observer;
  };

  std::string path_;
  // Guards the values, registrations and observers below.
  mutable std::mutex mutex_;
  ValueMap values_;
  ValueMap registered_;
  std::optional<Error> refusal_;
  bool dirty_ = false;
  int nextToken_ = 1;
  std::vector<Observation> observers_;
};

}  // namespace platform
