#pragma once

// Preview state for the whole process: at most one container id is previewed at a time. While it
// is, that container fetches "/r?" followed by the preview URL's query, reads no saved copy and
// saves nothing.
//
// Enter URL: <tagmanager.c.*scheme>://preview/p?id=<id>&tm_auth=<auth>&tm_preview=<number>.
// Exit URL:  <tagmanager.c.*scheme>://preview/p?id=<id>&tm_preview= (for the previewed id).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

class TAGPreviewManager {
  struct Private {};

 public:
  static TAGPreviewManager& instance();
  explicit TAGPreviewManager(Private) {}

  // Enters or leaves preview for the URL; false (logged) for a URL of neither form, or an exit
  // URL of another id.
  bool generatePreviewDataForUrl(const platform::URL& url);
  bool isPreviewingContainer(const std::string& containerId) const;
  void clear();

  int previewMode() const { return previewMode_.load(); }
  std::optional<std::string> ctfeUrlPath() const;
  // The previewed id; kept after an exit.
  std::optional<std::string> containerId() const;

  // The value of the query's first parameter.
  static std::string containerIdForQuery(const std::string& query);

 private:
  std::atomic<int> previewMode_{0};
  // Guards the preview URL path and container id.
  mutable std::mutex mutex_;
  std::optional<std::string> ctfeUrlPath_;
  std::optional<std::string> containerId_;
};
