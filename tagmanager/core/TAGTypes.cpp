/*
 * Converts between runtime objects (TAGObject), serving values (TAGPValue), text and scalars. An
 * object already of the wanted kind takes a short path; otherwise it is written as text and that
 * text is parsed, and values become objects first and then follow the same route. The recursive
 * walks stop past the nesting limit and charge the thread's budget as they go. Most failures log a
 * line and return one of a set of shared fallback objects, which some callers recognise by
 * pointer, while valueToObject and numberWithString report failure as null.
 */
#include "tagmanager/core/TAGTypes.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDistinctZero.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGSharedValue.h"

namespace {

void logTooDeep() {
  TAGLog::error("Value nested deeper than " + std::to_string(TAGPBMessage::kRecursionLimit) +
                " levels");
}

// What a conversion pays its thread's budget (TAGBudget::charge) for each object or value it
// makes, besides the bytes of its text.
constexpr std::size_t kNodeBytes = 32;

// Pays for a node holding `textBytes` bytes of text; false (after the error line) once the
// budget of the work under way is spent.
bool pay(std::size_t textBytes) {
  // The fixed part makes nodes without text cost something too: a list of 1,000 empty strings pays
  // 32,000 bytes for its items alone.
  if (TAGBudget::charge(kNodeBytes + textBytes)) return true;
  TAGLog::error("Converting a value over the budget of its evaluation");
  return false;
}

// The fallbacks, made together, in this order, when TAGTypes is first used.
struct Fallbacks {
  // The instance matters here, not only the zero: parseInt64 and parseDouble compare their result
  // with `number` by pointer, then answer with the fallback of their own kind.
  TAGNumberPtr int64 = TAGDistinctZero::distinctZero();
  TAGNumberPtr doubleNumber = TAGDistinctZero::distinctZero();
  TAGNumberPtr number = TAGDistinctZero::distinctZero();
  // Doubles as the failure mark of objectToString; the Template case of objectOf compares against
  // this very instance.
  TAGStringPtr string = TAGString::make("");
  TAGListPtr list = TAGList::make({});
  TAGMapPtr map = TAGMap::make({});
  TAGPValuePtr value = [] {
    auto v = std::make_shared<TAGPValue>();
    v->set_type(TAGPValue::String);
    v->set_string("");
    return v;
  }();
  TAGBooleanPtr boolean = TAGBoolean::booleanWithBool(false);
};

const Fallbacks& fallbacks() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together. The default accessors return references into it, so each gives the same instance on
  // every call.
  static const Fallbacks instance;
  return instance;
}

// Appends the text of an object to `out`, paying for each part before it is written; false (after
// the error line) when it nests too deeply or outgrows the budget of the work under way.
bool appendText(const TAGObject& object, int depth, std::string& out) {
  // The outermost object has depth 0 and each nested one adds 1, so an object at exactly the limit
  // still passes.
  if (depth > TAGPBMessage::kRecursionLimit) {
    logTooDeep();
    return false;
  }
  // Lists read "[a, b]" and maps "{k=v, k2=v2}". Nested strings are neither quoted nor escaped, so
  // the list of "a" and {"k": "v"} gives "[a, {k=v}]", and the one-item list of "a, b" reads the
  // same as the list of "a" and "b".
  switch (object.kind()) {
    case TAGObject::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& item : object.as<TAGList>()->items()) {
        if (!first) out += ", ";
        // A failure below ends the whole walk and leaves `out` half written; objectToString then
        // drops that text.
        if (!appendText(*item, depth + 1, out)) return false;
        first = false;
      }
      out += ']';
      return true;
    }
    case TAGObject::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : object.as<TAGMap>()->entries()) {
        if (!first) out += ", ";
        if (!appendText(*key, depth + 1, out)) return false;
        out += '=';
        if (!appendText(*item, depth + 1, out)) return false;
        first = false;
      }
      out += '}';
      return true;
    }
    case TAGObject::Kind::String: {
      const std::string& text = object.as<TAGString>()->string();
      if (!pay(text.size())) return false;
      out += text;
      return true;
    }
    default: {
      // The description has to be made before it can be paid for, since its length sets the price;
      // only the append waits for the payment.
      const std::string text = object.description();
      if (!pay(text.size())) return false;
      out += text;
      return true;
    }
  }
}

