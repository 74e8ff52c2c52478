/*
 * Collects rules and macros in a resource that the builder owns until build gives it out as const.
 * Macros are filed by name as they are added, and macrosByName later finds the whole list.
 */
#include "tagmanager/core/TAGExpandedResource.h"

#include "tagmanager/core/TAGTypes.h"

TAGExpandedResource::Builder TAGExpandedResource::builder() { return {}; }

const std::vector<TAGExpandedFunctionCallPtr>* TAGExpandedResource::macrosByName(
    const std::string& name) const {
  auto it = macros_.find(name);
  // Points into the resource's own map, so it must not outlive the resource.
  return it == macros_.end() ? nullptr : &it->second;
}

std::string TAGExpandedResource::description() const {
  std::string out = "Rules: (";
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (i) out += ", ";
    out += rules_[i]->description();
  }
  out += ")  Macros: {";
  // Macros print sorted by name, since the map is ordered; calls under one name keep the order
  // they were added in.
  for (const auto& [name, calls] : macros_) {
    out += name + " = (";
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (i) out += ", ";
      out += calls[i]->description();
    }
    out += "); ";
  }
  return out + "}  Version: " + version_ + " Format: " + std::to_string(resourceFormatVersion_);
}

TAGExpandedResource::Builder& TAGExpandedResource::Builder::addRule(TAGExpandedRulePtr rule) {
  resource_->rules_.push_back(std::move(rule));
  return *this;
}

TAGExpandedResource::Builder& TAGExpandedResource::Builder::addMacro(
    TAGExpandedFunctionCallPtr macro) {
  auto name = macro->propertyForKey(TAGExpandedFunctionCall::kInstanceNameKey);
  // The name was fetched beforehand because the macro is moved away here. The first macro of a
  // name starts its list, and later ones are appended.
  resource_->macros_[TAGTypes::valueToString(name.get())->string()].push_back(std::move(macro));
  return *this;
}

TAGExpandedResource::Builder& TAGExpandedResource::Builder::setVersion(std::string version) {
  resource_->version_ = std::move(version);
  return *this;
}

TAGExpandedResource::Builder& TAGExpandedResource::Builder::setResourceFormatVersion(
    std::int32_t version) {
  resource_->resourceFormatVersion_ = version;
  return *this;
}

TAGExpandedResourcePtr TAGExpandedResource::Builder::build() {
  // Leaves a new, empty resource behind, so later builder calls cannot alter the one given out.
  return std::exchange(resource_, std::make_shared<TAGExpandedResource>());
}
