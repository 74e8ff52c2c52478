#pragma once

#include <set>
#include <string>

#include "tagmanager/core/TAGFunctionCallImplementation.h"

// The base of the built-in macros whose cacheability is fixed when they are made.
class TAGMacro : public TAGFunctionCallImplementation {
 public:
  TAGMacro(std::string functionId, std::set<std::string> requiredKeys, bool cacheable)
      : TAGFunctionCallImplementation(std::move(functionId), std::move(requiredKeys)),
        cacheable_(cacheable) {}
  bool isCacheable() const override { return cacheable_; }

 private:
  const bool cacheable_;
};