// Builds the value of an object into `out`; false (after the error line) when it has none.
bool buildValue(const TAGObject& object, TAGPValue& out, int depth) {
  if (depth > TAGPBMessage::kRecursionLimit) {
    logTooDeep();
    return false;
  }
  // Null for anything but a string, so other nodes pay the fixed part only. Each node pays before
  // its fields are set or its children are visited.
  const auto* text = object.as<TAGString>();
  if (!pay(text ? text->string().size() : 0)) return false;
  switch (object.kind()) {
    case TAGObject::Kind::String:
      out.set_type(TAGPValue::String);
      out.set_string(text->string());
      return true;
    case TAGObject::Kind::List:
      out.set_type(TAGPValue::List);
      // Each child is built in place inside its parent, which avoids copying subtrees. A failure
      // leaves `out` partly filled, so it must not be used after false; objectToValue discards it.
      for (const auto& item : object.as<TAGList>()->items()) {
        if (!buildValue(*item, *out.add_list_item(), depth + 1)) return false;
      }
      return true;
    case TAGObject::Kind::Map:
      out.set_type(TAGPValue::Map);
      for (const auto& [key, item] : object.as<TAGMap>()->entries()) {
        // Key and item are added in step, so a map built to the end has as many keys as values,
        // which objectOf requires when converting back.
        if (!buildValue(*key, *out.add_map_key(), depth + 1) ||
            !buildValue(*item, *out.add_map_value(), depth + 1)) {
          return false;
        }
      }
      return true;
    case TAGObject::Kind::Number: {
      const auto* n = object.as<TAGNumber>();
      // A double travels as its text in a String value, so converting the value back gives a
      // TAGString and not a number.
      if (n->storage() == TAGNumber::Storage::Double) {
        out.set_type(TAGPValue::String);
        out.set_string(n->stringValue());
        return true;
      }
      // Integer and Boolean storage both become Integer values; only a TAGBoolean object becomes a
      // Boolean value. Unsigned storage has no value form here and falls through to the error
      // below.
      if (n->storage() != TAGNumber::Storage::Unsigned) {
        out.set_type(TAGPValue::Integer);
        out.set_integer(n->int64Value());
        return true;
      }
      break;
    }
    case TAGObject::Kind::Boolean:
      out.set_type(TAGPValue::Boolean);
      out.set_boolean(object.as<TAGBoolean>()->boolValue());
      return true;
    default:
      break;
  }
  TAGLog::error("Converting to Value from unknown object type: " + object.typeName());
  return false;
}

// The texts one conversion made of the values it met, by value: a value met again (a shared
// value, named at several places) gives the text made the first time.
using MadeTexts = std::unordered_map<const TAGPValue*, TAGObjectPtr>;
// Texts shorter than this are made again: remembering them would cost about as much.
constexpr std::size_t kRememberedTextBytes = 64;

