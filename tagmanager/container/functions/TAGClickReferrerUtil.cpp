/*
 * Splits query-style referrers into components and looks them up by conversion id in a
 * process-wide table backed by a property-list file. Adding a referrer loads the saved map if
 * needed, updates it under the mutex and hands the whole map to an asynchronous write; a lookup
 * tries memory first and falls back to the file. Because the file can lag behind the table,
 * pending writes must finish before the cache is cleared, or the next read may miss the latest
 * referrer.
 */
#include "tagmanager/container/functions/TAGClickReferrerUtil.h"

#include <mutex>
#include <vector>

#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

struct Table {
  // Guards the referrers.
  std::mutex mutex;
  // Unset means the file has not been loaded, which differs from a loaded but empty map.
  std::optional<platform::Value::Map> referrers;  // conversion id -> referrer
};

Table& table() {
  static Table t;
  return t;
}

platform::Value::Map readFile() {
  auto file = TAGPropertyListUtil::readPropertyList(TAGClickReferrerUtil::kFileName);
  if (!file || !file->isMap()) return {};
  return std::move(*file->asMap());
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    // On the last piece end is npos, and substr cuts the oversized length to what is left. An
    // empty text therefore gives one empty piece, and "a=" gives "a" and "".
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

std::map<std::string, std::string> TAGClickReferrerUtil::parseComponentsFromQueryParameters(
    std::string_view query) {
  std::map<std::string, std::string> components;
  for (std::string_view piece : split(query, '&')) {
    auto parts = split(piece, '=');
    auto key = parts.size() == 2 ? TAGValueEscapeUtil::urlDecode(parts[0]) : std::nullopt;
    auto value = parts.size() == 2 ? TAGValueEscapeUtil::urlDecode(parts[1]) : std::nullopt;
    if (!key || !value) {
      TAGLog::warning("Invalid component: " + std::string(piece));
      continue;
    }
    components[*key] = *value;
  }
  return components;
}

std::optional<std::string> TAGClickReferrerUtil::extractComponent(
    const std::optional<std::string>& component, const std::optional<std::string>& referrer) {
  if (!referrer) return std::nullopt;
  if (!component) return referrer->empty() ? std::nullopt : referrer;
  auto components = parseComponentsFromQueryParameters(*referrer);
  auto it = components.find(*component);
  return it == components.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void TAGClickReferrerUtil::addClickReferrer(const std::string& referrer) {
  auto conversionId = extractComponent(std::string(kConversionIdComponent), referrer);
  if (!conversionId || conversionId->empty()) return;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // The saved map must be loaded before the change, since the write below replaces the file with
  // this map and would otherwise lose the other ids.
  if (!t.referrers) t.referrers = readFile();
  t.referrers->set(*conversionId, referrer);
  TAGPropertyListUtil::writePropertyListAsync(kFileName, platform::Value(*t.referrers));
}

std::optional<std::string> TAGClickReferrerUtil::clickReferrerForConversionId(
    const std::string& conversionId, const std::optional<std::string>& component) {
  std::string referrer;
  {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const platform::Value* held = t.referrers ? t.referrers->find(conversionId) : nullptr;
    if (held && held->string()) {
      referrer = *held->string();
    } else {
      const auto saved = readFile();
      const platform::Value* entry = saved.find(conversionId);
      referrer = entry && entry->string() ? *entry->string() : "";
      // Once the table is loaded, a miss is stored too, as an empty string, so that asking again
      // for the same id does not read the file.
      if (t.referrers) t.referrers->set(conversionId, referrer);
    }
  }
  return extractComponent(component, referrer);
}

void TAGClickReferrerUtil::clearCache() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.referrers.reset();
}
