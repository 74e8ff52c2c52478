/*
 * Keeps a call's properties by name, gathered in the builder and later read or replaced on the
 * call. Building and copying both duplicate the map, so a replacement in one call does not show in
 * another, while the values themselves stay shared through their pointers.
 */
#include "tagmanager/core/TAGExpandedFunctionCall.h"

TAGExpandedFunctionCall::Builder TAGExpandedFunctionCall::builder() { return {}; }

TAGPValuePtr TAGExpandedFunctionCall::propertyForKey(const std::string& key) const {
  auto it = properties_.find(key);
  // A property stored as a null pointer looks the same to the caller as a missing one.
  return it == properties_.end() ? nullptr : it->second;
}

void TAGExpandedFunctionCall::updateCacheablePropertyWithValue(TAGPValuePtr value,
                                                               const std::string& key) {
  // Adds the entry if the key is new.
  properties_[key] = std::move(value);
}

std::shared_ptr<TAGExpandedFunctionCall> TAGExpandedFunctionCall::copy() const {
  return std::make_shared<TAGExpandedFunctionCall>(properties_, pushAfterEvaluate_);
}

std::string TAGExpandedFunctionCall::description() const {
  std::string out = "Properties: {";
  for (const auto& [key, value] : properties_) {
    out += key + " = " + (value ? TAGPBMessage::text(*value) : "nil") + "; ";
  }
  out += "} pushAfterEvaluate: ";
  out += pushAfterEvaluate_ ? TAGPBMessage::text(*pushAfterEvaluate_) : "(null)";
  return out;
}

TAGExpandedFunctionCall::Builder& TAGExpandedFunctionCall::Builder::addPropertyWithValue(
    TAGPValuePtr value, const std::string& key) {
  properties_[key] = std::move(value);
  return *this;
}

TAGExpandedFunctionCall::Builder& TAGExpandedFunctionCall::Builder::setPushAfterEvaluate(
    TAGPValuePtr value) {
  pushAfterEvaluate_ = std::move(value);
  return *this;
}

TAGExpandedFunctionCallPtr TAGExpandedFunctionCall::Builder::build() const {
  // Copies rather than moves, so the builder keeps its contents and can build further, separate
  // calls.
  return std::make_shared<TAGExpandedFunctionCall>(properties_, pushAfterEvaluate_);
}
