#pragma once

// Reading, writing and comparing the container messages (the classes protoc generates from the
// .proto units beside this file).
//
// The classes are generated for protobuf's lite runtime: nothing in the tag manager reads
// descriptors, so none are registered at start, and the wire form is the same.
//
// Every parse goes through parse(): field 101 of each nested TAGPValue is decoded as a
// TAGPServingValue (the generated code registers TAGPServingValue::ext when it loads), messages
// nested more than kRecursionLimit levels below the top-level message are refused, and fields the
// schema does not declare, as well as enum numbers outside an enum's range, stay as unknown fields
// that are written out again. Required fields are not checked by the parse; callers that need them
// ask IsInitialized() (the loader does for saved and bundled containers).
//
// kRecursionLimit is also the deepest nesting that any TAGPValue of the tag manager may have:
// the resource expansion refuses deeper values and the conversions and the hash never walk
// further, so no walk over a value can exhaust the stack.

#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "tagmanager/core/TAGPResourceWithMetadata.pb.h"
#include "tagmanager/core/TAGPServing.pb.h"
#include "tagmanager/core/TAGPTypeSystem.pb.h"

// Values are shared immutable messages: once a TAGPValue is handed on behind this pointer nobody
// changes it, so any number of holders may read it from any thread. Identity matters where the
// value model says so (TAGTypes::defaultValue() is recognised by pointer).
using TAGPValuePtr = std::shared_ptr<const TAGPValue>;
// Named values: the properties of a function call, the arguments of a built-in function.
using TAGPValueMap = std::map<std::string, TAGPValuePtr>;

class TAGPBMessage {
 public:
  static constexpr int kRecursionLimit = 64;
  static constexpr const char* kErrorDomain = "TAGPBErrorDomain";
  static constexpr std::int64_t kParseErrorCode = 1;

  // Replaces the content of `message` with the decoded bytes. False (message left cleared) for
  // bytes that are not a valid encoding or that nest too deeply. Empty bytes give an empty message.
  static bool parse(std::string_view bytes, google::protobuf::MessageLite& message);

  template <class M>
  static platform::Result<M> parseFromData(const platform::Data& data) {
    M message;
    if (!parse(data.view(), message)) return parseError(message.GetTypeName());
    return message;
  }

  // How many bytes the wire form of the number takes as a varint.
  static constexpr std::size_t varintBytes(std::uint64_t value) {
    return value < 0x80 ? 1 : 1 + varintBytes(value >> 7);
  }

  // The wire form, fields in number order and unknown fields after them.
  static platform::Data data(const google::protobuf::MessageLite& message);

  // Same type and the same wire form. The messages hold no maps and no floating point, so that is
  // every field with the same presence and an equal value (repeated fields element by element,
  // nested messages recursively), equal extensions and equal unknown fields.
  static bool isEqual(const google::protobuf::MessageLite& a,
                      const google::protobuf::MessageLite& b);

  // The short text form of a value for log lines: its set fields in number order as
  // "name: value" (strings quoted and escaped, enums by name, nested values as "name { ... }"),
  // the serving extension last as "[TAGPServingValue.ext] { ... }".
  static std::string text(const TAGPValue& value);

 private:
  static platform::Error parseError(const std::string& typeName);
};

// The hash of a value, consistent with TAGPBMessage::isEqual: the payload selected by `type`,
// nested values folded in order (31 * h + item), then 31 * h + containsReferences. Escapings,
// the extension and fields that the type does not select take no part. Nesting below
// kRecursionLimit contributes nothing.
std::size_t TAGPValueHash(const TAGPValue& value);

// Functors for hashed containers keyed by value content.
struct TAGPValueContentHash {
  std::size_t operator()(const TAGPValue& value) const { return TAGPValueHash(value); }
};
struct TAGPValueContentEqual {
  bool operator()(const TAGPValue& a, const TAGPValue& b) const {
    return TAGPBMessage::isEqual(a, b);
  }
};
