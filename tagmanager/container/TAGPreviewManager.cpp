/*
 * Turns a preview URL into process-wide state that says which container is previewed and which
 * path it fetches. A URL is matched against the enter form, then the exit form; a match changes
 * the mode, path and id under one lock, and the query functions read them back.
 */
#include "tagmanager/container/TAGPreviewManager.h"

#include <regex>

#include "tagmanager/core/TAGLog.h"

namespace {

// Whole-string patterns over the URL's full text.
const std::regex& enterPattern() {
  static const std::regex pattern(
      R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&tm_auth=\S+&tm_preview=\d+$)");
  return pattern;
}

const std::regex& exitPattern() {
  static const std::regex pattern(R"(^tagmanager.c.\S+:\/\/preview\/p\?id=\S+&tm_preview=$)");
  return pattern;
}

}  // namespace

TAGPreviewManager& TAGPreviewManager::instance() {
  static TAGPreviewManager shared{Private{}};
  return shared;
}

bool TAGPreviewManager::generatePreviewDataForUrl(const platform::URL& url) {
  if (url.empty()) return false;
  const std::string& text = url.absoluteString();
  const std::string line = "Preview Url = " + text;
  TAGLog::info(line);
  const std::string query = url.query().value_or("");
  if (std::regex_match(text, enterPattern())) {
    std::lock_guard lock(mutex_);
    ctfeUrlPath_ = "/r?" + query;
    containerId_ = containerIdForQuery(query);
    previewMode_ = 1;
    return true;
  }
  if (std::regex_match(text, exitPattern())) {
    std::lock_guard lock(mutex_);
    // With no id stored the comparison is false, so an exit URL is refused before any preview. The
    // id stays after an exit, so repeating the same exit URL is accepted again.
    if (containerId_ == containerIdForQuery(query)) {
      previewMode_ = 0;
      ctfeUrlPath_.reset();
      return true;
    }
  }
  TAGLog::info("Not a tag manager " + line);
  return false;
}

bool TAGPreviewManager::isPreviewingContainer(const std::string& containerId) const {
  std::lock_guard lock(mutex_);
  // The mode has to be tested as well, because the id outlives an exit.
  return previewMode_ == 1 && containerId_ == containerId;
}

void TAGPreviewManager::clear() {
  std::lock_guard lock(mutex_);
  previewMode_ = 0;
  ctfeUrlPath_.reset();
  containerId_.reset();
}

std::optional<std::string> TAGPreviewManager::ctfeUrlPath() const {
  std::lock_guard lock(mutex_);
  return ctfeUrlPath_;
}

std::optional<std::string> TAGPreviewManager::containerId() const {
  std::lock_guard lock(mutex_);
  return containerId_;
}

// For "id=TAG-TEST&tm_preview=5" the first parameter is "id=TAG-TEST" and the result "TAG-TEST".
// The parameter's name is not checked, and a second '=' ends the value: "id=a=b" gives "a".
std::string TAGPreviewManager::containerIdForQuery(const std::string& query) {
  const std::string first = query.substr(0, query.find('&'));
  const auto equals = first.find('=');
  if (equals == std::string::npos) return "";
  const std::string value = first.substr(equals + 1);
  return value.substr(0, value.find('='));
}
