#include "tagmanager/core/TAGPBMessage.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <limits>
#include <string>

bool TAGPBMessage::parse(std::string_view bytes, google::protobuf::Message& message) {
  message.Clear();
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  in.SetRecursionLimit(kRecursionLimit);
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

platform::Data TAGPBMessage::data(const google::protobuf::Message& message) {
  std::string bytes;
  message.SerializePartialToString(&bytes);
  return platform::Data::fromString(bytes);
}

bool TAGPBMessage::isEqual(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return a.GetDescriptor() == b.GetDescriptor() &&
         google::protobuf::util::MessageDifferencer::Equals(a, b);
}

namespace {

std::size_t hashString(const std::string& s) { return std::hash<std::string_view>()(s); }

std::size_t hashAt(const TAGPValue& value, int depth) {
  std::size_t h = 1;
  auto fold = [&](const auto& items) {
    for (const TAGPValue& item : items) {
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
