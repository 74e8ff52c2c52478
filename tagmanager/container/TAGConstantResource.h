#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tagmanager/core/TAGPBMessage.h"

// A container resource of constant macros ("_c") in serving form, one per value and named after
// its key: what a serving endpoint answers for a container of plain settings.
class TAGConstantResource {
 public:
  using Values = std::vector<std::pair<std::string, std::string>>;
  static TAGPResource make(const Values& values, const std::string& version);
};