// Null means failure, and it spreads: one nested value that cannot be converted fails the whole
// conversion. `texts` is keyed by address, so it must not outlive the value tree being walked.
TAGObjectPtr objectOf(const TAGPValue& value, int depth, MadeTexts& texts) {
  if (depth > TAGPBMessage::kRecursionLimit) {
    logTooDeep();
    return nullptr;
  }
  // Only String values are remembered. A list or map shared at several places is walked and paid
  // for again at each of them.
  const bool remembered =
      value.type() == TAGPValue::String && value.string().size() >= kRememberedTextBytes;
  if (remembered) {
    if (auto made = texts.find(&value); made != texts.end()) {
      // A repeat pays for the node but not for its text, as no new text is made. A 1,000-byte
      // string met three times costs 1,032 + 32 + 32 = 1,096 bytes instead of 3,096.
      return pay(0) ? made->second : nullptr;
    }
  }
  if (!pay(value.string().size())) return nullptr;
  switch (value.type()) {
    case TAGPValue::String: {
      TAGObjectPtr text = TAGString::make(value.string());
      if (remembered) texts.emplace(&value, text);
      return text;
    }
    case TAGPValue::List: {
      std::vector<TAGObjectPtr> items;
      items.reserve(static_cast<std::size_t>(value.list_item_size()));
      for (const auto& item : value.list_item()) {
        auto object = objectOf(item, depth + 1, texts);
        if (!object) return nullptr;
        items.push_back(std::move(object));
      }
      return TAGList::make(std::move(items));
    }
    case TAGPValue::Map: {
      // The loop below uses one index for both fields, so unequal counts would read past the end
      // of the shorter one.
      if (value.map_key_size() != value.map_value_size()) {
        TAGLog::error("Converting an invalid value to object: " + TAGPBMessage::text(value));
        return nullptr;
      }
      std::vector<TAGMap::Entry> entries;
      entries.reserve(static_cast<std::size_t>(value.map_key_size()));
      for (int i = 0; i < value.map_key_size(); ++i) {
        auto key = objectOf(value.map_key(i), depth + 1, texts);
        if (!key) return nullptr;
        auto item = objectOf(value.map_value(i), depth + 1, texts);
        if (!item) return nullptr;
        entries.emplace_back(std::move(key), std::move(item));
      }
      return TAGMap::make(std::move(entries));
    }
    // Macro references and function ids have no object form, so meeting one anywhere in the tree
    // fails the conversion.
    case TAGPValue::MacroReference:
      TAGLog::error("Trying to convert a macro reference to object");
      return nullptr;
    case TAGPValue::FunctionId:
      TAGLog::error("Trying to convert a function ID to object");
      return nullptr;
    case TAGPValue::Integer:
      return TAGNumber::withInt64(value.integer());
    // Each token is converted to an object, then to text, and the texts are joined without a
    // separator: the string tokens "id-" and "x" give "id-x". The joined text is paid for on top
    // of what converting the token cost.
    case TAGPValue::Template: {
      std::string out;
      for (const auto& token : value.template_token()) {
        auto object = objectOf(token, depth + 1, texts);
        if (!object) return nullptr;
        auto text = TAGTypes::objectToString(object);
        // Compares instances, not characters: objectToString returns the fallback instance when it
        // could not make the text, and the template then fails as a whole.
        if (text == TAGTypes::defaultString() || !pay(text->string().size())) return nullptr;
        out += text->string();
      }
      return TAGString::make(std::move(out));
    }
    case TAGPValue::Boolean:
      return TAGBoolean::booleanWithBool(value.boolean());
    default:
      TAGLog::error("Failed to convert a value of type: " + std::to_string(value.type()));
      return nullptr;
  }
}

// Unlike std::isspace, this does not depend on the locale and is defined for negative char values.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a decimal number at the start of `s` ([sign] digits [. digits] [e [sign] digits],
// at least one mantissa digit), or 0.
std::size_t decimalLength(std::string_view s, bool integerOnly) {
  // Returns how far the number reaches and leaves it to the caller to compare that with the full
  // length. "12.5e3x" gives 6, "-.5" gives 3 and "." gives 0. With integerOnly, "12.5" gives 2.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (integerOnly) return digits ? i : 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (!digits) return 0;
  // The exponent counts only if it has a digit; otherwise the length stops before the "e". "2e+"
  // gives 1, so a caller that wants the whole text to match refuses it.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t expDigits = 0;
    while (j < s.size() && isDigit(s[j])) ++j, ++expDigits;
    if (expDigits) i = j;
  }
  return i;
}

}  // namespace

// Objects to text and scalars.

TAGStringPtr TAGTypes::objectToString(const TAGObjectPtr& object) {
  // A null object gives the fallback without an error line. This is how a failed valueToObject
  // passes through the valueTo conversions below.
  if (!object) return defaultString();
  // A string is returned as the same instance, with no copy and no charge to the budget.
  if (object->as<TAGString>()) return std::static_pointer_cast<const TAGString>(object);
  std::string text;
  if (!appendText(*object, 0, text)) return defaultString();
  return TAGString::make(std::move(text));
}

TAGNumberPtr TAGTypes::objectToNumber(const TAGObjectPtr& object) {
  // Any number is returned as it is, whatever its storage; objectToInt64 and objectToDouble are
  // the ones that settle the storage.
  if (object && object->as<TAGNumber>()) return std::static_pointer_cast<const TAGNumber>(object);
  return parseNumber(objectToString(object)->string());
}

