#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Typed reading of server JSON. A null or missing value is absent. A value of another kind than
// the one expected records a client event ("Object %@ for key %@ did not match class. Expected:
// %@ Actual: %@.") and a test-mode verbose line, and is then repaired where it can be: a number
// read as a string gives its decimal text, a string read as a number is parsed in the current
// locale's decimal style. A JSON boolean is a number. Every getter takes the dictionary first; a
// receiver that is not a map has no values.

enum class VVAdValueClass { Any, String, Number, Dictionary, Array };

// "NSString", "NSNumber", "NSDictionary", "NSArray" and the like: the kind's name in events.
std::string VVAdClassName(const platform::Value& value);

std::optional<platform::Value> objectForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key, VVAdValueClass expected);
std::optional<platform::Value> attemptRecoveryOfObject(const std::optional<platform::Value>& object,
                                                       VVAdValueClass expected);

std::optional<platform::Value> objectForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key);
platform::Value objectForKey(const platform::Value& dictionary, std::string_view key,
                             platform::Value orDefault);
std::optional<std::string> stringForKeyOrNil(const platform::Value& dictionary,
                                             std::string_view key);
std::string stringForKey(const platform::Value& dictionary, std::string_view key,
                         std::string orDefault);
// Numbers are integer, double or boolean values.
std::optional<platform::Value> numberForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key);
platform::Value numberForKey(const platform::Value& dictionary, std::string_view key,
                             platform::Value orDefault);
std::int64_t integerForKey(const platform::Value& dictionary, std::string_view key,
                           std::int64_t orDefault);
std::uint64_t unsignedIntegerForKey(const platform::Value& dictionary, std::string_view key,
                                    std::uint64_t orDefault);
double doubleForKey(const platform::Value& dictionary, std::string_view key, double orDefault);
float CGFloatForKey(const platform::Value& dictionary, std::string_view key, float orDefault);
// A string is read as text (true when its first character after blanks, a sign and leading
// zeros is one of "YyTt1-9"), without an event; other values as numbers.
bool boolForKey(const platform::Value& dictionary, std::string_view key, bool orDefault);
std::optional<platform::Value> dictionaryForKeyOrNil(const platform::Value& dictionary,
                                                     std::string_view key);
platform::Value dictionaryForKey(const platform::Value& dictionary, std::string_view key,
                                 platform::Value orDefault);
std::optional<platform::Value> arrayForKeyOrNil(const platform::Value& dictionary,
                                                std::string_view key);
platform::Value arrayForKey(const platform::Value& dictionary, std::string_view key,
                            platform::Value orDefault);

// The shared number parser (current locale, decimal style): a string parsed (absent when it is
// not a number), a number unchanged, anything else absent.
std::optional<platform::Value> safeNumberFromString(const platform::Value& object);
