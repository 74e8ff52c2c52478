/*
 * Tests the expansion by building small resources in serving form, expanding them and looking at
 * the result or at the exception and log. ResourceMaker appends values, keys, properties and
 * calls, and its methods mostly return the new entry's index, which later entries use to refer to
 * it. sampleResource() is the common good case and also the content of the binary fixtures. Broken
 * resources go through expectInvalid(), which checks exception and log together. Indexes depend on
 * the order of the calls, so moving one can change what a test refers to.
 */
#include "tagmanager/core/TAGResourceUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "tagmanager/core/TAGTypes.h"
#include "testing/LogCapture.h"

namespace {

// Builds resources in serving form through the generated API.
class ResourceMaker {
 public:
  // The returned index is the value's position, so the first call on a fresh maker gives 0.
  int string(const std::string& s) {
    TAGPValue* v = resource.add_value();
    v->set_type(TAGPValue::String);
    v->set_string(s);
    return resource.value_size() - 1;
  }
  int integer(std::int64_t i) {
    TAGPValue* v = resource.add_value();
    v->set_type(TAGPValue::Integer);
    v->set_integer(i);
    return resource.value_size() - 1;
  }
  int functionId(const std::string& id) {
    TAGPValue* v = resource.add_value();
    v->set_type(TAGPValue::FunctionId);
    v->set_function_id(id);
    return resource.value_size() - 1;
  }
  // A composite whose serving value the caller fills.
  TAGPServingValue* composite(TAGPValue::Type type, int* index = nullptr) {
    // Protobuf keeps message elements in place when a repeated field grows, so the returned
    // pointer stays usable after more values are added.
    TAGPValue* v = resource.add_value();
    v->set_type(type);
    if (index) *index = resource.value_size() - 1;
    return v->MutableExtension(TAGPServingValue::ext);
  }
  int list(std::initializer_list<int> items) {
    int index = 0;
    auto* serving = composite(TAGPValue::List, &index);
    // Items are not checked, so a test can name values that do not exist yet, or the list itself.
    for (int i : items) serving->add_list_item(i);
    return index;
  }
  int key(const std::string& k) {
    resource.add_key(k);
    return resource.key_size() - 1;
  }
  int property(int key, int value) {
    TAGPProperty* p = resource.add_property();
    p->set_key(key);
    p->set_value(value);
    return resource.property_size() - 1;
  }
  // A call with the given properties (pairs of key name and value index).
  TAGPFunctionCall* call(google::protobuf::RepeatedPtrField<TAGPFunctionCall>* list,
                         std::initializer_list<std::pair<const char*, int>> properties) {
    TAGPFunctionCall* c = list->Add();
    // The expansion does not read this field; the function travels as a property named "function".
    c->set_function(0);
    // Each pair makes a new property message, while its key is reused when the name is already
    // known.
    for (const auto& [name, value] : properties) c->add_property(property(keyIndex(name), value));
    return c;
  }

  TAGPResource resource;