TAGNumberPtr TAGTypes::objectToInt64(const TAGObjectPtr& object) {
  // Doubles and unsigned numbers do not take this path: they are written as text and parsed again,
  // like any other object.
  if (isInt64ableNumber(object)) return TAGNumber::withInt64(object->as<TAGNumber>()->int64Value());
  return parseInt64(objectToString(object)->string());
}

TAGNumberPtr TAGTypes::objectToDouble(const TAGObjectPtr& object) {
  if (isDoubleableNumber(object)) {
    return TAGNumber::withDouble(object->as<TAGNumber>()->doubleValue());
  }
  return parseDouble(objectToString(object)->string());
}

TAGBooleanPtr TAGTypes::objectToBoolean(const TAGObjectPtr& object) {
  if (object && object->as<TAGBoolean>()) return std::static_pointer_cast<const TAGBoolean>(object);
  return parseBoolean(objectToString(object)->string());
}

TAGStringPtr TAGTypes::valueToString(const TAGPValue* value) {
  return objectToString(valueToObject(value));
}
TAGNumberPtr TAGTypes::valueToNumber(const TAGPValue* value) {
  return objectToNumber(valueToObject(value));
}
TAGNumberPtr TAGTypes::valueToInt64(const TAGPValue* value) {
  return objectToInt64(valueToObject(value));
}
TAGNumberPtr TAGTypes::valueToDouble(const TAGPValue* value) {
  return objectToDouble(valueToObject(value));
}
TAGBooleanPtr TAGTypes::valueToBoolean(const TAGPValue* value) {
  return objectToBoolean(valueToObject(value));
}

// Objects and values.

TAGPValuePtr TAGTypes::objectToValue(const TAGObjectPtr& object) {
  if (!object) {
    TAGLog::error("Converting to Value from unknown object type: nil");
    return defaultValue();
  }
  auto value = std::make_shared<TAGPValue>();
  // buildValue has already logged the reason. The caller receives the shared fallback String
  // value, not null and not the partial tree.
  if (!buildValue(*object, *value, 0)) return defaultValue();
  return value;
}

TAGObjectPtr TAGTypes::valueToObject(const TAGPValue* value) {
  if (!value) return nullptr;
  // Remembered texts last for this one call, so an address reused by a later value cannot find a
  // stale text.
  MadeTexts texts;
  return objectOf(*value, 0, texts);
}

TAGPValuePtr TAGTypes::functionIdToValue(const std::string& functionId) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::FunctionId);
  value->set_function_id(functionId);
  return value;
}

TAGPValuePtr TAGTypes::macroReferenceToValue(const std::string& macroName,
                                             std::span<const int> escapings) {
  auto value = std::make_shared<TAGPValue>();
  value->set_type(TAGPValue::MacroReference);
  value->set_macro_reference(macroName);
  // templateToValue reads this flag from its tokens and passes it on to the template.
  value->set_contains_references(true);
  for (int escaping : escapings) {
    // Codes outside the enumeration cannot be held by the field; they are dropped here as a parse
    // would keep them aside.
    if (TAGPValue::Escaping_IsValid(escaping)) {
      value->add_escaping(static_cast<TAGPValue::Escaping>(escaping));
    }
  }
  return value;
}

TAGPValuePtr TAGTypes::templateToValue(const std::vector<TAGPValuePtr>& tokens) {
  TAGPValue shell;
  shell.set_type(TAGPValue::Template);
  TAGSharedValue value(shell);
  // Null tokens are skipped below, so this count is an upper bound.
  value.reserveTemplateTokens(static_cast<int>(tokens.size()));
  for (const auto& token : tokens) {
    if (!token) continue;
    // The template holds a pointer to the token, not a copy, and keeps it alive; the token must
    // not be changed afterwards.
    value.addTemplateToken(token);
    if (token->contains_references()) value.value().set_contains_references(true);
  }
  // build() moves the contents out of the builder, so the reference flag has to be set before this
  // point.
  return value.build();
}

// Text to numbers and booleans.

