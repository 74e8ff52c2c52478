#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app/ContactsDatabase.h"
#include "platform/foundation/Value.h"

class TBXABMutableMultiValue;
class TBXABMultiValueEnumerator;

// A labelled list of a contact property (phone numbers, e-mail addresses), over the contacts
// database's multi-value. Copies share the list; mutable copies duplicate it. Not thread-safe:
// it belongs to the thread of its address book.
class TBXABMultiValue : public std::enable_shared_from_this<TBXABMultiValue> {
 public:
  // Null for a null list.
  static std::shared_ptr<TBXABMultiValue> withMultiValue(
      std::shared_ptr<platform::ContactMultiValue> multiValue);
  explicit TBXABMultiValue(std::shared_ptr<platform::ContactMultiValue> multiValue);
  virtual ~TBXABMultiValue() = default;
  TBXABMultiValue(const TBXABMultiValue&) = delete;
  TBXABMultiValue& operator=(const TBXABMultiValue&) = delete;

  // An unchanging wrapper of the same list.
  std::shared_ptr<TBXABMultiValue> copy() const;
  // A changing duplicate of the list.
  std::shared_ptr<TBXABMutableMultiValue> mutableCopy() const;

  std::size_t count() const { return multiValue_->count(); }
  platform::ContactPropertyType propertyType() const { return multiValue_->propertyType(); }
  const std::shared_ptr<platform::ContactMultiValue>& multiValueRef() const { return multiValue_; }

  // None past the end (an entry without a label has none either).
  std::optional<platform::Value> valueAtIndex(std::size_t index) const;
  std::optional<std::string> labelAtIndex(std::size_t index) const;
  // kContactInvalidMultiValueIdentifier (-1) past the end.
  platform::ContactMultiValueIdentifier identifierAtIndex(std::size_t index) const;
  // kContactNotFoundIndex (0x7FFFFFFF) for an unknown identifier.
  std::size_t indexForIdentifier(platform::ContactMultiValueIdentifier identifier) const;
  std::optional<platform::Value> valueForIdentifier(
      platform::ContactMultiValueIdentifier identifier) const;
  std::optional<std::string> labelForIdentifier(
      platform::ContactMultiValueIdentifier identifier) const;

  // Equal lists hold equal labels and values in the same order; their hashes are equal.
  std::size_t hash() const;
  bool isEqual(const TBXABMultiValue* other) const;

  std::shared_ptr<TBXABMultiValueEnumerator> valueEnumerator();
  std::shared_ptr<TBXABMultiValueEnumerator> labelEnumerator();

  // The counter of changes that enumerations watch; this unchanging form's never moves.
  virtual const std::uint64_t* mutations() const;
  // "<TBXABMultiValue: 0x...>".
  std::string description() const;

 protected:
  virtual const char* className() const { return "TBXABMultiValue"; }

  std::shared_ptr<platform::ContactMultiValue> multiValue_;
};

// A multi-value that changes. Each change answers whether it was made and, when it was, moves
// the counter that enumerations watch.
class TBXABMutableMultiValue : public TBXABMultiValue {
 public:
  // A new empty list of the multi-valued type; null for type 0.
  static std::shared_ptr<TBXABMutableMultiValue> valueWithPropertyType(
      platform::ContactPropertyType type);
  // A changing duplicate of the list; null for null.
  static std::shared_ptr<TBXABMutableMultiValue> withMultiValue(
      const std::shared_ptr<platform::ContactMultiValue>& multiValue);
  // Wraps the changing list itself; null for null.
  static std::shared_ptr<TBXABMutableMultiValue> withMutableMultiValue(
      std::shared_ptr<platform::ContactMutableMultiValue> multiValue);
  explicit TBXABMutableMultiValue(std::shared_ptr<platform::ContactMutableMultiValue> multiValue);

  // Whether the value is of the kind the list holds (string, number, date or dictionary).
  bool checkValueType(const platform::Value& value) const;

  // The new entry's identifier, or -1 without a label, for a value of another kind or, on
  // insertion, an index past count().
  platform::ContactMultiValueIdentifier addValue(const platform::Value& value,
                                                 const std::optional<std::string>& label);
  platform::ContactMultiValueIdentifier insertValue(const platform::Value& value,
                                                    const std::optional<std::string>& label,
                                                    std::size_t index);
  bool removeValueAndLabelAtIndex(std::size_t index);
  bool replaceValueAtIndex(std::size_t index, const platform::Value& value);
  bool replaceLabelAtIndex(std::size_t index, const std::optional<std::string>& label);

  const std::uint64_t* mutations() const override { return &mutations_; }

 protected:
  const char* className() const override { return "TBXABMutableMultiValue"; }

 private:
  platform::ContactMutableMultiValue& list() const;
  bool counted(bool changed);

  std::uint64_t mutations_ = 0;
};
