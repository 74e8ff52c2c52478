/*
 * Turns optional strings, numbers, exceptions and errors into the values and texts that hits
 * carry, and passes a missing input on as a null value or an empty optional.
 */
#include "analytics/ANLUtil.h"

#include "analytics/ANLExceptionParser.h"

using platform::Value;

Value ANLUtil::valueForString(const std::optional<std::string>& value) {
  return value ? Value(*value) : Value();
}

Value ANLUtil::valueForNumber(const Value& value) {
  return value.isNumber() ? Value(value.description()) : Value();
}

std::optional<std::string> ANLUtil::descriptionFromException(const platform::Exception* exception) {
  if (!exception) return std::nullopt;
  return ANLExceptionParser::exceptionDescription(*exception, 150);
}

std::optional<std::string> ANLUtil::descriptionFromError(const platform::OptionalError& error) {
  if (!error) return std::nullopt;
  // An error with domain "inner" and code 3 gives "inner 3: " and then its description.
  return error->domain + " " + std::to_string(error->code) + ": " + error->localizedDescription();
}

std::string ANLUtil::typeName(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return "null";
    // Booleans count as numbers here.
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Double:
      return "number";
    case Value::Type::String:
      return "string";
    case Value::Type::Data:
      return "data";
    case Value::Type::Date:
      return "date";
    case Value::Type::List:
      return "list";
    case Value::Type::Map:
      return "map";
  }
  // Reached only by a type outside the cases above; with no default, compilers can warn when a new
  // one is not handled.
  return "unknown";
}
