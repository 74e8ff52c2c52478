#include "tagmanager/core/TAGSharedValue.h"

#include <limits>
#include <unordered_map>
#include <utility>

#include "tagmanager/core/TAGResourceUtil.h"

// The composite and the nested values it shares. The composite's repeated fields hold borrowed
// pointers: they are taken out of the fields before the composite is destroyed, so that it
// deletes none of them.
struct TAGSharedValue::Holder {
  explicit Holder(TAGPValue shell) : value(std::move(shell)) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  TAGPValue value;
  // One owner per run of items that share it.
  std::vector<TAGPValuePtr> parts;

  ~Holder() {
    value.mutable_list_item()->UnsafeArenaExtractSubrange(0, value.list_item_size(), nullptr);
    value.mutable_map_key()->UnsafeArenaExtractSubrange(0, value.map_key_size(), nullptr);
    value.mutable_map_value()->UnsafeArenaExtractSubrange(0, value.map_value_size(), nullptr);
    value.mutable_template_token()->UnsafeArenaExtractSubrange(0, value.template_token_size(),
                                                               nullptr);
  }
};

namespace {

TAGPValue* borrowed(const TAGPValuePtr& item) { return const_cast<TAGPValue*>(item.get()); }

bool sameOwner(const TAGPValuePtr& a, const TAGPValuePtr& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::size_t TAGSharedValue::compositeBytes() { return sizeof(Holder) + 2 * sizeof(void*); }

TAGSharedValue::TAGSharedValue(const TAGPValue& like)
    : holder_(std::make_shared<Holder>(TAGResourceUtil::valueBuilderBasedOnValue(like))) {}

void TAGSharedValue::reserveListItems(int count) {
  holder_->value.mutable_list_item()->Reserve(count);
}

void TAGSharedValue::reserveMapEntries(int count) {
  holder_->value.mutable_map_key()->Reserve(count);
  holder_->value.mutable_map_value()->Reserve(count);
}

void TAGSharedValue::reserveTemplateTokens(int count) {
  holder_->value.mutable_template_token()->Reserve(count);
}

void TAGSharedValue::keep(TAGPValuePtr part) {
  if (holder_->parts.empty() || !sameOwner(holder_->parts.back(), part)) {
    holder_->parts.push_back(std::move(part));
  }
}

void TAGSharedValue::addListItem(TAGPValuePtr item) {
  holder_->value.mutable_list_item()->UnsafeArenaAddAllocated(borrowed(item));
  keep(std::move(item));
}

void TAGSharedValue::addMapEntry(TAGPValuePtr key, TAGPValuePtr item) {
  holder_->value.mutable_map_key()->UnsafeArenaAddAllocated(borrowed(key));
  holder_->value.mutable_map_value()->UnsafeArenaAddAllocated(borrowed(item));
  keep(std::move(key));
  keep(std::move(item));
}

void TAGSharedValue::addTemplateToken(TAGPValuePtr token) {
  holder_->value.mutable_template_token()->UnsafeArenaAddAllocated(borrowed(token));
  keep(std::move(token));
}

TAGPValue& TAGSharedValue::value() { return holder_->value; }

TAGPValuePtr TAGSharedValue::build() {
  holder_->parts.shrink_to_fit();
  TAGPValue* value = &holder_->value;
  return TAGPValuePtr(std::move(holder_), value);
}

namespace {

std::size_t saturatingSum(std::size_t a, std::size_t b) {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

std::size_t nestedValues(const TAGPValue& value) {
  return static_cast<std::size_t>(value.list_item_size() + value.map_key_size() +
                                  value.map_value_size() + value.template_token_size());
}

// What the value costs by itself: a leaf its encoded fields and its room; a composite its room,
// its texts and escapings, and what sharing each nested value costs.
std::size_t ownBytes(const TAGPValue& value, std::size_t items) {
  if (items == 0) return sizeof(TAGPValue) + value.ByteSizeLong();
  return sizeof(TAGPValue) + TAGSharedValue::kItemBytes * items + value.string().size() +
         value.macro_reference().size() +
         sizeof(int) * static_cast<std::size_t>(value.escaping_size());
}

// The length of a composite's fields besides its nested values.
std::size_t ownWireLength(const TAGPValue& value) {
  TAGPValue fields = TAGResourceUtil::valueBuilderBasedOnValue(value);
  if (value.has_string()) fields.set_string(value.string());
  if (value.has_macro_reference()) fields.set_macro_reference(value.macro_reference());
  if (value.has_function_id()) fields.set_function_id(value.function_id());
  if (value.has_integer()) fields.set_integer(value.integer());
  if (value.has_boolean()) fields.set_boolean(value.boolean());
  if (value.has_tag_reference()) fields.set_tag_reference(value.tag_reference());
  return fields.ByteSizeLong();
}

class Measure {
 public:
  // The value's unfolded and wire sizes; adds what it holds to `held` the first time it is met.
  std::pair<std::size_t, std::size_t> of(const TAGPValue& value) {
    const std::size_t items = nestedValues(value);
    const std::size_t own = ownBytes(value, items);
    if (items == 0) {
      if (known_.emplace(&value, Sizes{}).second) held = saturatingSum(held, own);
      return {own, own - sizeof(TAGPValue)};
    }
    auto [found, first] = known_.emplace(&value, Sizes{});
    if (!first) return {found->second.unfolded, found->second.wire};
    held = saturatingSum(held, own);
    // Each nested value as a field: its tag (one byte for these field numbers), its length and
    // itself.
    Sizes sizes{own, ownWireLength(value)};
    for (const auto* group :
         {&value.list_item(), &value.map_key(), &value.map_value(), &value.template_token()}) {
      for (const auto& item : *group) {
        const auto [unfolded, wire] = of(item);
        sizes.unfolded = saturatingSum(sizes.unfolded, unfolded);
        sizes.wire =
            saturatingSum(sizes.wire, saturatingSum(1 + TAGPBMessage::varintBytes(wire), wire));
      }
    }
    // `found` may have moved while the nested values were measured.
    known_[&value] = sizes;
    return {sizes.unfolded, sizes.wire};
  }

  std::size_t held = 0;

 private:
  struct Sizes {
    std::size_t unfolded = 0;
    std::size_t wire = 0;
  };
  std::unordered_map<const TAGPValue*, Sizes> known_;
};

}  // namespace

TAGValueSize TAGSharedValue::sizeOf(const TAGPValue& value) {
  if (nestedValues(value) == 0) {
    const std::size_t own = ownBytes(value, 0);
    return {own, own, own - sizeof(TAGPValue)};
  }
  Measure measure;
  const auto [unfolded, wire] = measure.of(value);
  return {measure.held, unfolded, wire};
}
