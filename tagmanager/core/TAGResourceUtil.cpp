/*
 * Turns a resource whose values name each other by index into nested values, calls and rules.
 * ValueExpander first resolves the whole value list recursively and keeps each result by index.
 * Calls then pick their properties from those results, and rules pick from the finished calls, so
 * the three stages must run in this order. One TAGBudget is passed through them all and charged
 * along the way. Any failure leaves by exception, so no partly expanded resource is returned.
 */
#include "tagmanager/core/TAGResourceUtil.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGSharedValue.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The detail goes to the log alone; the exception carries the same general reason for every cause.
[[noreturn]] void fail(const std::string& message) {
  TAGLog::error(message);
  throw platform::Exception(TAGResourceUtil::kInvalidResourceException, "Resource is invalid");
}

// The list name is part of the logged text: "value" for an index met while expanding values,
// "values" for one held by a property.
[[noreturn]] void failOutOfBounds(long long index, const char* list) {
  fail("Index out of bounds detected: " + std::to_string(index) + " in " + list);
}

// Charges the bytes to the expansion's budget; fails the expansion once it is spent.
void charge(TAGBudget& budget, std::size_t bytes) {
  // The reason is read only after a spend was refused.
  if (!budget.spend(bytes)) fail("Expanded values exceed their budget: " + *budget.exhausted());
}

// One expansion: the memo of expanded values with their nesting depth and their unfolded size
// (what a copy of each would hold), and the values on the current path (the pending set). A
// composite shares the expanded values it names, so a value named many times is held once; it is
// paid for as unfolded, so that whatever walks it walks no more than the expansion paid for.
class ValueExpander {
 public:
  // The other vectors take their size from memo_, and members are initialised in declaration
  // order, so memo_ must stay declared before them. None of them grows later, which keeps the
  // references that expand() returns valid during recursion.
  ValueExpander(const TAGPResource& resource, TAGBudget& budget)
      : resource_(resource),
        memo_(static_cast<std::size_t>(resource.value_size())),
        depth_(memo_.size(), 0),
        unfolded_(memo_.size(), 0),
        pending_(memo_.size(), false),
        budget_(budget) {}

  const std::vector<TAGPValuePtr>& memo() const { return memo_; }

  // Answers the expanded value at the index, expanding it on first use. The cycle test comes
  // before the memo lookup because a pending value has no memo entry yet. If anything below
  // throws, path_ and pending_ keep their marks, so the expander cannot be used again after a
  // failure.
  const TAGPValuePtr& expand(long long index) {
    // The range is tested here too, since pending_ is read before the bounds check below.
    if (index >= 0 && static_cast<std::size_t>(index) < pending_.size() &&
        pending_[static_cast<std::size_t>(index)]) {
      fail("Value cycle detected.  Current value reference: " + std::to_string(index) +
           ".  Previous value references: " + pendingText() + ".");
    }
    if (index < 0 || static_cast<std::size_t>(index) >= memo_.size()) {
      failOutOfBounds(index, "value");
    }
    auto i = static_cast<std::size_t>(index);
    // A repeated use costs nothing here; expandAll() charges for it at the place where the value
    // is used.
    if (memo_[i]) return memo_[i];
    // Stops the recursion itself. With 65 values on the path the innermost is 64 levels below the
    // first, so a 66th is refused before its stack frame is entered.
    if (path_.size() >= static_cast<std::size_t>(TAGPBMessage::kRecursionLimit) + 1) tooDeep(i);

    pending_[i] = true;
    path_.push_back(i);
    int depth = 0;
    memo_[i] = expandValue(resource_.value(static_cast<int>(i)), depth);
    // Catches depth that the path does not show: when values are expanded in rising order the path
    // holds one entry, while depth_ of a memoized item may already be 64, which makes this value
    // 65.
    if (depth > TAGPBMessage::kRecursionLimit) tooDeep(i);
    depth_[i] = depth;
    path_.pop_back();
    pending_[i] = false;
    return memo_[i];
  }

