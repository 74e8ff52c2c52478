#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tagmanager/core/TAGExpandedRule.h"

// A container resource ready for evaluation: its rules in resource order, its macros grouped by
// name (several macros may share a name; each list keeps resource order), and the resource's
// version and format version. Tags and predicates are reached through the rules. Immutable once
// built, apart from the property updates the runtime makes on its calls.
class TAGExpandedResource {
 public:
  using MacroMap = std::map<std::string, std::vector<TAGExpandedFunctionCallPtr>>;
  class Builder;
  static Builder builder();

  const std::vector<TAGExpandedRulePtr>& rules() const { return rules_; }
  // The macros under the name, or nullptr.
  const std::vector<TAGExpandedFunctionCallPtr>* macrosByName(const std::string& name) const;
  const MacroMap& allMacros() const { return macros_; }
  const std::string& version() const { return version_; }
  std::int32_t resourceFormatVersion() const { return resourceFormatVersion_; }

  std::string description() const;

 private:
  std::vector<TAGExpandedRulePtr> rules_;
  MacroMap macros_;
  std::string version_;
  std::int32_t resourceFormatVersion_ = 0;
};
using TAGExpandedResourcePtr = std::shared_ptr<const TAGExpandedResource>;

class TAGExpandedResource::Builder {
 public:
  Builder& addRule(TAGExpandedRulePtr rule);
  // Files the call under the string form of its "instance_name" property.
  Builder& addMacro(TAGExpandedFunctionCallPtr macro);
  Builder& setVersion(std::string version);
  Builder& setResourceFormatVersion(std::int32_t version);
  // Hands the collections over; the builder is empty afterwards.
  TAGExpandedResourcePtr build();

 private:
  std::shared_ptr<TAGExpandedResource> resource_ = std::make_shared<TAGExpandedResource>();
};
