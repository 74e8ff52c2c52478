/*
 * Converts property values through caller-supplied functions and turns their success flag and
 * error slot into a Result. The plain and the error-reporting conversions go through the same
 * helper, the plain ones replacing a failure with a null value. A missing reverse function is what
 * makes a transformer one-way. A ready-made transformer between strings and URLs is built from the
 * same parts.
 */
#include "platform/store/ValueTransformer.h"

namespace platform::store {

namespace {

Error transformError(std::int64_t code, std::string description) {
  return Error::withDescription(kValueTransformerErrorDomain, code, std::move(description));
}

}  // namespace

Result<PropertyValue> ValueTransformer::reverseTransformedValueWithError(
    const PropertyValue& value) const {
  // Subclasses that only override reverseTransformedValue() must also allow reversal, or this
  // returns the unsupported error without calling them.
  if (!allowsReverseTransformation()) {
    return transformError(kValueTransformerReverseUnsupported,
                          "The transformer does not convert values back");
  }
  return reverseTransformedValue(value);
}

ValueTransformerPtr BlockValueTransformer::transformerUsingForwardBlock(Block forward) {
  // The null reverse block makes allowsReverseTransformation() answer false.
  return std::make_shared<BlockValueTransformer>(std::move(forward), nullptr);
}

ValueTransformerPtr BlockValueTransformer::transformerUsingForwardBlock(Block forward,
                                                                        Block reverse) {
  return std::make_shared<BlockValueTransformer>(std::move(forward), std::move(reverse));
}

ValueTransformerPtr BlockValueTransformer::transformerUsingReversibleBlock(Block block) {
  // The block is copied into both slots, so it has to recognise from the value alone which way to
  // convert.
  return std::make_shared<BlockValueTransformer>(block, block);
}

// Calls the block and lets the flag decide the outcome. An error set while the flag stays true is
// ignored, and a result returned with the flag cleared is dropped.
Result<PropertyValue> BlockValueTransformer::run(const Block& block, const PropertyValue& value) {
  bool success = true;
  OptionalError error;
  PropertyValue result = block(value, &success, &error);
  if (!success) {
    // The block's own error takes precedence; the generic one below covers a block that only
    // cleared the flag.
    if (error) return *error;
    return transformError(kValueTransformerInvalidInput,
                          "Could not convert a value of class " + value.className());
  }
  return result;
}

PropertyValue BlockValueTransformer::transformedValue(const PropertyValue& value) const {
  auto result = run(forward_, value);
  // A failure comes back as a null value, which looks the same as a successful conversion to null.
  // Callers that need to tell them apart use the WithError form.
  return result ? result.value() : PropertyValue();
}

PropertyValue BlockValueTransformer::reverseTransformedValue(const PropertyValue& value) const {
  // Calling an empty std::function would throw, so a one-way transformer answers null here.
  if (!reverse_) return PropertyValue();
  auto result = run(reverse_, value);
  return result ? result.value() : PropertyValue();
}

Result<PropertyValue> BlockValueTransformer::transformedValueWithError(
    const PropertyValue& value) const {
  return run(forward_, value);
}

Result<PropertyValue> BlockValueTransformer::reverseTransformedValueWithError(
    const PropertyValue& value) const {
  // With no reverse block the base version finds reversal disallowed and returns the unsupported
  // error.
  if (!reverse_) return ValueTransformer::reverseTransformedValueWithError(value);
  return run(reverse_, value);
}

ValueTransformerPtr ValueTransformer::urlValueTransformer() {
  // Built once on first use, with thread-safe initialisation, and then shared by all callers.
  static const ValueTransformerPtr transformer =
      BlockValueTransformer::transformerUsingForwardBlock(
          [](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
            // Null converts to null successfully in both directions, so an unset property is not
            // reported as bad input.
            if (value.isNull()) return PropertyValue();
            // text stays null when the value holds something other than a string. That leads to
            // the same failure as an unparsable string, but the message then names the class
            // instead of quoting the text.
            const std::string* text = value.value() ? value.value()->string() : nullptr;
            std::optional<URL> url = text ? URL::fromString(*text) : std::nullopt;
            if (!url) {
              *success = false;
              *error = transformError(kValueTransformerInvalidInput,
                                      "Could not convert " +
                                          (text ? "\"" + *text + "\"" : value.className()) +
                                          " to a URL");
              return PropertyValue();
            }
            return PropertyValue(*url);
          },
          [](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
            if (value.isNull()) return PropertyValue();
            // Only an actual URL is accepted in this direction; a string that looks like one
            // fails.
            if (!value.url()) {
              *success = false;
              *error = transformError(kValueTransformerInvalidInput,
                                      "Expected a URL, got " + value.className());
              return PropertyValue();
            }
            return PropertyValue(value.url()->absoluteString());
          });
  return transformer;
}

}  // namespace platform::store
