/*
 * Opens a bundle folder and answers from its Info.plist, resource files and localised string
 * tables. The app's own bundle is found on first use and kept for the process, but one installed
 * in the Environment comes first. The device's languages are matched against the ".lproj" folders,
 * and the result steers both resource paths and string lookups. The folder list, the match and the
 * parsed tables are cached under the bundle's mutex, so later changes to them on disk are not
 * seen. Names given by callers are checked before they become part of a path.
 */
#include "platform/app/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"

#ifndef ZORVIK_SOURCE_DIR
#define ZORVIK_SOURCE_DIR "."
#endif

namespace platform {

namespace fs = std::filesystem;

namespace {

// The app's own bundle, found on first use, and its guard. Never destroyed: threads that outlive
// main() still read it.
struct FoundBundle {
  std::mutex mutex;
  std::shared_ptr<Bundle> bundle;
};
FoundBundle& foundBundle() {
  static auto* found = new FoundBundle;
  return *found;
}

// Makes folder names and language tags comparable: "pt_BR" and "pt-BR" both become "pt-br".
std::string normalizedTag(std::string tag) {
  std::replace(tag.begin(), tag.end(), '_', '-');
  return asciiLowercase(tag);
}

// Reads the link that Linux keeps to the running executable. A failure gives an empty string,
// which makes the caller skip the folder beside it.
std::string executableDirectory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::string findMainBundlePath() {
  // An empty variable counts as unset. The folder is not checked here; a wrong one shows up when
  // mainBundle tries to open it.
  if (const char* env = std::getenv("ZORVIK_BUNDLE"); env && *env) return env;
  std::error_code ec;
  if (std::string dir = executableDirectory(); !dir.empty()) {
    fs::path beside = fs::path(dir) / "bundle";
    if (fs::is_directory(beside, ec)) return beside.string();
  }
  return (fs::path(ZORVIK_SOURCE_DIR) / "app" / "bundle").string();
}

// Compares whole components, so "a..b" passes and "a/../b" does not. Absolute paths are refused
// because joining one with operator/ would discard the bundle folder on the left.
bool safeComponents(std::string_view path) {
  if (path.empty()) return true;
  fs::path p(path);
  if (p.is_absolute()) return false;
  return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

}  // namespace

Result<std::shared_ptr<Bundle>> Bundle::open(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    return Error::withDescription(kCocoaErrorDomain, 4, "No bundle folder at " + path);
  }
  // Starts as an empty map, so a folder without Info.plist still has a dictionary to look keys up
  // in.
  Value info = Value(ValueMap{});
  std::string plist = (fs::path(path) / "Info.plist").string();
  if (fs::exists(plist, ec)) {
    auto data = FileIO::read(plist, Limits::current().files.bundleFileBytes);
    if (!data) return data.error();
    auto value = PropertyList::read(*data);
    if (!value) return value.error();
    // A property list can be well formed and still have a string or a list at its root, which the
    // key lookups could not use.
    if (!value->isMap()) {
      return Error::withDescription(kCocoaErrorDomain, PropertyList::kPropertyListReadCorruptError,
                                    "Info.plist of " + path + " is not a dictionary");
    }
    info = std::move(value).value();
  }
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<Bundle>(new Bundle(path, std::move(info)));
}

std::shared_ptr<Bundle> Bundle::withInfo(Value info, std::string path) {
  if (!info.isMap()) info = Value(ValueMap{});
  return std::shared_ptr<Bundle>(new Bundle(std::move(path), std::move(info)));
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  // Asked on every call and never stored below, so an installed bundle takes effect at once and
  // leaves no trace when it is removed.
  if (auto installed = Environment::get(&Environment::bundle)) return installed;
  auto& found = foundBundle();
  std::lock_guard lock(found.mutex);
  if (!found.bundle) {
    std::string path = findMainBundlePath();
    auto opened = open(path);
    if (opened) {
      found.bundle = std::move(opened).value();
    } else {
      Log::error("Cannot open the app bundle: " + opened.error().toString());
      found.bundle = withInfo({}, path);
    }
  }
  return found.bundle;
}

std::string Bundle::bundleIdentifier() const { return info_["CFBundleIdentifier"].stringOr(""); }

std::string Bundle::shortVersionString() const {
  return info_["CFBundleShortVersionString"].stringOr("");
}

std::string Bundle::bundleVersion() const { return info_["CFBundleVersion"].stringOr(""); }

std::vector<std::string> Bundle::urlSchemes() const {
  std::vector<std::string> schemes;
  // Anything that is not a list, or not a string inside it, is passed over without an error.
  if (const auto* types = info_["CFBundleURLTypes"].asList()) {
    for (const Value& type : *types) {
      if (const auto* list = type["CFBundleURLSchemes"].asList()) {
        for (const Value& scheme : *list) {
          if (const std::string* s = scheme.string()) schemes.push_back(*s);
        }
      }
    }
  }
  return schemes;
}

std::string Bundle::developmentLocalization() const {
  std::string region = info_["CFBundleDevelopmentRegion"].stringOr("");
  return region.empty() ? "en" : region;
}

std::vector<std::string> Bundle::localizations() const {
  std::lock_guard lock(mutex_);
  return listedLocalizations();
}

const std::vector<std::string>& Bundle::listedLocalizations() const {
  if (localizations_) return *localizations_;
  // Stored before the folder is read, so an empty path or a failed listing is remembered as well.
  // An error while listing ends the loop and keeps the names found so far.
  auto& names = localizations_.emplace();
  std::error_code ec;
  if (path_.empty()) return names;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lproj" && it->is_directory(ec)) {
      names.push_back(it->path().stem().string());
    }
  }
  // Directory order is unspecified. Sorting also settles which folder wins when two names
  // normalise alike: "pt-BR" comes before "pt_BR".
  std::sort(names.begin(), names.end());
  return names;
}

