/*
 * Tests the JSON adapter against two model classes declared here, then the block and URL
 * transformers, and finally the limits that apply to model texts and stored values. Each model
 * describes itself with a ModelClass: a factory, its properties, and a table from property to
 * dotted key path that serves both reading and writing. The failure tests look at error codes as
 * well as at failure itself, since a fault deep inside a nested value has to surface as an error
 * of the outer model.
 */
#include "platform/store/JsonAdapter.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/store/Collections.h"
#include "platform/store/ValueCoder.h"

namespace platform::store {
namespace {

// The one text of this model is listed in shownTextKeys, so an overlong one is cut. Picture lists
// no such keys, so there the same length is an error. The property and its JSON key differ on
// purpose of the mapping: "name" is read from "login".
class Owner : public ModelObject {
 public:
  std::optional<std::string> name;
  static const ModelClass& modelClassInfo() {
    // Built on the first call and shared by later ones, so callers can hold the returned
    // reference.
    static const ModelClass cls = [] {
      ModelClass c;
      c.name = "Owner";
      c.create = [] { return std::make_shared<Owner>(); };
      c.properties = {property::make("name", &Owner::name)};
      c.jsonKeyPathsByPropertyKey = {{{"name", "login"}}};
      c.shownTextKeys = {"name"};
      return c;
    }();
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

// A picture: nested key paths, a per-key transformer, a URL, a nested model and a list.
class Picture : public ModelObject {
 public:
  std::optional<std::string> id;
  std::optional<double> width;
  std::optional<URL> link;
  // Starts at 5 so that a JSON null, which must give 0, can be told from a property that was not
  // touched.
  std::int64_t likes = 5;
  std::shared_ptr<Owner> owner;
  std::vector<std::shared_ptr<Owner>> fans;
  std::optional<std::string> untouched = "kept";

  static const ModelClass& modelClassInfo() {
    static const ModelClass cls = [] {
      ModelClass c;
      c.name = "Picture";
      c.create = [] { return std::make_shared<Picture>(); };
      // The order counts: the settings below reach into this list by position, 1 for width, 5 for
      // fans and 6 for untouched. A property inserted earlier shifts them onto the wrong ones.
      c.properties = {property::make("id", &Picture::id),
                      property::make("width", &Picture::width),
                      property::make("link", &Picture::link),
                      property::make("likes", &Picture::likes),
                      property::make("owner", &Picture::owner),
                      property::make("fans", &Picture::fans),
                      property::make("untouched", &Picture::untouched)};
      // Width arrives as text or number; it goes back as text.
      c.properties[1].jsonTransformer = BlockValueTransformer::transformerUsingForwardBlock(
          [](const PropertyValue& v, bool* success, OptionalError*) -> PropertyValue {
            // Null is passed on first, because the next line dereferences the value.
            if (v.isNull()) return v;
            // Text is used as it stands and other values through their description, so one parser
            // handles both "100.5" and 100.5.
            auto text = v.value()->isString() ? *v.value()->string() : v.value()->description();
            char* end = nullptr;
            double d = std::strtod(text.c_str(), &end);
            // strtod leaves end at the first character it did not use. For "100.5" that is the
            // terminating zero and the value passes; for "wide" it is the "w" and the value fails.
            // The flag decides, whatever number is returned.
            if (!end || *end) *success = false;
            return d;
          },
          [](const PropertyValue& v, bool*, OptionalError*) -> PropertyValue {
            return v.isNull() ? v : PropertyValue(v.value()->description());
          });
      // The element class has to be named here: the adapter's built-in conversions are for URLs
      // and single nested models.
      c.properties[5].jsonTransformer =
          JsonAdapter::arrayTransformerWithModelClass(Owner::modelClassInfo());
      // The refusal carries the domain "test", yet the test of bad values expects the adapter's
      // own domain and kJsonAdapterInvalidValue, so the adapter must not hand this error on
      // unchanged.
      c.properties[6].validate = [](const ModelObject&, PropertyValue& v) -> OptionalError {
        if (v.value() && v.value()->stringOr("") == "forbidden") {
          return Error::withDescription("test", 1, "forbidden");
        }
        return std::nullopt;
      };
      // Width and link both lie under "images", so writing a model back has to put the two paths
      // into one shared object instead of letting the second replace the first.
      c.jsonKeyPathsByPropertyKey = {{{"id", "id"},
                                      {"width", "images.small.width"},
                                      {"link", "images.original.url"},
                                      {"likes", "likes"},
                                      {"owner", "user"},
                                      {"fans", "fans"},
                                      {"untouched", "note"}}};
      return c;
    }();
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

// Takes the parsed value without a check, so the text passed in must be well-formed JSON.
Value json(const char* text) { return JSON::parse(std::string_view(text)).value(); }

TEST(JsonAdapterTest, KeyPathsTransformersAndNestedModelsFillTheModel) {
  auto picture = JsonAdapter::modelOf<Picture>(json(R"({
      "id": 42, "likes": null,
      "images": {"small": {"width": "100.5"}, "original": {"url": "https://x.test/a.gif"}},
      "user": {"login": "ann"}, "fans": [{"login": "bo"}, {"login": "cy"}]})"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->id, "42");  // numbers read as text where text is declared
  EXPECT_EQ(picture->width, 100.5);
  ASSERT_TRUE(picture->link);
  EXPECT_EQ(picture->link->host(), "x.test");
  EXPECT_EQ(picture->likes, 0);  // null sets nil, which is zero for a scalar
  ASSERT_TRUE(picture->owner);
  EXPECT_EQ(picture->owner->name, "ann");
  ASSERT_EQ(picture->fans.size(), 2u);
  EXPECT_EQ(picture->fans[1]->name, "cy");
  EXPECT_EQ(picture->untouched, "kept");  // a missing path leaves the property alone

  // The way back runs the reverse transformers: width, held as the number 100.5, becomes the text
  // "100.5" again, and the fans become objects with a "login" key.
  auto back = JsonAdapter::JSONDictionaryFromModel(*picture);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().valueForKeyPath("images.small.width"), Value("100.5"));
  EXPECT_EQ(back.value().valueForKeyPath("images.original.url"), Value("https://x.test/a.gif"));
  EXPECT_EQ(back.value()["fans"][0]["login"], Value("bo"));
  EXPECT_EQ(back.value().valueForKeyPath("user.login"), Value("ann"));
}

// Each input breaks one thing only. The bad fan is a 3 where an object belongs: given on its own
// it would be no JSON object, but inside the list it counts as an invalid value of the outer
// property.
TEST(JsonAdapterTest, BadValuesFailTheModelWithAClearError) {
  struct Case {
    const char* what;
    Value input;
    std::int64_t code;
  } cases[] = {
      {"not an object", json("[1]"), kJsonAdapterInvalidJSONDictionary},
      {"width not a number", json(R"({"images": {"small": {"width": "wide"}}})"),
       kJsonAdapterInvalidValue},
      {"link not a URL", json(R"({"images": {"original": {"url": "not a url"}}})"),
       kJsonAdapterInvalidValue},
      {"object where text belongs", json(R"({"id": {"a": 1}})"), kJsonAdapterInvalidValue},
      {"one bad fan", json(R"({"fans": [{"login": "a"}, 3]})"), kJsonAdapterInvalidValue},
      {"validation refuses", json(R"({"note": "forbidden"})"), kJsonAdapterInvalidValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto model = JsonAdapter::modelOfClass(Picture::modelClassInfo(), c.input);
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error().domain, kJsonAdapterErrorDomain);
    EXPECT_EQ(model.error().code, c.code);
  }
  // The second login is a list where text belongs, and that one element fails the whole call.
  auto list = JsonAdapter::modelsOfClass(Owner::modelClassInfo(),
                                         json(R"([{"login": "a"}, {"login": []}])"));
  EXPECT_FALSE(list.ok());
  // An empty object is a good element: its missing "login" only leaves the name unset, so two
  // models come back.
  auto fine = JsonAdapter::modelsOfClass(Owner::modelClassInfo(), json(R"([{"login": "a"}, {}])"));
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.value().size(), 2u);

  // A copy, so that the extra mapping does not reach the shared class description other tests use.
  // The JSON is empty, which shows that the mapping itself is refused before any value matters.
  ModelClass broken = Owner::modelClassInfo();
  broken.jsonKeyPathsByPropertyKey->push_back({"ghost", "ghost"});
  auto mapped = JsonAdapter::modelOfClass(broken, json("{}"));
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().code, kJsonAdapterInvalidJSONMapping);
}

// A model holds no more of a text than the limit, cut between characters, however long the
// text that came.
TEST(JsonAdapterTest, ALongTextIsCutToTheLimitBetweenCharacters) {
  // The filler stops one byte short, so the next character decides. With a limit of 4096 it is
  // 4095 bytes: "y" fits exactly, while the two-byte character would end at 4097 and is dropped
  // whole, leaving 4095.
  const std::size_t limit = Limits::current().texts.modelTextBytes;
  const std::string start(limit - 1, 'x');
  const struct {
    const char* what;
    std::string text;
    std::string held;
  } cases[] = {
      {"at the limit", start + "y", start + "y"},
      {"millions of bytes", start + "y" + std::string(3'000'000, 'z'), start + "y"},
      // The two bytes of "\u00e9" would straddle the limit.
      {"a character across the limit", start + "\u00e9" + std::string(100, 'z'), start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = JsonAdapter::modelOf<Owner>(Value::map({{"login", c.text}}));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, c.held);
  }
}

// An identifier or an address is never cut: one past the limit fails the model, naming the field
// and the limit.
TEST(JsonAdapterTest, ALongIdentifierOrAddressFailsTheModel) {
  const std::size_t limit = Limits::current().texts.modelTextBytes;
  const std::string longest(limit, 'i');
  // The prefix has 25 bytes, so the address has 5025, past the limit of 4096. Unlike the
  // identifier above, its length does not follow the limit, so a limit raised beyond it would make
  // this case pass the adapter.
  const std::string link = "https://pictures.example/" + std::string(5000, 'p');
  const struct {
    const char* what;
    Value json;
    const char* field;  // empty: taken whole
  } cases[] = {
      {"an identifier at the limit", Value::map({{"id", longest}}), ""},
      {"an identifier past it", Value::map({{"id", longest + "i"}}), "\"id\""},
      {"an address past it",
       Value::map({{"images", Value::map({{"original", Value::map({{"url", link}})}})}}),
       "\"images.original.url\""},
      {"a nested model's shown text past it, cut",
       Value::map({{"user", Value::map({{"login", std::string(limit + 1, 'u')}})}}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto picture = JsonAdapter::modelOfClass(Picture::modelClassInfo(), c.json);
    // Cases with no field must succeed and skip the error checks below. The streamed message is
    // evaluated only when the expectation fails, so error() is not asked of a good result.
    if (!*c.field) {
      EXPECT_TRUE(picture.ok()) << picture.error().toString();
      continue;
    }
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().code, kJsonAdapterTextTooLong);
    // The error names the JSON key path and not the property: "images.original.url" for link.
    EXPECT_NE(picture.error().localizedDescription().find(c.field), std::string::npos);
    // The number is written out here, so this line has to change together with the default limit.
    EXPECT_NE(picture.error().localizedDescription().find("limit of 4096 bytes"), std::string::npos)
        << picture.error().localizedDescription();
  }
}

// The first block sets both the flag and an error, and that error must arrive unchanged, domain
// included. With no reverse block, reversing is reported as an error.
TEST(JsonAdapterTest, BlockTransformersReportTheirOwnErrorsAndFirstObjectHandlesEmptyLists) {
  auto transformer = BlockValueTransformer::transformerUsingForwardBlock(
      [](const PropertyValue&, bool* success, OptionalError* error) -> PropertyValue {
        *success = false;
        *error = Error::withDescription("mine", 7, "no");
        return PropertyValue();
      });
  EXPECT_FALSE(transformer->allowsReverseTransformation());
  auto forward = transformer->transformedValueWithError(Value(1));
  ASSERT_FALSE(forward.ok());
  EXPECT_EQ(forward.error().domain, "mine");
  EXPECT_FALSE(transformer->reverseTransformedValueWithError(Value(1)).ok());

  auto url = ValueTransformer::urlValueTransformer();
  // A null is no bad URL: it goes through without an error.
  EXPECT_TRUE(url->transformedValueWithError(Value()).ok());
  auto reversed = url->reverseTransformedValueWithError(*URL::fromString("http://a.test/x"));
  EXPECT_EQ(reversed.value(), PropertyValue("http://a.test/x"));

  EXPECT_EQ(firstObject(std::vector<ModelPtr>{}), nullptr);
  EXPECT_EQ(firstObject(std::vector<Value>{Value(3), Value(4)}), Value(3));
}

// The store's limits are the ones in force: an identifier of exactly the model text limit and a
// stored value nested exactly the stored depth are taken (written, and read back), one a byte or
// a level over is not.
TEST(StoreLimitsTest, EachLimitIsTheOneInForce) {
  // Five levels of lists and maps around a value.
  Value deep(1);
  // Even rounds wrap in a list and odd ones in a map, so i = 0 to 4 gives five levels with a list
  // outermost.
  for (int i = 0; i < 5; ++i) deep = i % 2 ? Value::map({{"k", deep}}) : Value(Value::List{deep});
  // Encoded before any limit is lowered, so the reading case below tests decoding alone.
  const Data stored = ValueCoder::encode(deep).value();
  struct Case {
    const char* limit;
    // Picks the one limit a case changes, as a reference the loop can assign through.
    std::uint64_t& (*field)(Limits&);
    std::uint64_t measure;
    std::function<bool()> takes;
  };
  const Case cases[] = {
      {"model text", [](Limits& l) -> std::uint64_t& { return l.texts.modelTextBytes; }, 10,
       [] {
         return JsonAdapter::modelOfClass(Picture::modelClassInfo(),
                                          Value::map({{"id", std::string(10, 'i')}}))
             .ok();
       }},
      {"stored value depth",
       [](Limits& l) -> std::uint64_t& { return l.documents.storedValueDepth; }, 5,
       [&] { return ValueCoder::decode(stored).ok(); }},
      {"stored value depth, written",
       [](Limits& l) -> std::uint64_t& { return l.documents.storedValueDepth; }, 5,
       [&] {
         auto written = ValueCoder::encode(deep);
         // A refused write is the expected result over the limit. A write that succeeds must also
         // read back equal under the same limit.
         if (!written) return false;
         auto back = ValueCoder::decode(*written);
         EXPECT_TRUE(back.ok() && *back == deep);
         return true;
       }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.limit) + (over ? ", over the limit" : ", at the limit"));
      Limits limits = Limits::current();
      // The input stays the same and the limit moves: a text of 10 bytes meets a limit of 10, then
      // of 9.
      c.field(limits) = over ? c.measure - 1 : c.measure;
      // Lives for one pass of the loop, so it is in place while takes() runs and gone before the
      // next pass copies the current limits.
      EnvironmentScope environment;
      environment.setLimits(limits);
      EXPECT_EQ(c.takes(), !over);
    }
  }
}

}  // namespace
}  // namespace platform::store
