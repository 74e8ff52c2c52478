#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/DateFormatter.h"
#include "platform/store/ValueTransformer.h"

// Value transformers the catalogue models share.
namespace model_transformers {

// A formatter with the locale "en_US_POSIX" and the device's time zone.
std::unique_ptr<platform::DateFormatter> posixDateFormatter(const char* format);

// Forward: text parsed by the formatter (nil when it does not match or is not text); reverse:
// the date formatted back.
platform::store::ValueTransformerPtr dateTransformer(
    std::function<std::unique_ptr<platform::DateFormatter>()> makeFormatter);

// Forward: a number from the value's float value (text or number alike; nil otherwise);
// reverse: the number's text.
platform::store::ValueTransformerPtr floatNumberTransformer();

}  // namespace model_transformers
