/*
 * Gathers calls into a rule's six lists through the builder and prints them. The builder writes
 * straight into a rule that it owns until build gives it out as const.
 */
#include "tagmanager/core/TAGExpandedRule.h"

TAGExpandedRule::Builder TAGExpandedRule::builder() { return {}; }

namespace {

// Separates the calls with commas inside one pair of parentheses; an empty list gives "()".
std::string describe(const TAGExpandedRule::Calls& calls) {
  std::string out = "(";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i) out += ", ";
    out += calls[i]->description();
  }
  return out + ")";
}

}  // namespace

std::string TAGExpandedRule::description() const {
  return "Positive predicates: " + describe(positivePredicates_) +
         "  Negative predicates: " + describe(negativePredicates_) +
         "  Add tags: " + describe(addTags_) + "  Remove tags: " + describe(removeTags_) +
         "  Add macros: " + describe(addMacros_) + "  Remove macros: " + describe(removeMacros_);
}

TAGExpandedRule::Builder& TAGExpandedRule::Builder::addPositivePredicate(
    TAGExpandedFunctionCallPtr call) {
  // Appends without looking for duplicates, as do the other add methods, so order and repeats are
  // kept. The pointer is stored, not a copy of the call, so a property replaced on the call shows
  // in each rule that holds it.
  rule_->positivePredicates_.push_back(std::move(call));
  return *this;
}
TAGExpandedRule::Builder& TAGExpandedRule::Builder::addNegativePredicate(
    TAGExpandedFunctionCallPtr call) {
  rule_->negativePredicates_.push_back(std::move(call));
  return *this;
}
TAGExpandedRule::Builder& TAGExpandedRule::Builder::addAddTag(TAGExpandedFunctionCallPtr call) {
  rule_->addTags_.push_back(std::move(call));
  return *this;
}
TAGExpandedRule::Builder& TAGExpandedRule::Builder::addRemoveTag(TAGExpandedFunctionCallPtr call) {
  rule_->removeTags_.push_back(std::move(call));
  return *this;
}
TAGExpandedRule::Builder& TAGExpandedRule::Builder::addAddMacro(TAGExpandedFunctionCallPtr call) {
  rule_->addMacros_.push_back(std::move(call));
  return *this;
}
TAGExpandedRule::Builder& TAGExpandedRule::Builder::addRemoveMacro(
    TAGExpandedFunctionCallPtr call) {
  rule_->removeMacros_.push_back(std::move(call));
  return *this;
}

TAGExpandedRulePtr TAGExpandedRule::Builder::build() {
  // Swaps in an empty rule, so the builder can start the next one without touching the rule just
  // returned.
  return std::exchange(rule_, std::make_shared<TAGExpandedRule>());
}
