#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform {

// A bundle folder: "Info.plist", resources, and localisation tables in
// "<lang>.lproj/<table>.strings". The info dictionary is read once when the bundle is opened;
// the localisation folders are listed and tables read on first use. Thread-safe.
class Bundle {
 public:
  // Opens a folder. A missing Info.plist gives an empty info dictionary; a broken one is an error.
  static Result<std::shared_ptr<Bundle>> open(const std::string& path);
  // A bundle with the given info dictionary whose resources are looked up in `path` (tests).
  static std::shared_ptr<Bundle> withInfo(Value info, std::string path = {});

  // The Environment's bundle, else the app's bundle, found once in this order:
  //   1. the folder named by $ZORVIK_BUNDLE;
  //   2. "bundle" next to the running executable;
  //   3. the repository's "app/bundle" (development builds).
  // A bundle that cannot be read is logged and an empty bundle stands in. Never null.
  static std::shared_ptr<Bundle> mainBundle();

  const std::string& bundlePath() const { return path_; }
  const Value& infoDictionary() const { return info_; }
  // The info dictionary's value for the key (a null value when absent).
  const Value& objectForInfoDictionaryKey(std::string_view key) const { return info_[key]; }

  // "CFBundleIdentifier", "CFBundleShortVersionString" and "CFBundleVersion" ("" when absent).
  std::string bundleIdentifier() const;
  std::string shortVersionString() const;
  std::string bundleVersion() const;
  // Every "CFBundleURLSchemes" entry of every "CFBundleURLTypes" entry, in order.
  std::vector<std::string> urlSchemes() const;

  // "CFBundleDevelopmentRegion", else "en".
  std::string developmentLocalization() const;
  // The names of the "<name>.lproj" folders.
  std::vector<std::string> localizations() const;
  // The localisation used for tables: the first preferred language of the device with a
  // matching folder (exactly, else by language alone), else the development localisation.
  std::string preferredLocalization() const;

  // The path of "<name>.<type>" (or "<name>" when type is empty), looked up in the subdirectory
  // of the bundle folder, then of the preferred and development "<lang>.lproj" folders. Names
  // with "/" or ".." are refused.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                             std::string_view subdirectory = {}) const;
  // The same as a file URL.
  std::optional<URL> urlForResource(std::string_view name, std::string_view type,
                                    std::string_view subdirectory = {}) const;

  // The value for the key in the table ("Localizable" when empty) of the preferred localisation,
  // else of the development one.
  // A missing key answers `value` when it is not empty, else the key itself.
  std::string localizedString(std::string_view key, std::string_view value = {},
                              std::string_view table = {}) const;

 private:
  Bundle(std::string path, Value info) : path_(std::move(path)), info_(std::move(info)) {}
  const StringsTable* table(const std::string& localization, const std::string& name) const;
  // The "<name>.lproj" folders, listed on first use (mutex_ held).
  const std::vector<std::string>& listedLocalizations() const;
  // The first of the languages with a folder, else the development localisation (mutex_ held).
  std::string matchingLocalization(const std::vector<std::string>& languages) const;

  std::string path_;
  Value info_;
  // Guards tables_, localizations_ and preferred_.
  mutable std::mutex mutex_;
  mutable std::optional<std::vector<std::string>> localizations_;
  // The preferred localisation, worked out for the device's languages it holds.
  mutable std::optional<std::pair<std::vector<std::string>, std::string>> preferred_;
  // Tables by "<lang>/<name>"; an empty optional remembers a table that is absent or broken.
  mutable std::map<std::string, std::optional<StringsTable>> tables_;
};

}  // namespace platform