 private:
  [[noreturn]] void tooDeep(std::size_t index) {
    fail("Value nesting deeper than " + std::to_string(TAGPBMessage::kRecursionLimit) +
         " levels at value reference " + std::to_string(index));
  }

  // Sorted by index rather than by path order, so a path of 3 then 1 reads "{1, 3}".
  std::string pendingText() const {
    std::vector<std::size_t> sorted = path_;
    std::sort(sorted.begin(), sorted.end());
    std::string out = "{";
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      if (k) out += ", ";
      out += std::to_string(sorted[k]);
    }
    return out + "}";
  }

  static const TAGPServingValue& servingValue(const TAGPValue& value) {
    if (!value.HasExtension(TAGPServingValue::ext)) {
      fail("Expected a ServingValue and didn't get one");
    }
    return value.GetExtension(TAGPServingValue::ext);
  }

  // Counts what the value being expanded builds, and adds it to the value's unfolded size.
  void build(std::size_t bytes) {
    // Charging first also bounds the sizes: unfolded_ only ever sums bytes that the budget has
    // accepted, so it cannot run away when values double at every level.
    charge(budget_, bytes);
    // path_.back() is the value under construction, because nested expand() calls have popped
    // their own entries by the time they return.
    unfolded_[path_.back()] += bytes;
  }

  // Expands each of `indexes`, tracking depth, and pays for each as unfolded.
  template <class Indexes>
  void expandAll(const Indexes& indexes, int& depth) {
    for (int index : indexes) {
      // Also validates the index, which makes the cast on the next line sound: a negative or too
      // large index has thrown by then.
      expand(index);
      const auto i = static_cast<std::size_t>(index);
      depth = std::max(depth, depth_[i] + 1);
      // Paid for at every mention. A list naming one item of unfolded size u twice adds 2 *
      // (kItemBytes + u), although both mentions share one object.
      build(TAGSharedValue::kItemBytes + unfolded_[i]);
    }
  }
  // Valid only for indexes that expandAll() has already been through; before that the entry may be
  // null.
  const TAGPValuePtr& expanded(int index) const { return memo_[static_cast<std::size_t>(index)]; }

  // A new composite of the value's type; its own room is paid for.
  TAGSharedValue composite(const TAGPValue& value) {
    build(TAGSharedValue::compositeBytes());
    return TAGSharedValue(value);
  }

  // Leaves depth at 0 for plain values; for composites expandAll() raises it to one more than the
  // deepest item.
  TAGPValuePtr expandValue(const TAGPValue& value, int& depth) {
    switch (value.type()) {
      case TAGPValue::String:
      case TAGPValue::FunctionId:
      case TAGPValue::Integer:
      case TAGPValue::Boolean:
        build(TAGSharedValue::sizeOf(value).held);
        return std::make_shared<const TAGPValue>(value);
      case TAGPValue::List: {
        const auto& serving = servingValue(value);
        auto out = composite(value);
        // All items are expanded and charged before room is reserved, so an over-budget list fails
        // without allocating for its items.
        expandAll(serving.list_item(), depth);
        out.reserveListItems(serving.list_item_size());
        for (int index : serving.list_item()) out.addListItem(expanded(index));
        return out.build();
      }
      case TAGPValue::Map: {
        const auto& serving = servingValue(value);
        // Tested before any expansion, because the loop below reads map_value(i) for every key
        // position.
        if (serving.map_key_size() != serving.map_value_size()) {
          fail("Uneven map keys (" + std::to_string(serving.map_key_size()) + ") and map values (" +
               std::to_string(serving.map_value_size()) + ")");
        }
        auto out = composite(value);
        expandAll(serving.map_key(), depth);
        expandAll(serving.map_value(), depth);
        out.reserveMapEntries(serving.map_key_size());
        for (int i = 0; i < serving.map_key_size(); ++i) {
          out.addMapEntry(expanded(serving.map_key(i)), expanded(serving.map_value(i)));
        }
        return out.build();
      }
      case TAGPValue::Template: {
        const auto& serving = servingValue(value);
        auto out = composite(value);
        expandAll(serving.template_token(), depth);
        out.reserveTemplateTokens(serving.template_token_size());
        for (int index : serving.template_token()) out.addTemplateToken(expanded(index));
        return out.build();
      }
      case TAGPValue::MacroReference: {
        const auto& serving = servingValue(value);
        // An unset reference would otherwise read as a default index and could silently name an
        // unrelated value.
        if (!serving.has_macro_name_reference()) fail("Missing macro name reference");
        auto out = composite(value);
        // The name ends up as text rather than as a nested value, so it adds nothing to depth,
        // though it does occupy the path while it is expanded.
        const TAGPValuePtr& name = expand(serving.macro_name_reference());
        out.value().set_macro_reference(TAGTypes::valueToString(name.get())->string());
        // The length is known only once the name has been converted, for example 1 byte for the
        // integer 5.
        build(out.value().macro_reference().size());
        return out.build();
      }
      case TAGPValue::TagReference:
        TAGLog::warning("Tag type of TagReference shouldn't be present");
        [[fallthrough]];
      default:
        // fail() does not return, so no return statement is needed after the switch.
        fail("Invalid value: " + TAGPBMessage::text(value));
    }
  }

  const TAGPResource& resource_;
  // Null until the value at that index is expanded; depth_ and unfolded_ hold final figures only
  // from then on.
  std::vector<TAGPValuePtr> memo_;
  std::vector<int> depth_;
  // What a copy of each expanded value would hold, in bytes.
  std::vector<std::size_t> unfolded_;
  // Marks the same values as path_, for a constant-time cycle test; the two must change together.
  std::vector<bool> pending_;
  std::vector<std::size_t> path_;
  TAGBudget& budget_;
};

