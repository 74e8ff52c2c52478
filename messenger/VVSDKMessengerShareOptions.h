#pragma once

#include <optional>
#include <string>

#include "messenger/VVSDKMessengerContext.h"
#include "platform/foundation/URL.h"

// What goes with one share: metadata the messenger hands back in a reply, a link back to the
// content, and a context that replaces the remembered one for this share (a
// VVSDKMessengerBroadcastContext makes it a new message).
class VVSDKMessengerShareOptions {
 public:
  const std::string& metadata() const { return metadata_; }
  void setMetadata(std::string metadata) { metadata_ = std::move(metadata); }
  const std::optional<platform::URL>& sourceURL() const { return sourceURL_; }
  void setSourceURL(std::optional<platform::URL> url) { sourceURL_ = std::move(url); }
  const VVSDKMessengerContextPtr& contextOverride() const { return contextOverride_; }
  void setContextOverride(VVSDKMessengerContextPtr context) {
    contextOverride_ = std::move(context);
  }

 private:
  std::string metadata_;
  std::optional<platform::URL> sourceURL_;
  VVSDKMessengerContextPtr contextOverride_;
};
