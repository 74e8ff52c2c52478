/*
 * Parses, serializes, compares, prints and hashes protocol buffer messages for the tag manager.
 * Parsing and serializing both use the partial calls, so a message that lacks required fields
 * passes in either direction. The text and the hash walk a TAGPValue recursively and count the
 * depth themselves, stopping at the recursion limit the parser is also given. The hash reads fewer
 * fields than the byte comparison in isEqual, so values with the same hash may still be unequal.
 */
#include "tagmanager/core/TAGPBMessage.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

bool TAGPBMessage::parse(std::string_view bytes, google::protobuf::MessageLite& message) {
  message.Clear();
  // The stream takes its size as an int; a larger size must be refused before the casts below
  // could change it.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kRecursionLimit);
  // A merge can succeed and yet stop early, for instance at a stray end-group tag, so the end of
  // the message and the position are tested as well. On failure the fields read so far are
  // cleared, and the caller gets an empty message instead of a half-filled one.
  if (!message.MergePartialFromCodedStream(&in) || !in.ConsumedEntireMessage() ||
      in.CurrentPosition() != static_cast<int>(bytes.size())) {
    message.Clear();
    return false;
  }
  return true;
}

platform::Error TAGPBMessage::parseError(const std::string& typeName) {
  return platform::Error::withDescription(kErrorDomain, kParseErrorCode,
                                          "Invalid " + typeName + " message");
}

platform::Data TAGPBMessage::data(const google::protobuf::MessageLite& message) {
  std::string bytes;
  message.SerializePartialToString(&bytes);
  return platform::Data::fromString(bytes);
}

// The type name is compared first because messages of different types can have the same bytes, as
// two empty ones do. Comparing bytes also makes presence count: a field set to its default differs
// from an unset one.
bool TAGPBMessage::isEqual(const google::protobuf::MessageLite& a,
                           const google::protobuf::MessageLite& b) {
  return a.GetTypeName() == b.GetTypeName() &&
         a.SerializePartialAsString() == b.SerializePartialAsString();
}

namespace {

// Writes the fields of a value (or of its serving extension) as "name: value" items, each after a
// space but the first.
class TAGPValueTextWriter {
 public:
  // Keeps a reference to the caller's string, which must outlive the writer.
  explicit TAGPValueTextWriter(std::string& out) : out_(out) {}

  void value(const TAGPValue& v, int depth) {
    // Written even when unset, while the optional fields below appear only when present.
    field("type", name(TAGPValue::Type_Name(v.type()), v.type()));
    if (v.has_string()) field("string", quoted(v.string()));
    values("list_item", v.list_item(), depth);
    values("map_key", v.map_key(), depth);
    values("map_value", v.map_value(), depth);
    if (v.has_macro_reference()) field("macro_reference", quoted(v.macro_reference()));
    if (v.has_function_id()) field("function_id", quoted(v.function_id()));
    if (v.has_integer()) field("integer", std::to_string(v.integer()));
    if (v.has_contains_references()) field("contains_references", flag(v.contains_references()));
    for (int escaping : v.escaping()) {
      field("escaping", name(TAGPValue::Escaping_Name(escaping), escaping));
    }
    values("template_token", v.template_token(), depth);
    if (v.has_boolean()) field("boolean", flag(v.boolean()));
    if (v.has_tag_reference()) field("tag_reference", quoted(v.tag_reference()));
    if (v.HasExtension(TAGPServingValue::ext)) {
      open("[TAGPServingValue.ext]");
      serving(v.GetExtension(TAGPServingValue::ext));
      close();
    }
  }

 private:
  // The serving form refers to other values by index, so it prints numbers and needs no depth.
  void serving(const TAGPServingValue& s) {
    indexes("list_item", s.list_item());
    indexes("map_key", s.map_key());
    indexes("map_value", s.map_value());
    if (s.has_macro_reference()) field("macro_reference", std::to_string(s.macro_reference()));
    indexes("template_token", s.template_token());
    if (s.has_macro_name_reference()) {
      field("macro_name_reference", std::to_string(s.macro_name_reference()));
    }
    if (s.has_tag_reference()) field("tag_reference", std::to_string(s.tag_reference()));
  }

  void values(const char* fieldName,
              const google::protobuf::RepeatedPtrField<TAGPValue>& items, int depth) {
    for (const auto& item : items) {
      open(fieldName);
      // Bounds the stack for values that were built in code and so never met the parser's limit.
      // An item below the limit prints as "list_item { ... }".
      if (depth < TAGPBMessage::kRecursionLimit) {
        value(item, depth + 1);
      } else {
        append("...");
      }
      close();
    }
  }
  void indexes(const char* fieldName, const google::protobuf::RepeatedField<std::int32_t>& items) {
    for (std::int32_t index : items) field(fieldName, std::to_string(index));
  }

  void field(const char* fieldName, const std::string& text) {
    append(std::string(fieldName) + ": " + text);
  }
  void open(const char* fieldName) { append(std::string(fieldName) + " {"); }
  void close() { append("}"); }
  void append(const std::string& text) {
    if (!out_.empty()) out_ += ' ';
    out_ += text;
  }

  static std::string flag(bool b) { return b ? "true" : "false"; }
  // The generated name functions return an empty string for a number the enum does not know; the
  // number is then printed.
  static std::string name(const std::string& enumName, int number) {
    return enumName.empty() ? std::to_string(number) : enumName;
  }
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The bytes are read as unsigned, so that those from 0x80 up, as in UTF-8 text, are not taken
    // for control characters and pass unchanged. Other control bytes become three octal digits:
    // 0x07 gives \007, which fills the five chars with its terminator.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  }

  std::string& out_;
};

}  // namespace

std::string TAGPBMessage::text(const TAGPValue& value) {
  std::string out;
  TAGPValueTextWriter(out).value(value, 0);
  return out;
}

namespace {

std::size_t hashString(const std::string& s) { return std::hash<std::string_view>()(s); }

// Only the content field that belongs to the type is read, plus contains_references. Integer 5
// without references gives 31 + 5 = 36, then 31 * 36 = 1116; a list holding just that value gives
// 31 * 1 + 1116 = 1147, then 31 * 1147 = 35557. The type itself is not mixed in, so an empty list
// and an empty map both give 31.
std::size_t hashAt(const TAGPValue& value, int depth) {
  std::size_t h = 1;
  auto fold = [&](const auto& items) {
    for (const TAGPValue& item : items) {
      // An item beyond the limit adds 0, but the multiplication still happens, so the number of
      // such items counts although their content does not.
      h = 31 * h + (depth < TAGPBMessage::kRecursionLimit ? hashAt(item, depth + 1) : 0);
    }
  };
  switch (value.type()) {
    case TAGPValue::String:
      h = 31 + hashString(value.string());
      break;
    case TAGPValue::MacroReference:
      h = 31 + hashString(value.macro_reference());
      break;
    case TAGPValue::FunctionId:
      h = 31 + hashString(value.function_id());
      break;
    case TAGPValue::Integer:
      h = 31 + static_cast<std::size_t>(value.integer());
      break;
    case TAGPValue::Boolean:
      h = 31 + (value.boolean() ? 1 : 0);
      break;
    case TAGPValue::List:
      fold(value.list_item());
      break;
    case TAGPValue::Map:
      fold(value.map_key());
      fold(value.map_value());
      break;
    case TAGPValue::Template:
      fold(value.template_token());
      break;
    default:
      break;
  }
  return 31 * h + (value.contains_references() ? 1 : 0);
}

}  // namespace

std::size_t TAGPValueHash(const TAGPValue& value) { return hashAt(value, 0); }