 private:
  int keyIndex(const std::string& name) {
    // Keeps key names unique, so the two sample macros share one "value" key.
    for (int i = 0; i < resource.key_size(); ++i) {
      if (resource.key(i) == name) return i;
    }
    return key(name);
  }
};

// A resource with a shared list, a macro reference, two macros of one name, a tag with a push
// after evaluation, a predicate and one rule using them.
TAGPResource sampleResource() {
  ResourceMaker m;
  int name = m.string("m");
  int constant = m.functionId("_c");
  int item = m.string("x");
  int list = m.list({item, item});
  int ref = 0;
  // The composite is added before the argument is evaluated, so the reference is value 4 and the
  // integer value 5: a forward reference that is expanded ahead of its turn.
  m.composite(TAGPValue::MacroReference, &ref)->set_macro_name_reference(m.integer(5));
  m.resource.mutable_value(ref)->set_contains_references(true);
  int eq = m.functionId("_eq");
  int tag = m.functionId("_dlw");
  // Both macros have the same instance name, which lets the tests check that macrosByName() keeps
  // the two in resource order.
  m.call(m.resource.mutable_macro(),
         {{"instance_name", name}, {"function", constant}, {"value", list}});
  m.call(m.resource.mutable_macro(),
         {{"instance_name", name}, {"function", constant}, {"value", ref}});
  m.call(m.resource.mutable_tag(), {{"function", tag}, {"push_after_evaluate", list}});
  m.call(m.resource.mutable_predicate(), {{"function", eq}, {"arg0", item}, {"arg1", item}});
  TAGPRule* rule = m.resource.add_rule();
  rule->add_positive_predicate(0);
  rule->add_add_tag(0);
  // Macro 1 is added twice on purpose, to show that duplicates in a rule are kept.
  rule->add_add_macro(1);
  rule->add_add_macro(1);
  m.resource.set_version("12");
  m.resource.set_resource_format_version(2);
  return m.resource;
}

std::filesystem::path fixturePath(const char* name) {
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
}

std::string readFixture(const char* name) {
  // With this variable set the fixture is rewritten from the current sample before it is read, so
  // such a run shows only that writing and reading agree, not that older bytes still parse.
  if (std::getenv("ZORVIK_UPDATE_GOLDEN")) {
    TAGPResource resource = sampleResource();
    std::string bytes;
    if (std::string(name) == "saved_container.bin") {
      TAGPResourceWithMetadata saved;
      saved.set_time_stamp(1700000000000);
      // Makes the plain resource present but empty; the sample itself goes into the supplemented
      // one.
      saved.mutable_resource();
      *saved.mutable_supplemented_resource()->mutable_resource() = resource;
      saved.mutable_supplemented_resource()->set_fingerprint("fp");
      bytes = TAGPBMessage::data(saved).toString();
    } else {
      bytes = TAGPBMessage::data(resource).toString();
    }
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the file is opened again for reading.
    std::ofstream(fixturePath(name), std::ios::binary) << bytes;
  }
  std::ifstream in(fixturePath(name), std::ios::binary);
  // Does not stop the test. A missing file yields an empty string, which parses as an empty
  // message and then fails the comparison with the sample.
  EXPECT_TRUE(in) << "missing " << fixturePath(name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Expands and expects the invalid-resource exception after exactly one error line holding the
// message; answers the log.
void expectInvalid(const TAGPResource& resource, const std::string& message) {
  // Must exist before the expansion runs, or the error line would not be captured.
  zvtest::LogCapture log;
  try {
    TAGResourceUtil::expandResource(resource);
    // Without this, a resource that expands normally would skip the checks on the exception.
    ADD_FAILURE() << "expanded: " << message;
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), TAGResourceUtil::kInvalidResourceException);
    EXPECT_EQ(e.reason(), "Resource is invalid");
  }
  // Counts error lines only, so the extra warning for a tag reference does not disturb it.
  EXPECT_EQ(log.count("TagManager error: "), 1u) << message;
  EXPECT_TRUE(log.contains("TagManager error: " + message)) << message;
}

TEST(TAGResourceUtilTest, AnEmptyResourceExpandsToNothing) {
  auto expanded = TAGResourceUtil::expandResource(TAGPResource());
  EXPECT_TRUE(expanded->rules().empty());
  EXPECT_TRUE(expanded->allMacros().empty());
  EXPECT_EQ(expanded->version(), "");
  EXPECT_EQ(expanded->resourceFormatVersion(), 0);
}

TEST(TAGResourceUtilTest, ExpandsValuesCallsAndRules) {
  auto expanded = TAGResourceUtil::expandResource(sampleResource());
  EXPECT_EQ(expanded->version(), "12");
  EXPECT_EQ(expanded->resourceFormatVersion(), 2);

  const auto* macros = expanded->macrosByName("m");
  ASSERT_TRUE(macros);
  ASSERT_EQ(macros->size(), 2u);
  auto list = (*macros)[0]->propertyForKey("value");
  ASSERT_EQ(list->type(), TAGPValue::List);
  ASSERT_EQ(list->list_item_size(), 2);
  EXPECT_EQ(list->list_item(1).string(), "x");
  // The index list is gone from the result: the items are now nested values.
  EXPECT_FALSE(list->HasExtension(TAGPServingValue::ext));
  auto ref = (*macros)[1]->propertyForKey("value");
  EXPECT_EQ(ref->type(), TAGPValue::MacroReference);
  // The macro's name was given as the integer 5 and has been turned into text.
  EXPECT_EQ(ref->macro_reference(), "5");
  EXPECT_TRUE(ref->contains_references());

  ASSERT_EQ(expanded->rules().size(), 1u);
  const auto& rule = *expanded->rules()[0];
  ASSERT_EQ(rule.addMacros().size(), 2u);
  // Compares pointers, not content: the rule's index 1 must lead to the same object that the
  // resource lists as its second "m" macro.
  EXPECT_EQ(rule.addMacros()[0], (*macros)[1]);  // the very call objects of the resource
  EXPECT_EQ(rule.addMacros()[1], (*macros)[1]);
  ASSERT_EQ(rule.addTags().size(), 1u);
  const auto& tag = rule.addTags()[0];
  EXPECT_EQ(tag->pushAfterEvaluate(), list);  // one expansion shared by every user
  // The push value is reachable through its own accessor only, not as a named property.
  EXPECT_EQ(tag->propertyForKey("push_after_evaluate"), nullptr);
  EXPECT_EQ(tag->propertyForKey("function")->function_id(), "_dlw");
  ASSERT_EQ(rule.positivePredicates().size(), 1u);
  // The three are "function", "arg0" and "arg1"; the last two refer to the same value.
  EXPECT_EQ(rule.positivePredicates()[0]->properties().size(), 3u);
  EXPECT_TRUE(rule.negativePredicates().empty());
}

TEST(TAGResourceUtilTest, BinaryFixturesStillReadAndExpand) {
  auto resource = TAGPBMessage::parseFromData<TAGPResource>(
      platform::Data::fromString(readFixture("resource.bin")));
  ASSERT_TRUE(resource.ok());
  EXPECT_TRUE(resource->IsInitialized());
  // Compares stored bytes with a freshly built sample, so changing sampleResource() means that the
  // fixtures have to be written again.
  EXPECT_TRUE(TAGPBMessage::isEqual(*resource, sampleResource()));
  EXPECT_EQ(TAGResourceUtil::expandResource(*resource)->macrosByName("m")->size(), 2u);

  auto saved = TAGPBMessage::parseFromData<TAGPResourceWithMetadata>(
      platform::Data::fromString(readFixture("saved_container.bin")));
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->IsInitialized());
  EXPECT_EQ(saved->time_stamp(), 1700000000000);
  EXPECT_EQ(saved->supplemented_resource().fingerprint(), "fp");
  EXPECT_TRUE(TAGPBMessage::isEqual(saved->supplemented_resource().resource(), sampleResource()));
}

