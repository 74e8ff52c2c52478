#pragma once

// What the built-in functions need of the data layer: reading a value by dotted path, pushing a
// map, and clearing saved keys by prefix. The tag manager's data layer provides it; tests pass
// their own.

#include <string>
#include <string_view>

#include "tagmanager/core/TAGObject.h"

class TAGDataLayerAccess {
 public:
  virtual ~TAGDataLayerAccess() = default;
  // The object at the dotted path, the null marker, or nothing.
  virtual TAGObjectPtr get(std::string_view key) const = 0;
  virtual void push(const TAGMapPtr& update) = 0;
  virtual void clearPersistentKeysWithPrefix(const std::string& prefix) = 0;
};
