/*
 * Keeps settings in memory and in one property-list file per instance. Construction loads the
 * file; readers look in the stored values, then in the registered ones, and convert what they
 * find. Changes go through setObject(), which saves the whole map before it tells observers. A
 * failed save can leave the instance dirty, and synchronize() then tries again. Shared instances
 * live in a registry keyed by file path, so callers that name the same file get the same object.
 * Methods ending in Locked expect the instance's mutex to be held.
 */
#include "platform/app/UserDefaults.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

namespace platform {

namespace {

// Guards the registry.
std::mutex gRegistryMutex;
// Allocated once and never deleted, so shared defaults can still be reached while static objects
// are destroyed at exit. Callers hold gRegistryMutex for as long as they use the reference.
std::map<std::string, std::shared_ptr<UserDefaults>>& registry() {
  static auto* instances = new std::map<std::string, std::shared_ptr<UserDefaults>>();
  return *instances;
}

// The defaults kept in `path`, made on first use, in a folder made then.
std::shared_ptr<UserDefaults> shared(const std::string& path, const std::string& folder) {
  // Held while the file is loaded too, so two threads asking for one path cannot each make an
  // instance and then overwrite each other's saves.
  std::lock_guard lock(gRegistryMutex);
  auto& slot = registry()[path];
  if (!slot) {
    Sandbox::makeFolder(folder);  // a folder that cannot be made shows up at the first save
    slot = std::make_shared<UserDefaults>(path);
  }
  return slot;
}

// Values as the platform's defaults read them from strings: leading blanks skipped, then a
// number, or YES/true.
std::optional<double> numberFromString(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(s.c_str(), &end);
  // No digits leave end at the start, and a number out of range such as "1e999" sets errno; both
  // give none. Text after the number is ignored, so "42abc" reads as 42.
  if (end == s.c_str() || errno != 0) return std::nullopt;
  return d;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  std::string id = Bundle::mainBundle()->bundleIdentifier();
  // The identifier becomes part of a path, so one that does not make a plain file name is replaced
  // by a fixed name.
  if (!Sandbox::isSafeFileName(id + ".plist")) id = "zorvik";
  // Found at every call: the folder is looked at only when these defaults are first made.
  const std::string folder = Sandbox::pathWithoutMaking(SandboxFolder::Preferences);
  return shared(folder + "/" + id + ".plist", folder);
}

void UserDefaults::resetStandardUserDefaults() {
  std::lock_guard lock(gRegistryMutex);
  // Gives unsaved changes one more try before the registry lets go of the instances. A caller
  // still holding one keeps using it, apart from the instance the next lookup makes.
  for (auto& [path, defaults] : registry()) defaults->synchronize();
  registry().clear();
}

Result<std::shared_ptr<UserDefaults>> UserDefaults::withSuiteName(std::string_view suite) {
  auto path = Sandbox::file(SandboxFolder::Preferences, std::string(suite) + ".plist");
  // An empty suite would name the file ".plist", so it is refused whatever the sandbox says of
  // that name.
  if (!path || suite.empty()) {
    return Error::withDescription(kCocoaErrorDomain, Sandbox::kInvalidFileNameError,
                                  "Refused defaults suite name \"" + std::string(suite) + "\"");
  }
  return shared(*path, Sandbox::pathWithoutMaking(SandboxFolder::Preferences));
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { load(); }

// Runs only from the constructor, before another thread can have the object, and so takes no lock.
// There are three outcomes: a refusal, no stored map, which leaves the values empty, or a map that
// is taken over.
void UserDefaults::load() {
  auto read = FileIO::readStoreFileOrRefusal(
      path_, Value::Type::Map, Limits::current().files.preferencesBytes, "the preferences file");
  if (!read) {
    // Not read, so never written: the values set meanwhile stay in memory only.
    refusal_ = read.error();
    Log::error(refusal_->localizedDescription());
  } else if (*read) {
    values_ = std::move(*(*read)->asMap());
  }
}

std::optional<Error> UserDefaults::refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

// Writes all stored values, not just the changed one, under the same size limit that load() reads
// with. dirty_ ends up false only after a successful write.
OptionalError UserDefaults::saveLocked() {
  if (refusal_) {
    dirty_ = true;
    return refusal_;
  }
  const Value values(values_);
  const std::uint64_t limit = Limits::current().files.preferencesBytes;
  auto error = FileIO::writeStoreFile(path_, values, limit);
  // The folder is made with the defaults; one removed since is made again for this save.
  if (error && error->code == ENOENT &&
      !Sandbox::makeFolder(std::filesystem::path(path_).parent_path().string()))
    error = FileIO::writeStoreFile(path_, values, limit);
  if (error) {
    dirty_ = true;
    Log::error("Cannot write defaults: " + error->toString());
    return error;
  }
  dirty_ = false;
  return std::nullopt;
}

Value UserDefaults::valueLocked(std::string_view key) const {
  // A stored value hides a registered one of the same key; removing it brings the registered one
  // back.
  if (const Value* v = values_.find(key)) return *v;
  if (const Value* v = registered_.find(key)) return *v;
  return {};
}

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return valueLocked(key);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const std::string* s = v.string()) return *s;
  if (v.isInteger() || v.isDouble()) return v.description();
  return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const std::string* s = v.string()) {
    // The fraction is cut off, so "2.9" gives 2, and text that is no number gives 0.
    return static_cast<std::int64_t>(numberFromString(*s).value_or(0));
  }
  return v.intOr(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const std::string* s = v.string()) return numberFromString(*s).value_or(0);
  return v.doubleOr(0);
}