TEST(TAGResourceUtilTest, EveryBrokenRuleFailsAfterOneLogLine) {
  struct Case {
    const char* message;
    void (*build)(ResourceMaker&);
  } cases[] = {
      {"Value cycle detected.  Current value reference: 0.  Previous value references: {0}.",
       [](ResourceMaker& m) { m.list({0}); }},
      {"Value cycle detected.  Current value reference: 0.  Previous value references: {0, 1}.",
       [](ResourceMaker& m) {
         // Value 0 names value 1, which names value 0: the second visit to 0 finds both on the
         // path.
         m.list({1});
         m.list({0});
       }},
      {"Index out of bounds detected: 5 in value", [](ResourceMaker& m) { m.list({5}); }},
      {"Index out of bounds detected: -1 in value", [](ResourceMaker& m) { m.list({-1}); }},
      {"Expected a ServingValue and didn't get one",
       [](ResourceMaker& m) { m.resource.add_value()->set_type(TAGPValue::Template); }},
      {"Uneven map keys (2) and map values (1)",
       [](ResourceMaker& m) {
         // The string exists and every index is valid, so the uneven counts are the only thing
         // wrong.
         int s = m.string("k");
         auto* map = m.composite(TAGPValue::Map);
         map->add_map_key(s);
         map->add_map_key(s);
         map->add_map_value(s);
       }},
      {"Missing macro name reference",
       [](ResourceMaker& m) { m.composite(TAGPValue::MacroReference); }},
      {"Invalid value: type: TagReference",
       [](ResourceMaker& m) {
         // The good value at index 0 expands first, so the failure comes from the second value.
         m.string("a");
         m.resource.add_value()->set_type(TAGPValue::TagReference);
       }},
      {"Index out of bounds detected: 3 in properties",
       [](ResourceMaker& m) { m.resource.add_tag()->add_property(3); }},
      {"Index out of bounds detected: 5 in keys",
       [](ResourceMaker& m) {
         // Four keys make 0 to 3 the valid range, so key index 5 is outside it while the
         // property's value index is fine.
         for (const char* k : {"a", "b", "c", "d"}) m.key(k);
         m.resource.add_predicate()->add_property(m.property(5, m.string("x")));
       }},
      {"Index out of bounds detected: 1 in values",
       [](ResourceMaker& m) { m.resource.add_macro()->add_property(m.property(m.key("a"), 1)); }},
  };
  for (const auto& c : cases) {
    ResourceMaker m;
    c.build(m);
    expectInvalid(m.resource, c.message);
  }

  // A second run for the tag reference, because expectInvalid() looks at the error line and not at
  // the warning that comes before it.
  zvtest::LogCapture log;
  ResourceMaker m;
  m.resource.add_value()->set_type(TAGPValue::TagReference);
  EXPECT_THROW(TAGResourceUtil::expandResource(m.resource), platform::Exception);
  EXPECT_TRUE(log.contains("TagManager warning: Tag type of TagReference shouldn't be present"));
}

