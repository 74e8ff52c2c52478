/*
 * Gives labelled value lists a read-only wrapper and a mutable one on top of it. Reads check the
 * index against count() before they reach the platform list, so a bad index gives an empty answer.
 * Edits check the range, and where a value is passed in also its type, then go to the list, and
 * each one that succeeds raises a mutation count. Lookups by identifier first find the index and
 * then take the same checked path.
 */
#include "toolbox/TBXABMultiValue.h"

#include <cstdio>
#include <functional>

#include "toolbox/TBXABMultiValueEnumerator.h"

namespace {

// Equal values hash alike: numbers by their value (1 and 1.0 are equal), the rest by their text.
std::size_t hashOfContactValue(const platform::Value& value) {
  if (value.isNumber()) return std::hash<double>()(*value.number());
  return std::hash<std::string>()(value.description());
}

}  // namespace

std::shared_ptr<TBXABMultiValue> TBXABMultiValue::withMultiValue(
    std::shared_ptr<platform::ContactMultiValue> multiValue) {
  if (!multiValue) return nullptr;
  return std::make_shared<TBXABMultiValue>(std::move(multiValue));
}

TBXABMultiValue::TBXABMultiValue(std::shared_ptr<platform::ContactMultiValue> multiValue)
    : multiValue_(std::move(multiValue)) {}

std::shared_ptr<TBXABMultiValue> TBXABMultiValue::copy() const {
  return std::make_shared<TBXABMultiValue>(multiValue_);
}

// Unlike copy(), which wraps the same list again, this asks the list for a mutable copy of itself
// through withMultiValue.
std::shared_ptr<TBXABMutableMultiValue> TBXABMultiValue::mutableCopy() const {
  return TBXABMutableMultiValue::withMultiValue(multiValue_);
}

std::optional<platform::Value> TBXABMultiValue::valueAtIndex(std::size_t index) const {
  if (index >= count()) return std::nullopt;
  return multiValue_->valueAtIndex(index);
}

std::optional<std::string> TBXABMultiValue::labelAtIndex(std::size_t index) const {
  if (index >= count()) return std::nullopt;
  return multiValue_->labelAtIndex(index);
}

platform::ContactMultiValueIdentifier TBXABMultiValue::identifierAtIndex(std::size_t index) const {
  if (index >= count()) return platform::kContactInvalidMultiValueIdentifier;
  return multiValue_->identifierAtIndex(index);
}

std::size_t TBXABMultiValue::indexForIdentifier(
    platform::ContactMultiValueIdentifier identifier) const {
  return multiValue_->indexForIdentifier(identifier);
}

std::optional<platform::Value> TBXABMultiValue::valueForIdentifier(
    platform::ContactMultiValueIdentifier identifier) const {
  // No separate test for an unknown identifier is needed here: an index at or beyond count() comes
  // back from valueAtIndex as nothing.
  return valueAtIndex(indexForIdentifier(identifier));
}

std::optional<std::string> TBXABMultiValue::labelForIdentifier(
    platform::ContactMultiValueIdentifier identifier) const {
  return labelAtIndex(indexForIdentifier(identifier));
}

// Adds up the hashes of labels and values, so the order of entries does not affect the result: two
// lists with the same entries in another order hash alike though isEqual tells them apart.
// Identifiers are left out, as they are in isEqual, because equal lists must have equal hashes. An
// empty list gives 0, and overflow simply wraps.
std::size_t TBXABMultiValue::hash() const {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < count(); ++i) {
    auto label = labelAtIndex(i);
    sum += (label ? std::hash<std::string>()(*label) : 0) +
           hashOfContactValue(multiValue_->valueAtIndex(i));
  }
  return sum;
}

bool TBXABMultiValue::isEqual(const TBXABMultiValue* other) const {
  if (!other) return false;
  // Wrappers of one list, such as those copy() makes, are equal without a walk through the
  // entries.
  if (other->multiValue_ == multiValue_) return true;
  // The loop below reads both lists with one index, so the counts have to agree first.
  if (other->count() != count()) return false;
  for (std::size_t i = 0; i < count(); ++i) {
    // Labels are compared as optionals: a missing label equals only another missing one, not an
    // empty text.
    if (labelAtIndex(i) != other->labelAtIndex(i) ||
        multiValue_->valueAtIndex(i) != other->multiValue_->valueAtIndex(i))
      return false;
  }
  return true;
}

