/*
 * Checks the protobuf wrapper against real messages: declared defaults, parsing, writing,
 * equality, the text form and the hash. Most tests build a TAGPValue or resource through the
 * generated setters, write it with data(), read it back with parseFromData() and compare the two.
 * Hand-written byte strings stand in where the setters cannot produce the input, such as
 * undeclared fields or broken encodings. The tests share no state, only the small builders at the
 * top.
 */
#include "tagmanager/core/TAGPBMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The type is set even though an unset type also reads as String: it is a required field, and
// isEqual tells a set field from an unset one.
TAGPValue stringMessage(const std::string& s) {
  TAGPValue v;
  v.set_type(TAGPValue::String);
  v.set_string(s);
  return v;
}

std::string bytesOf(const google::protobuf::MessageLite& m) { return TAGPBMessage::data(m).toString(); }

// A TAGPValue with `levels` list values nested below it (levels 0 is a plain string).
TAGPValue nestedList(int levels) {
  TAGPValue top = stringMessage("leaf");
  // Each pass wraps what exists so far in one more list, so nestedList(2) is a list holding a list
  // holding "leaf".
  for (int i = 0; i < levels; ++i) {
    TAGPValue outer;
    outer.set_type(TAGPValue::List);
    *outer.add_list_item() = std::move(top);
    top = std::move(outer);
  }
  return top;
}

TEST(TAGPBMessageTest, UnsetFieldsReadTheirDeclaredDefaults) {
  TAGPValue value;
  EXPECT_EQ(value.type(), TAGPValue::String);
  // Reading a default does not set the field, so the value still lacks its required type.
  EXPECT_FALSE(value.IsInitialized());
  TAGPResource resource;
  EXPECT_EQ(resource.template_version_set(), "0");
  EXPECT_EQ(resource.resource_format_version(), 0);
  EXPECT_FALSE(resource.has_template_version_set());
  TAGPAnlExperimentRandom random;
  EXPECT_EQ(random.min_random(), 0);
  // The largest 32-bit signed number, so an unset range reaches up to the top of the type.
  EXPECT_EQ(random.max_random(), 2147483647);
  EXPECT_TRUE(TAGPAnlServerSideExperimentCombination().enabled());
  EXPECT_EQ(TAGPCacheOption().level(), TAGPCacheOption::NoCache);
  EXPECT_EQ(TAGPSupplementedResourceId().type(), TAGPSupplementedResourceId::Resource);
}

TEST(TAGPBMessageTest, UnknownEnumNumbersAndUndeclaredFieldsSurviveARoundTrip) {
  // type String, escaping 17 (Text), escaping 18 (out of range), field 50 (undeclared, varint 7).
  const std::string bytes("\x08\x01\x50\x11\x50\x12\x90\x03\x07", 9);
  auto parsed = TAGPBMessage::parseFromData<TAGPValue>(platform::Data::fromString(bytes));
  ASSERT_TRUE(parsed.ok());
  // 17 is a declared escaping and 18 is not, so one entry lands in the repeated field and the
  // other among the unknown fields.
  ASSERT_EQ(parsed->escaping_size(), 1);
  EXPECT_EQ(parsed->escaping(0), TAGPValue::Text);
  EXPECT_FALSE(parsed->unknown_fields().empty());
  // Byte equality holds because this input already has its declared fields in number order with
  // the unknown ones last, which is the order data() writes.
  EXPECT_EQ(bytesOf(*parsed), bytes);

  TAGPValue without = *parsed;
  // Clearing drops both escaping 18 and field 50 and leaves the declared fields alone, so the
  // inequality below comes from unknown fields only.
  without.mutable_unknown_fields()->clear();
  EXPECT_FALSE(TAGPBMessage::isEqual(*parsed, without));
  EXPECT_TRUE(TAGPBMessage::isEqual(*parsed, TAGPValue(*parsed)));
}

TEST(TAGPBMessageTest, ServingValueExtensionIsDecodedInsideAResource) {
  TAGPResource resource;
  TAGPValue* list = resource.add_value();
  list->set_type(TAGPValue::List);
  list->MutableExtension(TAGPServingValue::ext)->add_list_item(1);
  *resource.add_value() = stringMessage("a");
  resource.set_version("7");

  auto parsed = TAGPBMessage::parseFromData<TAGPResource>(TAGPBMessage::data(resource));
  ASSERT_TRUE(parsed.ok());
  // The extension sits one level down, inside a value of the resource, so this shows that decoding
  // it is not limited to the top-level message.
  ASSERT_TRUE(parsed->value(0).HasExtension(TAGPServingValue::ext));
  EXPECT_EQ(parsed->value(0).GetExtension(TAGPServingValue::ext).list_item(0), 1);
  EXPECT_TRUE(TAGPBMessage::isEqual(*parsed, resource));

  TAGPValue otherExtension = parsed->value(0);
  // Changes the item from 1 to 0 in a copy; the declared fields still match, so only the extension
  // can make the two differ.
  otherExtension.MutableExtension(TAGPServingValue::ext)->set_list_item(0, 0);
  EXPECT_FALSE(TAGPBMessage::isEqual(otherExtension, parsed->value(0)));
}