TAGNumberPtr TAGTypes::numberWithString(std::string_view text) {
  // Only leading whitespace is skipped. " 42" reads as 42, but "42 " is refused because the number
  // covers 2 of its 3 characters.
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  std::string_view s = text.substr(start);
  // Must come before the checks below: an empty text would match a length of 0 there, and s[0]
  // would be read out of range.
  if (s.empty()) return nullptr;

  if (decimalLength(s, true) == s.size()) {
    // std::from_chars accepts a leading minus but not a plus, so the plus is cut off.
    // decimalLength allows one sign only, so "+-5" never gets this far.
    std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Beyond the 64-bit range the integer reading fails and the double reading takes over.
    if (ec == std::errc() && end == digits.data() + digits.size()) return TAGNumber::withInt64(v);
  }
  // Takes fractions, exponents and integers too large for 64 bits, such as "9223372036854775808",
  // one above the maximum. The length check also keeps out "inf" and "nan", which std::from_chars
  // would accept.
  if (decimalLength(s, false) == s.size()) {
    std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    double v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (end == digits.data() + digits.size() &&
        (ec == std::errc() || ec == std::errc::result_out_of_range)) {
      return TAGNumber::withDouble(v);
    }
  }
  return nullptr;
}

TAGNumberPtr TAGTypes::parseNumber(std::string_view text) {
  if (auto number = numberWithString(text)) return number;
  TAGLog::error("Failed to convert " + std::string(text) + " to a number.");
  return defaultNumber();
}

TAGNumberPtr TAGTypes::parseInt64(std::string_view text) {
  auto number = parseNumber(text);
  // A pointer comparison that turns the general fallback into the int64 one, so callers can test
  // the result against defaultInt64().
  if (number == defaultNumber()) return defaultInt64();
  return TAGNumber::withInt64(number->int64Value());
}

TAGNumberPtr TAGTypes::parseDouble(std::string_view text) {
  auto number = parseNumber(text);
  if (number == defaultNumber()) return defaultDouble();
  return TAGNumber::withDouble(number->doubleValue());
}

TAGBooleanPtr TAGTypes::parseBoolean(std::string_view text) {
  // A null result marks text that is not a boolean, as distinct from text that reads as false.
  if (auto boolean = TAGBoolean::booleanWithString(text)) return boolean;
  TAGLog::error("Failed to parse an invalid boolean: " + std::string(text));
  return defaultBoolean();
}

// Null objects and objects that are not numbers give false, so objectToInt64 may dereference the
// object once this returns true.
bool TAGTypes::isInt64ableNumber(const TAGObjectPtr& object) {
  const auto* n = object ? object->as<TAGNumber>() : nullptr;
  return n && (n->storage() == TAGNumber::Storage::Integer ||
               n->storage() == TAGNumber::Storage::Boolean);
}

bool TAGTypes::isDoubleableNumber(const TAGObjectPtr& object) {
  const auto* n = object ? object->as<TAGNumber>() : nullptr;
  return n && n->storage() == TAGNumber::Storage::Double;
}

// Unlike objectToInt64, this never parses text: the string "5" gives 0 and an error line, as null
// does. The result alone does not tell a failure from a real zero.
std::int64_t TAGTypes::getInt64(const TAGObjectPtr& object) {
  const auto* n = object ? object->as<TAGNumber>() : nullptr;
  if (n) return n->int64Value();
  TAGLog::error("getInt64 did not receive NSNumber");
  return 0;
}

double TAGTypes::getDouble(const TAGObjectPtr& object) {
  const auto* n = object ? object->as<TAGNumber>() : nullptr;
  if (n) return n->doubleValue();
  TAGLog::error("getDouble did not receive NSNumber");
  return 0;
}

// These return references to the shared instances and make no copies, which is what lets callers
// recognise a fallback by pointer.
const TAGNumberPtr& TAGTypes::defaultInt64() { return fallbacks().int64; }
const TAGNumberPtr& TAGTypes::defaultDouble() { return fallbacks().doubleNumber; }
const TAGNumberPtr& TAGTypes::defaultNumber() { return fallbacks().number; }
const TAGStringPtr& TAGTypes::defaultString() { return fallbacks().string; }
const TAGListPtr& TAGTypes::defaultList() { return fallbacks().list; }
const TAGMapPtr& TAGTypes::defaultMap() { return fallbacks().map; }
const TAGPValuePtr& TAGTypes::defaultValue() { return fallbacks().value; }
const TAGBooleanPtr& TAGTypes::defaultBoolean() { return fallbacks().boolean; }
