#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/store/PropertyValue.h"

namespace platform::store {

inline constexpr const char* kValueTransformerErrorDomain = "ValueTransformerErrorDomain";
enum ValueTransformerErrorCode : std::int64_t {
  kValueTransformerInvalidInput = 1,
  kValueTransformerReverseUnsupported = 2,
};

// Converts a property value one way (forward) and, when allowed, back (reverse). Transformers
// that can fail report it through the *WithError forms, which the adapters prefer.
class ValueTransformer {
 public:
  virtual ~ValueTransformer() = default;
  virtual bool allowsReverseTransformation() const { return false; }
  // True when failures are reported (the *WithError forms are meaningful).
  virtual bool handlesErrors() const { return false; }

  virtual PropertyValue transformedValue(const PropertyValue& value) const = 0;
  virtual PropertyValue reverseTransformedValue(const PropertyValue& value) const {
    return PropertyValue();
  }
  virtual Result<PropertyValue> transformedValueWithError(const PropertyValue& value) const {
    return transformedValue(value);
  }
  virtual Result<PropertyValue> reverseTransformedValueWithError(const PropertyValue& value) const;

  // The transformer between URL and its string (forward: string -> URL).
  static std::shared_ptr<ValueTransformer> urlValueTransformer();
};

using ValueTransformerPtr = std::shared_ptr<ValueTransformer>;

// A transformer made of blocks. Each block gets the value, a success flag (preset true) and an
// error slot; clearing the flag fails the conversion with the error (or a generic one).
class BlockValueTransformer : public ValueTransformer {
 public:
  using Block =
      std::function<PropertyValue(const PropertyValue& value, bool* success, OptionalError* error)>;

  static ValueTransformerPtr transformerUsingForwardBlock(Block forward);
  // Reversible.
  static ValueTransformerPtr transformerUsingForwardBlock(Block forward, Block reverse);
  // Reversible, one block both ways.
  static ValueTransformerPtr transformerUsingReversibleBlock(Block block);

  BlockValueTransformer(Block forward, Block reverse)
      : forward_(std::move(forward)), reverse_(std::move(reverse)) {}

  bool allowsReverseTransformation() const override { return static_cast<bool>(reverse_); }
  bool handlesErrors() const override { return true; }
  PropertyValue transformedValue(const PropertyValue& value) const override;
  PropertyValue reverseTransformedValue(const PropertyValue& value) const override;
  Result<PropertyValue> transformedValueWithError(const PropertyValue& value) const override;
  Result<PropertyValue> reverseTransformedValueWithError(const PropertyValue& value) const override;

 private:
  static Result<PropertyValue> run(const Block& block, const PropertyValue& value);
  Block forward_;
  Block reverse_;
};

}  // namespace platform::store
