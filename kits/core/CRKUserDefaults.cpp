#include "kits/core/CRKUserDefaults.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "kits/core/DZDLog.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"

namespace {

constexpr const char* kFolder = "vir.ezevirevadu";
constexpr const char* kFileName = "CRKUserDefaults.plist";

}  // namespace

std::shared_ptr<CRKUserDefaults> CRKUserDefaults::standardUserDefaults() {
  static std::mutex mutex;
  static std::shared_ptr<CRKUserDefaults> shared;
  static std::string sharedHome;
  static bool sharedInChosenHome = false;
  const bool chosen = !platform::Environment::get(&platform::Environment::home).empty();
  const std::string home = platform::Sandbox::home();
  {
    // The store of the current home is found without a look at its folder (its first save
    // makes the folder when it is missing), as is the store kept once its home was given back.
    std::lock_guard lock(mutex);
    if (shared && (home == sharedHome || (sharedInChosenHome && !chosen))) return shared;
  }
  std::string folder = platform::Sandbox::applicationSupport() + "/" + kFolder;
  std::lock_guard lock(mutex);
  if (!shared || shared->directoryURL() != folder) {
    shared = std::make_shared<CRKUserDefaults>(folder);
    sharedInChosenHome = chosen;
  }
  sharedHome = home;
  return shared;
}

CRKUserDefaults::CRKUserDefaults(std::string folder)
    : directory_(std::move(folder)), file_(directory_ + "/" + kFileName) {
  auto loaded = loadDictionaryFromDisk();
  std::lock_guard lock(access_);
  if (loaded) values_ = std::move(*loaded);
}

platform::Value CRKUserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(access_);
  const platform::Value* found = values_.find(key);
  return found ? *found : platform::Value();
}

std::optional<std::string> CRKUserDefaults::stringForKey(const std::string& key) const {
  platform::Value value = objectForKey(key);
  if (!value.isString()) return std::nullopt;
  return *value.string();
}

bool CRKUserDefaults::boolForKey(const std::string& key) const {
  platform::Value value = objectForKey(key);
  return value.isNumber() && value.boolOr(false);
}

void CRKUserDefaults::setObject(const platform::Value& value, const std::string& key) {
  std::lock_guard lock(access_);
  if (value.isNull()) {
    values_.erase(key);
  } else {
    values_.set(key, value);
  }
}

void CRKUserDefaults::setString(const std::optional<std::string>& value, const std::string& key) {
  setObject(value ? platform::Value(*value) : platform::Value(), key);
}

void CRKUserDefaults::setBool(bool value, const std::string& key) { setObject(value, key); }

void CRKUserDefaults::removeObjectForKey(const std::string& key) { setObject({}, key); }

void CRKUserDefaults::removeAllObjects() {
  std::lock_guard lock(access_);
  values_ = {};
}

platform::ValueMap CRKUserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(access_);
  return values_;
}

void CRKUserDefaults::synchronize() {
  // A store kept after its home was given back (work still running at exit) keeps its values in
  // memory: nothing is written outside the current home.
  if (!platform::Sandbox::contains(directory_)) {
    DZDLogDebug("[Dazudi:UserDefaults] not written, outside the app home: " + file_);
    return;
  }
  platform::ValueMap snapshot = dictionaryRepresentation();
  std::lock_guard lock(disk_);
  // Never larger than its reader takes: a store over the limit is not written.
  const platform::Value value(std::move(snapshot));
  if (onDisk_ == value) return;
  const std::uint64_t maximumBytes = platform::Limits::current().files.kitDefaultsBytes;
  auto write = [&] {
    return platform::FileIO::writeStoreFile(file_, value, maximumBytes,
                                            platform::PropertyListFormat::XML);
  };
  platform::OptionalError error = write();
  // The folder is mostly there: it is made (with its parents) only when the write finds it
  // missing, and the write is tried again.
  if (error && error->domain == platform::kPOSIXErrorDomain && error->code == ENOENT) {
    if (auto made = platform::FileIO::makeFolder(directory_)) {
      DZDLogProblem("[Dazudi:UserDefaults] failed to create directory with error:" +
                    made->toString());
    }
    error = write();
  }
  if (error) {
    DZDLogProblem("[Dazudi:UserDefaults] Unable to open file for writing at path " + file_);
    onDisk_.reset();
  } else {
    onDisk_ = value;
  }
  // Files have no protection classes here: the file stays readable as written.
}

std::optional<platform::ValueMap> CRKUserDefaults::loadDictionaryFromDisk() {
  std::lock_guard lock(disk_);
  std::optional<platform::ValueMap> result;
  // A link, a FIFO or a huge file in the store's place reads as a damaged store: the next save
  // replaces the entry itself.
  auto data =
      platform::FileIO::readRegularFile(file_, platform::Limits::current().files.kitDefaultsBytes);
  struct stat entry {};
  const bool folder = !data.ok() && platform::HomeFolder::lstat(file_.c_str(), &entry) == 0 &&
                      S_ISDIR(entry.st_mode);
  if (!folder && (data.ok() || data.error().code != ENOENT)) {
    auto list = data.ok() ? platform::PropertyList::read(*data)
                          : platform::Result<platform::Value>(data.error());
    if (list.ok() && list->isMap()) {
      result = *list->asMap();
      onDisk_ = *list;
    } else {
      DZDLogProblem("[Dazudi:UserDefaults] failed to read existing UserDefaults file");
    }
  } else if (folder) {
    DZDLogProblem(
        "[Dazudi:UserDefaults] found directory where file expected. Removing conflicting "
        "directory");
    auto removed = platform::FileIO::removeAll(file_);
    if (!removed.ok()) {
      DZDLogProblem("[Dazudi:UserDefaults] error removing conflicting directory: {error = " +
                    removed.error().toString() + "}");
    }
  }
  return result;
}

void CRKUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  auto system = platform::UserDefaults::standardUserDefaults();
  bool found = false;
  for (const std::string& key : keys) {
    platform::Value value = system->objectForKey(key);
    if (value.isNull()) continue;
    setObject(value, key);
    found = true;
  }
  if (!found) return;
  synchronize();
  for (const std::string& key : keys) system->removeObjectForKey(key);
  system->synchronize();
}

platform::Value CRKUserDefaults::objectForKeyByMigratingFromNSUserDefaults(
    const std::optional<std::string>& key) {
  if (!key) return {};
  platform::Value value = objectForKey(*key);
  if (!value.isNull()) return value;
  auto system = platform::UserDefaults::standardUserDefaults();
  value = system->objectForKey(*key);
  if (value.isNull()) return {};
  setObject(value, *key);
  synchronize();
  system->removeObjectForKey(*key);
  system->synchronize();
  return value;
}