// What an expanded call or rule holds for each property or call it names.
constexpr std::size_t kEntryBytes = 64;

// Builds a call from its property list alone; other fields of the call message are not read. All
// values must be expanded beforehand, since they are taken from the memo by index and shared,
// which is why only the entries are charged here.
TAGExpandedFunctionCallPtr expandFunctionCall(const TAGPFunctionCall& call,
                                              const TAGPResource& resource,
                                              const std::vector<TAGPValuePtr>& values,
                                              TAGBudget& budget) {
  charge(budget, sizeof(TAGExpandedFunctionCall) + kEntryBytes * call.property_size());
  auto builder = TAGExpandedFunctionCall::builder();
  for (int p : call.property()) {
    if (p < 0 || p >= resource.property_size()) failOutOfBounds(p, "properties");
    const TAGPProperty& property = resource.property(p);
    if (property.key() < 0 || property.key() >= resource.key_size()) {
      failOutOfBounds(property.key(), "keys");
    }
    if (property.value() < 0 || static_cast<std::size_t>(property.value()) >= values.size()) {
      failOutOfBounds(property.value(), "values");
    }
    const std::string& name = resource.key(property.key());
    const TAGPValuePtr& value = values[static_cast<std::size_t>(property.value())];
    // Kept apart from the named properties, so looking this name up among them finds nothing.
    if (name == TAGExpandedFunctionCall::kPushAfterEvaluateKey) {
      builder.setPushAfterEvaluate(value);
    } else {
      builder.addPropertyWithValue(value, name);
    }
  }
  return builder.build();
}

// The calls that a rule's index list names; an index beyond the list is a range error.
template <class Add>
void addCalls(const google::protobuf::RepeatedField<std::int32_t>& indexes,
              const std::vector<TAGExpandedFunctionCallPtr>& calls, const char* list, Add add) {
  for (int index : indexes) {
    if (index < 0 || static_cast<std::size_t>(index) >= calls.size()) {
      // Thrown directly instead of through fail(), because this error has its own exception name
      // and writes no log line.
      throw platform::Exception(TAGResourceUtil::kIndexOutOfRangeException,
                                "Rule index " + std::to_string(index) + " beyond the " +
                                    std::to_string(calls.size()) + " " + list);
    }
    // An index listed twice is handed on twice; duplicates are kept.
    add(calls[static_cast<std::size_t>(index)]);
  }
}

