#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// The kits' own key-value store, kept apart from the app's defaults in
// "<Application Support>/vir.ezevirevadu/CRKUserDefaults.plist" (an XML property list, 0600).
// Setters change the values in memory; synchronize() writes them all. Values the kits once kept
// in the app's defaults move here on first read.
//
// Usable from any thread: the values are read and changed under the access lock, the file under
// the disk lock, each call doing its work on the calling thread. A call holding the disk lock
// never takes the access lock.
// File problems are logged and leave the values in memory as they are.
class CRKUserDefaults {
 public:
  // The store of the current app home (a new home gives that home's store). Once the home chosen
  // for a run (`zorvik --home`) is given back, work that still runs (a kit's queue at exit) keeps
  // that home's store, which no longer writes: nothing is made or written in the default home.
  static std::shared_ptr<CRKUserDefaults> standardUserDefaults();
  // A store kept in `folder` (made when missing).
  explicit CRKUserDefaults(std::string folder);

  platform::Value objectForKey(const std::string& key) const;
  // The value when it is a string.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // The value's boolean when it is a number, else false.
  bool boolForKey(const std::string& key) const;
  // A null value removes the key.
  void setObject(const platform::Value& value, const std::string& key);
  void setString(const std::optional<std::string>& value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  platform::ValueMap dictionaryRepresentation() const;
  platform::ValueMap dataDictionary() const { return dictionaryRepresentation(); }

  // Writes every value to the file; returns when the write is done. Writes nothing when the
  // values are those the file already holds (as this store last read or wrote it), nor once the
  // store's home is no longer the app home.
  void synchronize();
  // The dictionary in the file, or none (a folder in its place is removed).
  std::optional<platform::ValueMap> loadDictionaryFromDisk();
  // Moves the keys' values found in the app's defaults here.
  void migrateFromNSUserDefaults(const std::vector<std::string>& keys);
  // The value here, else one moved here from the app's defaults, else null.
  platform::Value objectForKeyByMigratingFromNSUserDefaults(const std::optional<std::string>& key);

  const std::string& directoryURL() const { return directory_; }
  const std::string& fileURL() const { return file_; }
 private:
  mutable std::mutex access_;
  std::mutex disk_;
  const std::string directory_;
  const std::string file_;
  // Guarded by access_.
  platform::ValueMap values_;
  // What the file holds as this store last read or wrote it. Guarded by disk_.
  std::optional<platform::Value> onDisk_;
};