bool UserDefaults::boolForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const std::string* s = v.string()) {
    if (*s == "YES" || *s == "true") return true;
    // Tested as a double, not through integerForKey(), so "0.5" is true here although its integer
    // is 0. Only the exact spellings above count as words: "yes" is no number and reads as false.
    return numberFromString(*s).value_or(0) != 0;
  }
  return v.boolOr(false);
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
  Value v = objectForKey(key);
  if (const Data* d = v.data()) return *d;
  return std::nullopt;
}

Value UserDefaults::arrayForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.isList() ? v : Value();
}

Value UserDefaults::dictionaryForKey(std::string_view key) const {
  Value v = objectForKey(key);
  return v.isMap() ? v : Value();
}

OptionalError UserDefaults::setObject(const Value& value, const std::string& key) {
  // Compares with the stored values only. Setting a key to its registered value therefore still
  // stores it, and removing a key that is merely registered does nothing. The caller must hold the
  // mutex.
  auto unchanged = [&] {
    const Value* stored = values_.find(key);
    return value.isNull() ? stored == nullptr : (stored && *stored == value);
  };
  {
    // A value equal to the stored one changes nothing and was checked when it was stored.
    std::lock_guard lock(mutex_);
    if (unchanged()) return std::nullopt;
  }
  if (!value.isNull()) {
    // Encodes the value only to learn whether it can be written; the bytes are dropped. This runs
    // without the mutex, so other threads are not held up by a large value.
    if (auto check = PropertyList::write(value, PropertyListFormat::Binary); !check) {
      Log::error("Refused defaults value for \"" + key + "\": " + check.error().toString());
      return check.error();
    }
  }
  OptionalError error;
  Value now;
  std::vector<std::shared_ptr<Observer>> toCall;
  {
    std::lock_guard lock(mutex_);
    Value before = valueLocked(key);
    // Asked again because another thread may have stored the same value while the mutex was free.
    if (unchanged()) return std::nullopt;
    const Value* found = values_.find(key);
    // A copy, since the change below overwrites or erases what found points to. None means the key
    // held nothing of its own, even if a registered value answers for it.
    const std::optional<Value> stored = found ? std::optional<Value>(*found) : std::nullopt;
    const bool wasDirty = dirty_;
    if (value.isNull()) {
      values_.erase(key);
    } else {
      values_.set(key, value);
    }
    error = saveLocked();
    if (error && error->domain == kPOSIXErrorDomain && error->code == EFBIG) {
      // A value that would make the file larger than its reader takes is refused: the defaults
      // stay as they were, on disk and here.
      if (stored) {
        values_.set(key, *stored);
      } else {
        values_.erase(key);
      }
      // The rollback restores the flag as well: an earlier change that is still unsaved must stay
      // pending, and a refused value must not leave one behind.
      dirty_ = wasDirty;
    }
    now = valueLocked(key);
    // Compares what readers see, registered values included. With 1 registered and 7 stored,
    // removing the key tells observers 1; with 7 registered as well, they hear nothing.
    if (!(now == before)) {
      for (const auto& o : observers_) {
        if (o.key == key) toCall.push_back(o.observer);
      }
    }
  }
  // The mutex is free by now, so an observer may read or change these defaults without deadlock.
  // The shared pointers keep each observer alive even if it is removed during the calls; one
  // removed after the list was made may still be called.
  for (const auto& observer : toCall) (*observer)(key, now);
  NotificationCenter::defaultCenter().post(kUserDefaultsDidChangeNotification,
                                           static_cast<const void*>(this));
  return error;
}

void UserDefaults::registerDefaults(const ValueMap& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : defaults) registered_.set(key, value);
}

ValueMap UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  ValueMap merged = registered_;
  for (const auto& [key, value] : values_) merged.set(key, value);
  return merged;
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  // With nothing pending this answers true without touching the file. While a refusal stands,
  // pending changes make it answer false each time.
  return !dirty_ || !saveLocked();
}

int UserDefaults::addObserver(std::string key, Observer observer) {
  std::lock_guard lock(mutex_);
  int token = nextToken_++;
  // The observer is held by shared pointer so that setObject() can call it after letting go of the
  // mutex.
  observers_.push_back({token, std::move(key), std::make_shared<Observer>(std::move(observer))});
  return token;
}

void UserDefaults::removeObserver(int token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const Observation& o) { return o.token == token; });
}

}  // namespace platform
