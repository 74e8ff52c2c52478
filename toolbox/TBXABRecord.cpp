/*
 * Reads, sets and removes contact properties, with the property's type deciding between a plain
 * value and a multi-value. The subclass supplies that type through propertyTypeOf(). A value is
 * checked against it before the record is touched, and platform errors are reduced to a bool.
 */
#include "toolbox/TBXABRecord.h"

#include "platform/foundation/Check.h"

TBXABRecord::TBXABRecord(std::shared_ptr<platform::ContactRecord> record)
    : record_(std::move(record)) {
  ZV_DCHECK(record_);
}

std::optional<TBXABPropertyValue> TBXABRecord::valueForProperty(
    platform::ContactPropertyID property) const {
  if (propertyTypeOf(property) & platform::kContactMultiValueMask) {
    if (auto multiValue = TBXABMultiValue::withMultiValue(record_->copyMultiValue(property)))
      return multiValue;
    return std::nullopt;
  }
  platform::Value value = record_->copyValue(property);
  if (value.isNull()) return std::nullopt;
  return value;
}

namespace {

// Whether the value is of the class the property type takes.
bool valueFitsContactType(const TBXABPropertyValue& value, platform::ContactPropertyType type) {
  using namespace platform;
  if (const auto* multiValue = std::get_if<std::shared_ptr<TBXABMultiValue>>(&value)) {
    // The types are matched whole, so 258, the mask with number type 2, falls to the default and
    // is refused. A null multi-value is refused too.
    switch (type) {
      case kContactMultiValueMask | kContactStringPropertyType:
      case kContactMultiValueMask | kContactRealPropertyType:
      case kContactMultiValueMask | kContactDateTimePropertyType:
      case kContactMultiValueMask | kContactDictionaryPropertyType:
        return *multiValue != nullptr;
      default:
        return false;
    }
  }
  // The mask test comes first to keep a plain value out of a multi-valued property.
  return !(type & kContactMultiValueMask) &&
         ContactMultiValue::acceptsValue(type, std::get<Value>(value));
}

}  // namespace

bool TBXABRecord::setValue(const std::optional<TBXABPropertyValue>& value,
                           platform::ContactPropertyID property) {
  if (!value || !valueFitsContactType(*value, propertyTypeOf(property))) return false;
  // The check above has ruled out a null multi-value, so both dereferences hold.
  if (const auto* multiValue = std::get_if<std::shared_ptr<TBXABMultiValue>>(&*value))
    return !record_->setMultiValue(property, *(*multiValue)->multiValueRef());
  return !record_->setValue(property, std::get<platform::Value>(*value));
}

bool TBXABRecord::removeValueForProperty(platform::ContactPropertyID property) {
  // Asked first so that removing an unset property answers false.
  if (!record_->hasValue(property)) return false;
  return !record_->removeValue(property);
}