// The three call lists have the same type, so the compiler will not notice if a caller swaps them.
TAGExpandedRulePtr expandRule(const TAGPRule& rule,
                              const std::vector<TAGExpandedFunctionCallPtr>& tags,
                              const std::vector<TAGExpandedFunctionCallPtr>& macros,
                              const std::vector<TAGExpandedFunctionCallPtr>& predicates,
                              TAGBudget& budget) {
  charge(budget,
         sizeof(TAGExpandedRule) +
             kEntryBytes * static_cast<std::size_t>(
                               rule.positive_predicate_size() + rule.negative_predicate_size() +
                               rule.add_tag_size() + rule.remove_tag_size() +
                               rule.add_macro_size() + rule.remove_macro_size()));
  auto builder = TAGExpandedRule::builder();
  using Call = TAGExpandedFunctionCallPtr;
  addCalls(rule.positive_predicate(), predicates, "predicates",
           [&](const Call& c) { builder.addPositivePredicate(c); });
  addCalls(rule.negative_predicate(), predicates, "predicates",
           [&](const Call& c) { builder.addNegativePredicate(c); });
  addCalls(rule.add_tag(), tags, "tags", [&](const Call& c) { builder.addAddTag(c); });
  addCalls(rule.remove_tag(), tags, "tags", [&](const Call& c) { builder.addRemoveTag(c); });
  addCalls(rule.add_macro(), macros, "macros", [&](const Call& c) { builder.addAddMacro(c); });
  addCalls(rule.remove_macro(), macros, "macros",
           [&](const Call& c) { builder.addRemoveMacro(c); });
  return builder.build();
}

}  // namespace

TAGExpandedResourcePtr TAGResourceUtil::expandResource(const TAGPResource& resource) {
  TAGBudget budget;
  return expandResource(resource, budget);
}

TAGExpandedResourcePtr TAGResourceUtil::expandResource(const TAGPResource& resource,
                                                       TAGBudget& budget) {
  ValueExpander expander(resource, budget);
  // Every value is expanded, even one that no call uses, so a broken value fails the resource
  // wherever it stands. Values already reached through an earlier one come straight from the memo.
  for (int i = 0; i < resource.value_size(); ++i) expander.expand(i);
  const auto& values = expander.memo();

  auto builder = TAGExpandedResource::builder();
  // Rules name calls by position, so each list must hold one entry per message in the resource's
  // order. Tags and predicates reach the result only through rules, while macros are also added
  // directly.
  std::vector<TAGExpandedFunctionCallPtr> tags, predicates, macros;
  for (const auto& call : resource.tag()) {
    tags.push_back(expandFunctionCall(call, resource, values, budget));
  }
  for (const auto& call : resource.predicate()) {
    predicates.push_back(expandFunctionCall(call, resource, values, budget));
  }
  for (const auto& call : resource.macro()) {
    macros.push_back(expandFunctionCall(call, resource, values, budget));
    builder.addMacro(macros.back());
  }
  for (const auto& rule : resource.rule()) {
    builder.addRule(expandRule(rule, tags, macros, predicates, budget));
  }
  builder.setVersion(resource.version());
  builder.setResourceFormatVersion(resource.resource_format_version());
  return builder.build();
}

TAGPValue TAGResourceUtil::valueBuilderBasedOnValue(const TAGPValue& value) {
  TAGPValue out;
  out.set_type(value.type());
  *out.mutable_escaping() = value.escaping();
  // Left unset when false, since isEqual would tell an explicit false from an absent field.
  if (value.contains_references()) out.set_contains_references(true);
  return out;
}