TEST(TAGPBMessageTest, TextFormShowsSetFieldsInNumberOrderWithTheExtensionLast) {
  // Covers the three kinds of escape in one string: the quote, the newline as \n, and byte 1 as
  // the three octal digits \001.
  TAGPValue quoted = stringMessage("say \"hi\"\n\x01");
  quoted.add_escaping(TAGPValue::EscapeUri);

  TAGPValue list;
  list.set_type(TAGPValue::List);
  *list.add_list_item() = stringMessage("a");
  list.set_contains_references(true);
  list.MutableExtension(TAGPServingValue::ext)->add_list_item(4);

  TAGPValue reference;
  reference.set_type(TAGPValue::MacroReference);
  reference.set_macro_reference("m");
  reference.set_integer(-3);
  // Set to false on purpose: the text lists fields by presence, so a false boolean still shows.
  reference.set_boolean(false);

  const std::pair<TAGPValue, std::string> cases[] = {
      {quoted, R"(type: String string: "say \"hi\"\n\001" escaping: EscapeUri)"},
      {list,
       R"(type: List list_item { type: String string: "a" } contains_references: true )"
       R"([TAGPServingValue.ext] { list_item: 4 })"},
      {reference, R"(type: MacroReference macro_reference: "m" integer: -3 boolean: false)"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(TAGPBMessage::text(value), expected);

  // Deeper than a parse accepts: the text stops at the limit instead of walking on.
  EXPECT_NE(TAGPBMessage::text(nestedList(70)).find("list_item { ... }"), std::string::npos);
}

TEST(TAGPBMessageTest, Nesting64LevelsBelowTheTopIsAcceptedAnd65Refused) {
  // The limit counts levels below the top message: 64 nested values plus the top one make 65
  // messages, the deepest form that parses.
  EXPECT_TRUE(TAGPBMessage::parseFromData<TAGPValue>(TAGPBMessage::data(nestedList(64))).ok());
  auto tooDeep = TAGPBMessage::parseFromData<TAGPValue>(TAGPBMessage::data(nestedList(65)));
  ASSERT_FALSE(tooDeep.ok());
  EXPECT_EQ(tooDeep.error().domain, TAGPBMessage::kErrorDomain);
}

TEST(TAGPBMessageTest, MalformedBytesFailAsAWhole) {
  const std::string cases[] = {
      std::string("\x08", 1),  // truncated varint
      std::string("\x12\x05"
                  "ab",
                  4),              // length beyond the end
      std::string("\x0c", 1),      // end-group without a start
      std::string("\x07\x00", 2),  // wire type 7
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(TAGPBMessage::parseFromData<TAGPValue>(platform::Data::fromString(bytes)).ok())
        << bytes.size();
  }
  auto empty = TAGPBMessage::parseFromData<TAGPResource>(platform::Data());
  // No bytes at all are a valid encoding of a message with nothing set, unlike the broken inputs
  // above.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->value_size(), 0);
}

TEST(TAGPBMessageTest, RequiredFieldsAreCheckedAtAnyDepth) {
  TAGPResourceWithMetadata saved;
  saved.set_time_stamp(1);
  saved.mutable_resource();
  EXPECT_TRUE(saved.IsInitialized());
  saved.mutable_resource()->add_value();  // a value without its type
  EXPECT_FALSE(saved.IsInitialized());
  // Neither data() nor the parse objects to the missing type, so a caller that needs complete
  // messages has to ask IsInitialized() itself.
  auto parsed = TAGPBMessage::parseFromData<TAGPResourceWithMetadata>(TAGPBMessage::data(saved));
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->IsInitialized());
}

TEST(TAGPBMessageTest, HashFollowsContentAndIgnoresEscapings) {
  auto list = [](std::initializer_list<const char*> items, bool refs) {
    TAGPValue v;
    v.set_type(TAGPValue::List);
    for (auto* s : items) *v.add_list_item() = stringMessage(s);
    // Set only when true, so that lists without references leave the field unset and compare equal
    // to each other.
    if (refs) v.set_contains_references(true);
    return v;
  };
  TAGPValue a = list({"x", "y"}, false);
  TAGPValue b = list({"x", "y"}, false);
  EXPECT_TRUE(TAGPBMessage::isEqual(a, b));
  EXPECT_EQ(TAGPValueHash(a), TAGPValueHash(b));
  EXPECT_NE(TAGPValueHash(a), TAGPValueHash(list({"y", "x"}, false)));
  // The flag is folded in last as 31 * h + 0 or 31 * h + 1, hence a difference of exactly one.
  EXPECT_EQ(TAGPValueHash(list({"x", "y"}, true)), TAGPValueHash(a) + 1);

  TAGPValue escaped = a;
  escaped.add_escaping(TAGPValue::EscapeUri);
  EXPECT_EQ(TAGPValueHash(escaped), TAGPValueHash(a));
  // Equal values must hash alike but not the reverse: these two share a hash and still differ.
  EXPECT_FALSE(TAGPBMessage::isEqual(escaped, a));

  TAGPValue integer;
  integer.set_type(TAGPValue::Integer);
  integer.set_integer(-2);
  // The fold starts from 1: 31 * 1 - 2 = 29, then 31 * 29 + 0 for the unset flag gives 899, with
  // the cast wrapping as unsigned arithmetic.
  EXPECT_EQ(TAGPValueHash(integer), 31 * (31 + static_cast<std::size_t>(-2)));
}

}  // namespace
