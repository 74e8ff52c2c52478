#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/URL.h"
#include "platform/net/HTTPResponseSerializer.h"

// The address of one request and the serializer its reply is read with. Nothing in the app
// makes one yet. The serializer is held read-only, so a config never sees it change.
class ZVRequestOperationConfig {
 public:
  const std::optional<platform::URL>& URL() const { return URL_; }
  void setURL(std::optional<platform::URL> url) { URL_ = std::move(url); }

  const std::shared_ptr<const platform::net::HTTPResponseSerializer>& responseSerializer() const {
    return responseSerializer_;
  }
  void setResponseSerializer(
      std::shared_ptr<const platform::net::HTTPResponseSerializer> serializer) {
    responseSerializer_ = std::move(serializer);
  }

 private:
  std::optional<platform::URL> URL_;
  std::shared_ptr<const platform::net::HTTPResponseSerializer> responseSerializer_;
};
