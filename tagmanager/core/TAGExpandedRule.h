#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tagmanager/core/TAGExpandedFunctionCall.h"

// One rule of an expanded resource: six ordered lists of the resource's own call objects (one call
// may stand in several rules and several times in one list). Immutable once built.
class TAGExpandedRule {
 public:
  using Calls = std::vector<TAGExpandedFunctionCallPtr>;
  class Builder;
  static Builder builder();

  const Calls& positivePredicates() const { return positivePredicates_; }
  const Calls& negativePredicates() const { return negativePredicates_; }
  const Calls& addTags() const { return addTags_; }
  const Calls& removeTags() const { return removeTags_; }
  const Calls& addMacros() const { return addMacros_; }
  const Calls& removeMacros() const { return removeMacros_; }

  std::string description() const;

 private:
  Calls positivePredicates_, negativePredicates_, addTags_, removeTags_, addMacros_, removeMacros_;
};
using TAGExpandedRulePtr = std::shared_ptr<const TAGExpandedRule>;

class TAGExpandedRule::Builder {
 public:
  Builder& addPositivePredicate(TAGExpandedFunctionCallPtr call);
  Builder& addNegativePredicate(TAGExpandedFunctionCallPtr call);
  Builder& addAddTag(TAGExpandedFunctionCallPtr call);
  Builder& addRemoveTag(TAGExpandedFunctionCallPtr call);
  Builder& addAddMacro(TAGExpandedFunctionCallPtr call);
  Builder& addRemoveMacro(TAGExpandedFunctionCallPtr call);
  // Hands the lists over; the builder is empty afterwards.
  TAGExpandedRulePtr build();

 private:
  std::shared_ptr<TAGExpandedRule> rule_ = std::make_shared<TAGExpandedRule>();
};