TEST(TAGResourceUtilTest, ARuleIndexBeyondItsListIsARangeErrorWithoutALogLine) {
  TAGPResource resource = sampleResource();
  // The sample has a single tag at index 0, so 1 is the first index past the end.
  resource.mutable_rule(0)->add_remove_tag(1);
  zvtest::LogCapture log;
  try {
    TAGResourceUtil::expandResource(resource);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), TAGResourceUtil::kIndexOutOfRangeException);
  }
  // The loader tells the two failures apart by exception name, and this one must stay silent in
  // the log.
  EXPECT_TRUE(log.lines().empty());
}

// Value 0 is a list of value 1, and so on, `links` times; the last value is a string.
TAGPResource chain(int links, int copies = 1) {
  ResourceMaker m;
  for (int i = 0; i < links; ++i) {
    auto* serving = m.composite(TAGPValue::List);
    // The last list names index `links`, which becomes valid only when the string is added after
    // the loop. With two copies each list names the next value twice.
    for (int c = 0; c < copies; ++c) serving->add_list_item(i + 1);
  }
  m.string("end");
  return m.resource;
}

TEST(TAGResourceUtilTest, IndexChainsAreBoundedInDepthAndSize) {
  // Lowers the byte limit to 1 << 20, the 1048576 that the message further down repeats.
  tagtest::BudgetScope small({1 << 20, 60});
  // 64 links make values 0 to 64, so the string sits exactly 64 levels below value 0.
  auto ok = TAGResourceUtil::expandResource(chain(64));
  EXPECT_TRUE(ok->allMacros().empty());
  expectInvalid(chain(65), "Value nesting deeper than 64 levels at value reference 65");

  // Far deeper than the stack would allow, and the last value expanded first.
  expectInvalid(chain(100000), "Value nesting deeper than 64 levels at value reference");
  // Expanded first to last, each value one level deeper than the one before it: the memo holds
  // the depth of what it already expanded.
  ResourceMaker growing;
  growing.string("start");
  // Value i ends up i levels deep, but its item is always in the memo already, so only the
  // recorded depths can reveal that value 65 goes too far.
  for (int i = 1; i <= 100; ++i) growing.list({i - 1});
  expectInvalid(growing.resource, "Value nesting deeper than 64 levels at value reference 65");

  // Each value twice holds the next: 2^40 values once expanded.
  expectInvalid(chain(40, 2), "Expanded values exceed ");

  // A few values, one of them a 64 KiB text that a list holds a hundred times: what is built is
  // paid for, not how many values there are.
  ResourceMaker repeated;
  const int text = repeated.string(std::string(64 * 1024, 'x'));
  auto* list = repeated.composite(TAGPValue::List);
  // A hundred mentions of 65536 bytes come to 6553600, well over the limit, though the text is
  // stored once.
  for (int i = 0; i < 100; ++i) list->add_list_item(text);
  expectInvalid(repeated.resource,
                "Expanded values exceed their budget: more than 1048576 bytes built");
  // Ten mentions cost 655360 bytes and the text itself 65536, together 720896 plus a little for
  // the entries, which fits.
  list->mutable_list_item()->Truncate(10);
  EXPECT_TRUE(TAGResourceUtil::expandResource(repeated.resource));
}

TEST(TAGResourceUtilTest, ValueBuilderKeepsTypeEscapingsAndReferenceFlagOnly) {
  TAGPValue value;
  value.set_type(TAGPValue::List);
  value.add_escaping(TAGPValue::EscapeUri);
  value.set_contains_references(true);
  // A list normally has no string; it is set here to show that payload fields are left behind
  // whatever the type.
  value.set_string("dropped");
  value.MutableExtension(TAGPServingValue::ext)->add_list_item(0);
  TAGPValue built = TAGResourceUtil::valueBuilderBasedOnValue(value);
  EXPECT_EQ(built.type(), TAGPValue::List);
  EXPECT_EQ(built.escaping_size(), 1);
  EXPECT_TRUE(built.contains_references());
  EXPECT_FALSE(built.has_string());
  EXPECT_FALSE(built.HasExtension(TAGPServingValue::ext));
  // The field is still present on the input, now as false, yet the built value must not have it at
  // all.
  value.set_contains_references(false);
  EXPECT_FALSE(TAGResourceUtil::valueBuilderBasedOnValue(value).has_contains_references());
}

}  // namespace
