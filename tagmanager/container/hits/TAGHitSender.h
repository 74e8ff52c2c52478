#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "tagmanager/core/TAGLog.h"

// What the pixel tag sends its hits through.
class TAGHitSender {
 public:
  virtual ~TAGHitSender() = default;
  // Queues a hit for the URL; called on the thread that evaluates the tags.
  virtual void sendHitToUrl(const std::string& url) = 0;
  // The longest URL it would keep: a longer one is refused, so the caller need not build it.
  virtual std::size_t maximumUrlBytes() const { return std::numeric_limits<std::size_t>::max(); }
  // Held weakly; none unless someone sets one.
  virtual std::shared_ptr<TAGLogger> logger() const = 0;
  virtual void setLogger(std::weak_ptr<TAGLogger> logger) = 0;
};