std::shared_ptr<TBXABMultiValueEnumerator> TBXABMultiValue::valueEnumerator() {
  // shared_from_this needs this object to be owned by a shared_ptr already; on one made on the
  // stack it throws std::bad_weak_ptr.
  return TBXABMultiValueEnumerator::valueEnumeratorFor(shared_from_this());
}

std::shared_ptr<TBXABMultiValueEnumerator> TBXABMultiValue::labelEnumerator() {
  return TBXABMultiValueEnumerator::labelEnumeratorFor(shared_from_this());
}

const std::uint64_t* TBXABMultiValue::mutations() const {
  // Being static, the counter outlives every list, so a pointer to it stays valid after the list
  // is gone.
  static const std::uint64_t kNeverChanges = 0;
  return &kNeverChanges;
}

std::string TBXABMultiValue::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + className() + ": " + address + ">";
}

// ---- The mutable form

std::shared_ptr<TBXABMutableMultiValue> TBXABMutableMultiValue::valueWithPropertyType(
    platform::ContactPropertyType type) {
  if (type == platform::kContactInvalidPropertyType) return nullptr;
  return std::make_shared<TBXABMutableMultiValue>(
      std::make_shared<platform::ContactMutableMultiValue>(type));
}

std::shared_ptr<TBXABMutableMultiValue> TBXABMutableMultiValue::withMultiValue(
    const std::shared_ptr<platform::ContactMultiValue>& multiValue) {
  if (!multiValue) return nullptr;
  // The new wrapper gets the list's mutable copy, whereas withMutableMultiValue below keeps the
  // very list it is handed, so that edits reach it.
  return std::make_shared<TBXABMutableMultiValue>(multiValue->mutableCopy());
}

std::shared_ptr<TBXABMutableMultiValue> TBXABMutableMultiValue::withMutableMultiValue(
    std::shared_ptr<platform::ContactMutableMultiValue> multiValue) {
  if (!multiValue) return nullptr;
  return std::make_shared<TBXABMutableMultiValue>(std::move(multiValue));
}

TBXABMutableMultiValue::TBXABMutableMultiValue(
    std::shared_ptr<platform::ContactMutableMultiValue> multiValue)
    : TBXABMultiValue(std::move(multiValue)) {}

platform::ContactMutableMultiValue& TBXABMutableMultiValue::list() const {
  // The cast holds because the constructor accepts nothing but a mutable list; code that sets
  // multiValue_ in this class must keep it so.
  return static_cast<platform::ContactMutableMultiValue&>(*multiValue_);
}

// Passes the outcome of an edit through and counts it only if something changed, so a refused edit
// leaves the mutation count alone. Every edit that changes the list has to go through here.
bool TBXABMutableMultiValue::counted(bool changed) {
  if (changed) ++mutations_;
  return changed;
}

bool TBXABMutableMultiValue::checkValueType(const platform::Value& value) const {
  return platform::ContactMultiValue::acceptsValue(propertyType(), value);
}

platform::ContactMultiValueIdentifier TBXABMutableMultiValue::addValue(
    const platform::Value& value, const std::optional<std::string>& label) {
  return insertValue(value, label, count());
}

// The index may equal count(), which appends: with two entries, 2 is accepted and 3 refused. A
// missing label is refused as well, and addValue inherits these rules by inserting at count().
platform::ContactMultiValueIdentifier TBXABMutableMultiValue::insertValue(
    const platform::Value& value, const std::optional<std::string>& label, std::size_t index) {
  if (!label || index > count() || !checkValueType(value))
    return platform::kContactInvalidMultiValueIdentifier;
  auto identifier = list().insertValue(value, label, index);
  counted(identifier.has_value());
  return identifier.value_or(platform::kContactInvalidMultiValueIdentifier);
}

bool TBXABMutableMultiValue::removeValueAndLabelAtIndex(std::size_t index) {
  // The order of the conditions matters: the list is not asked to remove anything until the index
  // is known to be in range.
  return index < count() && counted(list().removeValueAndLabel(index));
}

bool TBXABMutableMultiValue::replaceValueAtIndex(std::size_t index, const platform::Value& value) {
  // The type is checked before the list is touched, so a value of the wrong kind leaves the old
  // one in place.
  return index < count() && checkValueType(value) && counted(list().replaceValue(index, value));
}

bool TBXABMutableMultiValue::replaceLabelAtIndex(std::size_t index,
                                                 const std::optional<std::string>& label) {
  // No type check is needed, as only the label changes; unlike insertValue, this hands a missing
  // label on to the list to decide.
  return index < count() && counted(list().replaceLabel(index, label));
}
