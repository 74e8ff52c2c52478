/*
 * Builds the two-way transformers that turn reply values into dates and numbers and back. Each is
 * a pair of blocks, forward and reverse, and a value of the wrong kind comes out as an empty
 * PropertyValue without an error. The date pair reports failure in one case only, a text over the
 * size limit, and then sets success and error if the caller passed them.
 */
#include "app/model/ModelTransformers.h"

#include <cstdlib>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Locale.h"
#include "platform/store/JsonAdapter.h"

using platform::store::BlockValueTransformer;
using platform::store::PropertyValue;

namespace model_transformers {

// The fixed locale keeps the reading of a format apart from the device's language.
std::unique_ptr<platform::DateFormatter> posixDateFormatter(const char* format) {
  auto formatter = std::make_unique<platform::DateFormatter>();
  formatter->setLocale(platform::Locale("en_US_POSIX"));
  formatter->setDateFormat(format);
  return formatter;
}

platform::store::ValueTransformerPtr dateTransformer(
    std::function<std::unique_ptr<platform::DateFormatter>()> makeFormatter) {
  // Both blocks hold their own copy of makeFormatter and call it anew for a conversion, so no
  // formatter is shared between calls.
  return BlockValueTransformer::transformerUsingForwardBlock(
      [makeFormatter](const PropertyValue& value, bool* success, platform::OptionalError* error) {
        const std::string* text = value.value() ? value.value()->string() : nullptr;
        if (!text) return PropertyValue();
        // A date over the texts' limit is no date a server sends: the model fails, as for an
        // identifier over it, rather than taking it as none.
        if (const std::uint64_t limit = platform::Limits::current().texts.modelTextBytes;
            text->size() > limit) {
          if (success) *success = false;
          if (error)
            *error = platform::Error::withDescription(
                platform::store::kJsonAdapterErrorDomain, platform::store::kJsonAdapterTextTooLong,
                "a date of " + std::to_string(text->size()) + " bytes, over the limit of " +
                    std::to_string(limit) + " bytes");
          return PropertyValue();
        }
        auto date = makeFormatter()->dateFromString(*text);
        // Text that does not match gives nil and leaves success alone, unlike the overlong text
        // above.
        return date ? PropertyValue(*date) : PropertyValue();
      },
      [makeFormatter](const PropertyValue& value, bool*, platform::OptionalError*) {
        auto date = value.value() ? value.value()->date() : std::nullopt;
        if (!date) return PropertyValue();
        return PropertyValue(makeFormatter()->stringFromDate(*date));
      });
}

platform::store::ValueTransformerPtr floatNumberTransformer() {
  return BlockValueTransformer::transformerUsingForwardBlock(
      [](const PropertyValue& value, bool*, platform::OptionalError*) {
        const platform::Value* v = value.value();
        if (!v) return PropertyValue();
        // Going through float rounds a number the way strtof rounds a text, so 0.1 and "0.1" both
        // give the double 0.10000000149011612.
        if (v->isNumber())
          return PropertyValue(static_cast<double>(static_cast<float>(*v->number())));
        // What follows the number is ignored: "4.5 stars" gives 4.5.
        if (const std::string* text = v->string()) {
          // The leading number of the text, 0 when there is none (as a string's float value).
          return PropertyValue(static_cast<double>(std::strtof(text->c_str(), nullptr)));
        }
        return PropertyValue();
      },
      [](const PropertyValue& value, bool*, platform::OptionalError*) {
        const platform::Value* v = value.value();
        if (!v || !v->isNumber()) return PropertyValue();
        return PropertyValue(v->description());
      });
}

}  // namespace model_transformers