std::string Bundle::preferredLocalization() const {
  // Fetched before the lock is taken, so DeviceFacts is not called with mutex_ held.
  std::vector<std::string> languages = DeviceFacts::shared().preferredLanguages();
  std::lock_guard lock(mutex_);
  // The cached answer holds only for the same languages in the same order; any change works it out
  // again.
  if (!preferred_ || preferred_->first != languages) {
    preferred_.emplace(languages, matchingLocalization(languages));
  }
  return preferred_->second;
}

// Each language is shortened from the right before the next one is tried: "zh-Hant-TW" looks for
// "zh-hant-tw", "zh-hant", then "zh". A broad match for an earlier language therefore beats an
// exact one for a later language. It does not widen the other way: "pt" does not find "pt_BR".
std::string Bundle::matchingLocalization(const std::vector<std::string>& languages) const {
  const auto& available = listedLocalizations();
  for (const std::string& language : languages) {
    for (std::string tag = normalizedTag(language); !tag.empty();) {
      for (const auto& name : available) {
        if (normalizedTag(name) == tag) return name;
      }
      auto dash = tag.rfind('-');
      tag = dash == std::string::npos ? std::string() : tag.substr(0, dash);
    }
  }
  return developmentLocalization();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
  std::string file(name);
  // The type may come with or without its dot: "caf" and ".caf" both give "sound.caf".
  if (!type.empty()) file += (type.front() == '.' ? "" : ".") + std::string(type);
  // With an empty path_ the lookup would run relative to the working directory, so it is refused
  // along with unsafe names.
  if (path_.empty() || !Sandbox::isSafeFileName(file) || !safeComponents(subdirectory)) {
    return std::nullopt;
  }
  const std::string preferred = preferredLocalization();
  const std::string development = developmentLocalization();
  // The order decides which file wins: one directly in the bundle hides a localised file of the
  // same name.
  std::vector<fs::path> folders = {fs::path(path_), fs::path(path_) / (preferred + ".lproj")};
  if (development != preferred) folders.push_back(fs::path(path_) / (development + ".lproj"));
  std::error_code ec;
  for (const auto& folder : folders) {
    fs::path candidate = folder / subdirectory / file;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}

std::optional<URL> Bundle::urlForResource(std::string_view name, std::string_view type,
                                          std::string_view subdirectory) const {
  auto path = pathForResource(name, type, subdirectory);
  if (!path) return std::nullopt;
  return URL::fileURLWithPath(*path);
}

// The returned pointer is used after the lock is released. That holds because map nodes do not
// move and entries are never erased or replaced, so keep it that way.
const StringsTable* Bundle::table(const std::string& localization, const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto key = localization + "/" + name;
  auto it = tables_.find(key);
  if (it == tables_.end()) {
    std::optional<StringsTable> loaded;
    fs::path file = fs::path(path_) / (localization + ".lproj") / (name + ".strings");
    std::error_code ec;
    if (!path_.empty() && fs::is_regular_file(file, ec)) {
      auto data = FileIO::read(file.string(), Limits::current().files.bundleFileBytes);
      // A read error is turned into a parse result so that both failures reach the one log line
      // below.
      auto parsed = data ? StringsTable::parse(*data) : Result<StringsTable>(data.error());
      if (parsed) {
        loaded = std::move(parsed).value();
      } else {
        Log::error("Cannot read " + file.string() + ": " + parsed.error().toString());
      }
    }
    // Absent and broken tables are stored too, so the file is tried, and its error logged, only
    // once.
    it = tables_.emplace(key, std::move(loaded)).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value,
                                    std::string_view table) const {
  std::string name = table.empty() ? "Localizable" : std::string(table);
  if (Sandbox::isSafeFileName(name)) {
    // A key absent from the preferred table falls through to the development one. When both are
    // the same language the second pass only repeats a cached lookup.
    for (const auto& lang : {preferredLocalization(), developmentLocalization()}) {
      // The development localisation is free text from Info.plist, so it is checked before it
      // becomes a folder name.
      if (!Sandbox::isSafeFileName(lang + ".lproj")) continue;
      if (const StringsTable* strings = this->table(lang, name)) {
        if (const std::string* found = strings->find(key)) return *found;
      }
    }
  }
  return value.empty() ? std::string(key) : std::string(value);
}

}  // namespace platform
