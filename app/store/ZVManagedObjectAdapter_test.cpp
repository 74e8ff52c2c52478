/*
 * Converts small model objects to stored managed objects and back, against a real SQLite store in
 * a temporary home. The model classes carry hand-built mapping tables, and the song refers to the
 * others through to-one and to-many relationships. Writes go through managedObjectFromModel into
 * the fixture's context, and reads go through modelOf or modelOfClass. The error cases work on a
 * second song class whose static table can be changed, so the table must be rebuilt before each
 * change to keep one case from leaking into the next.
 */
#include "app/store/ZVManagedObjectAdapter.h"

#include <gtest/gtest.h>

#include "platform/foundation/Exception.h"
#include "platform/store/ObjectContext.h"
#include "testing/TempHome.h"

namespace {

using namespace platform;
using namespace platform::store;

class Artist : public ModelObject {
 public:
  std::optional<std::string> name;
  static const ModelClass& modelClassInfo() {
    static const ModelClass cls = [] {
      ModelClass c;
      c.name = "Artist";
      c.create = [] { return std::make_shared<Artist>(); };
      c.properties = {property::make("name", &Artist::name)};
      // The last argument lists the uniquing keys. With "name" there, writing a second artist
      // called "Bo" finds the first one instead of adding a row.
      c.managedObject =
          ManagedObjectMapping("Artist", {{"name", "name"}}, std::vector<std::string>{"name"});
      return c;
    }();
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

class Cover : public ModelObject {
 public:
  std::optional<std::string> url;
  static const ModelClass& modelClassInfo() {
    static const ModelClass cls = [] {
      ModelClass c;
      c.name = "Cover";
      c.create = [] { return std::make_shared<Cover>(); };
      c.properties = {property::make("url", &Cover::url)};
      // No uniquing keys are given here, so two covers with the same url still become two rows.
      c.managedObject = ManagedObjectMapping("Cover", {{"url", "url"}});
      return c;
    }();
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

// Not stored anywhere: no mapping.
class Loose : public ModelObject {
 public:
  std::optional<std::string> text;
  static const ModelClass& modelClassInfo() {
    static const ModelClass cls = [] {
      ModelClass c;
      c.name = "Loose";
      c.create = [] { return std::make_shared<Loose>(); };
      // managedObject stays unset after this. That is what makes the adapter refuse a Loose model
      // found in a relationship, with code 6.
      c.properties = {property::make("text", &Loose::text)};
      return c;
    }();
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

// A song: uniqued by its id; "mood" is stored through a transformer that refuses "broken";
// a stored play count survives a model that has none.
class Song : public ModelObject {
 public:
  std::optional<std::int64_t> itemID;
  std::optional<std::string> title;
  std::optional<URL> link;
  // A plain integer cannot be unset, so 0 doubles as "no count" in the merge function below. A
  // model with 0 therefore cannot reset a stored count of 9.
  std::int64_t plays = 0;
  std::optional<std::string> mood;
  std::shared_ptr<Artist> artist;
  std::shared_ptr<Artist> composer;
  std::vector<std::shared_ptr<Cover>> covers;
  // The entity side of both loose properties points at Cover, so the mapping itself is valid and
  // only the value put here makes a write fail.
  std::shared_ptr<Loose> loose;
  std::vector<std::shared_ptr<Loose>> looseList;

  // Builds the whole table, so both song classes share one description and differ only in the
  // name, which shows up in error messages. The create function makes a plain Song under either
  // name.
  static ModelClass describe(std::string name) {
    ModelClass c;
    c.name = std::move(name);
    c.create = [] { return std::make_shared<Song>(); };
    c.properties = {
        property::make("itemID", &Song::itemID), property::make("title", &Song::title),
        property::make("link", &Song::link),     property::make("plays", &Song::plays),
        property::make("artist", &Song::artist), property::make("composer", &Song::composer),
        property::make("covers", &Song::covers), property::make("mood", &Song::mood),
        property::make("loose", &Song::loose),   property::make("looseList", &Song::looseList),
    };
    // The loop takes each property by reference because the transformer has to land in the table
    // itself, not in a copy.
    for (auto& p : c.properties) {
      if (p.key != "mood") continue;
      p.entityAttributeTransformer = BlockValueTransformer::transformerUsingForwardBlock(
          [](const PropertyValue& v, bool*, OptionalError*) { return v; },
          [](const PropertyValue& v, bool* success, OptionalError* error) {
            // value() is tested before it is dereferenced, and stringOr lets a value that is not a
            // string through. A refusal has to set both the flag and the error; the error set
            // here, code 99, is what the caller of the write receives.
            if (v.value() && v.value()->stringOr("") == "broken") {
              *success = false;
              *error = Error::withDescription("test", 99, "broken mood");
            }
            return v;
          });
    }
    ManagedObjectMapping m;
    m.entityName = "Song";
    // The order matters to the tests: the error cases change entries by position and expect itemID
    // at index 0 and title at index 1. Add new pairs at the end.
    m.keysByPropertyKey = {{"itemID", "item_id"},  {"title", "title"},
                           {"link", "link"},       {"plays", "plays"},
                           {"artist", "artist"},   {"composer", "composer"},
                           {"covers", "covers"},   {"mood", "mood"},
                           {"loose", "loose_one"}, {"looseList", "loose_many"}};
    // This is the property key, not the entity key. The adapter looks it up in the pairs above, so
    // itemID 1 is searched for as item_id 1.
    m.propertyKeysForUniquing = std::vector<std::string>{"itemID"};
    // Reading needs these to know which model class a related row becomes. Without an entry for a
    // filled relationship, the read throws instead of returning an error.
    m.relationshipModelClassesByPropertyKey = {{"artist", &Artist::modelClassInfo()},
                                               {"composer", &Artist::modelClassInfo()},
                                               {"covers", &Cover::modelClassInfo()},
                                               {"loose", &Cover::modelClassInfo()},
                                               {"looseList", &Cover::modelClassInfo()}};
    // Runs when a write matches an object that is already stored, and fills the model before its
    // values are copied over. With 9 stored and 0 in the model, the model takes 9 and 9 is written
    // back; a model with 3 keeps its 3. The cast holds because only Song and its subclass use this
    // table.
    m.mergeValueForKeyFromManagedObject = [](ModelObject& model, const std::string& key,
                                             const ManagedObject& object) {
      auto& song = static_cast<Song&>(model);
      if (key == "plays" && song.plays == 0) song.plays = object.valueForKey("plays").intOr(0);
    };
    c.managedObject = std::move(m);
    return c;
  }
  static const ModelClass& modelClassInfo() {
    static const ModelClass cls = describe("Song");
    return cls;
  }
  const ModelClass& modelClass() const override { return modelClassInfo(); }
};

// A song class whose table can be swapped per test (for the error cases).
class OddSong : public Song {
 public:
  static ModelClass& table() {
    // One mutable table serves the whole process, so a change made by a test stays until somebody
    // assigns a fresh description.
    static ModelClass cls = Song::describe("OddSong");
    return cls;
  }
  static const ModelClass& modelClassInfo() { return table(); }
  const ModelClass& modelClass() const override { return table(); }
};

// The names here are the entity keys, the right-hand side of the song's mapping. "recent" is a
// fetched property that the normal mapping leaves alone; an error case points title at it to get
// code 5.
DataModel songModel() {
  return DataModel({
      EntityDescription("Song",
                        {{"item_id", AttributeType::Integer64, true, true},
                         {"title", AttributeType::String},
                         {"link", AttributeType::String},
                         {"plays", AttributeType::Integer32},
                         {"mood", AttributeType::String}},
                        {{"artist", "Artist"},
                         {"composer", "Artist"},
                         {"covers", "Cover", true, true},
                         {"loose_one", "Cover"},
                         {"loose_many", "Cover", true}},
                        {{"recent", "Song"}}),
      EntityDescription("Artist", {{"name", AttributeType::String}}),
      EntityDescription("Cover", {{"url", AttributeType::String}}),
  });
}

class ZVManagedObjectAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = SqliteStore::open(songModel(), home_.path() + "/songs.sqlite").value();
    context_ = ObjectContext::create(ConcurrencyType::Confinement, store_);
    // The table outlives the fixture, so changes left by an earlier test are wiped here.
    OddSong::table() = Song::describe("OddSong");
  }

  // Sets only the id and the title. The rest stays unset, or 0 for plays, which the tests use to
  // see what a write does with missing values.
  static std::shared_ptr<Song> song(std::int64_t id, std::string title) {
    auto s = std::make_shared<Song>();
    s->itemID = id;
    s->title = std::move(title);
    return s;
  }

  // Counts through the context, so objects that were inserted but not yet saved are included.
  // Several tests rely on this before they save.
  std::size_t count(const std::string& entity) {
    return context_->countForFetchRequest(FetchRequest(entity)).value();
  }

  // Declared first so that it is destroyed last: the database file lives in this directory, and
  // the context and store are released before it goes.
  zvtest::TempHome home_;
  std::shared_ptr<SqliteStore> store_;
  ObjectContextPtr context_;
};

// Follows one song with shared and repeated relationships through a write, a save and a read in
// another context.
TEST_F(ZVManagedObjectAdapterTest, ModelsSurviveTheTripThroughTheStore) {
  auto s = song(7, "Hit");
  s->link = URL::fromString("https://example.com/a.m4r");
  s->plays = 3;
  s->artist = std::make_shared<Artist>();
  s->artist->name = "Ann";
  s->composer = s->artist;  // the same model twice: one stored object
  auto c1 = std::make_shared<Cover>(), c2 = std::make_shared<Cover>();
  c1->url = c2->url = "same";  // equal, yet two models: two stored objects
  // c1 is listed twice, but one model becomes one object, so the three entries end as two covers,
  // both here and after reading back.
  s->covers = {c1, c2, c1};

  auto written = ZVManagedObjectAdapter::managedObjectFromModel(s, context_);
  ASSERT_TRUE(written.ok()) << written.error().toString();
  EXPECT_EQ(written.value()->valueForKey("link"), Value("https://example.com/a.m4r"));
  EXPECT_EQ(written.value()->relatedObject("artist"), written.value()->relatedObject("composer"));
  EXPECT_EQ(count("Artist"), 1u);
  EXPECT_EQ(count("Cover"), 2u);
  // Saving returns an optional error, so a false result means success.
  ASSERT_FALSE(context_->saveToPersistentStoreAndWait());

  // A separate context is used so that the values come from the saved rows and not from the
  // objects context_ still holds.
  auto reader = ObjectContext::create(ConcurrencyType::Confinement, store_);
  auto row = reader->findFirst("Song").value();
  auto read = ZVManagedObjectAdapter::modelOf<Song>(row);
  ASSERT_TRUE(read.ok()) << read.error().toString();
  const auto& back = *read.value();
  EXPECT_EQ(back.itemID, 7);
  EXPECT_EQ(back.title, "Hit");
  ASSERT_TRUE(back.link);
  EXPECT_EQ(back.link->absoluteString(), "https://example.com/a.m4r");
  EXPECT_EQ(back.plays, 3);
  ASSERT_TRUE(back.artist);
  EXPECT_EQ(back.artist->name, "Ann");
  // This compares pointers: both properties must share one Artist instance, not two equal ones.
  EXPECT_EQ(back.artist, back.composer);  // one row read once
  ASSERT_EQ(back.covers.size(), 2u);
  EXPECT_EQ(back.covers[0]->url, "same");
}

// Writes id 5 twice. The second model must land on the first one's row, where an unset attribute
// clears the stored one unless the merge function steps in.
TEST_F(ZVManagedObjectAdapterTest, UniquingUpdatesTheStoredObjectAndNilClearsAttributes) {
  auto first = song(5, "Original");
  first->plays = 9;
  first->mood = "calm";
  ASSERT_TRUE(ZVManagedObjectAdapter::managedObjectFromModel(first, context_).ok());
  ASSERT_FALSE(context_->save());

  auto second = song(5, "Renamed");  // no plays: merged from the stored object; no mood: cleared
  auto updated = ZVManagedObjectAdapter::managedObjectFromModel(second, context_);
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(count("Song"), 1u);
  EXPECT_EQ(updated.value()->valueForKey("title"), Value("Renamed"));
  // The second model had 0 plays, so the merge function took the stored 9 before the write.
  EXPECT_EQ(updated.value()->valueForKey("plays"), Value(9));
  EXPECT_TRUE(updated.value()->valueForKey("mood").isNull());

  // Artists are uniqued by name, even against unsaved objects; covers never are.
  for (int i = 0; i < 2; ++i) {
    // The ids 10 and 11 keep the songs apart, so any sharing comes from the artist alone. Nothing
    // is saved between the rounds, which makes the second round match an artist that exists only
    // in the context.
    auto s = song(10 + i, "x");
    s->artist = std::make_shared<Artist>();
    s->artist->name = "Bo";
    s->covers = {std::make_shared<Cover>()};
    ASSERT_TRUE(ZVManagedObjectAdapter::managedObjectFromModel(s, context_).ok());
  }
  EXPECT_EQ(count("Artist"), 1u);
  EXPECT_EQ(count("Cover"), 2u);
}

// A write that fails halfway must undo whatever it did, both for an object it created and for one
// it found by uniquing.
TEST_F(ZVManagedObjectAdapterTest, AFailedWriteLeavesNoHalfWrittenObjects) {
  ASSERT_TRUE(ZVManagedObjectAdapter::managedObjectFromModel(song(5, "Original"), context_).ok());
  // Saving first empties the set of inserted objects, so anything found there later comes from a
  // failed write.
  ASSERT_FALSE(context_->save());

  struct Case {
    const char* what;
    // Id 6 matches nothing and takes the insert path, while id 5 matches the saved song and takes
    // the update path.
    std::int64_t id;
  } cases[] = {{"new song", 6}, {"stored song", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = song(c.id, "Changed");
    s->artist = std::make_shared<Artist>();
    s->artist->name = "New artist";
    // Only the mood is refused. The new title and the new artist are valid, so they are what could
    // be left behind.
    s->mood = "broken";
    auto result = ZVManagedObjectAdapter::managedObjectFromModel(s, context_);
    ASSERT_FALSE(result.ok());
    // The transformer's own code comes through unchanged instead of being replaced by one of the
    // adapter's codes.
    EXPECT_EQ(result.error().code, 99);
    EXPECT_TRUE(context_->insertedObjects().empty());
    EXPECT_EQ(count("Song"), 1u);
    EXPECT_EQ(count("Artist"), 0u);
    // The stored song must not keep "Changed" from the failed update. This also gives the second
    // round the same starting point as the first.
    EXPECT_EQ(context_->findFirst("Song").value()->valueForKey("title"), Value("Original"));
  }
}

// Breaks one entry of the mapping at a time and checks the code and the exact text that come back,
// then covers values that cannot be stored and the one case that throws.
TEST_F(ZVManagedObjectAdapterTest, EachFailureHasItsCodeAndReason) {
  // This row is what the reading cases convert. It also is the one song that the counts below
  // expect to find.
  auto stored = ZVManagedObjectAdapter::managedObjectFromModel(song(1, "a"), context_).value();
  struct Case {
    const char* what;
    std::function<void(ModelClass&)> change;
    // True sends a model to the store, false reads the stored row, so the same broken key can be
    // tried in both directions.
    bool write;
    std::int64_t code;
    const char* reason;
  } cases[] = {
      {"no class for the object",
       [](ModelClass& c) {
         c.managedObject->classForDeserializingManagedObject = [](const ManagedObject&) {
           return nullptr;
         };
       },
       false, 2, "No model class could be found to deserialize the object."},
      {"unknown entity",
       [](ModelClass& c) {
         c.managedObject->entityName = "Album";
         // With the uniquing keys gone there is no lookup to fail first, so the error comes from
         // creating the object.
         c.managedObject->propertyKeysForUniquing.reset();
       },
       true, 3, "Failed to initialize a managed object from entity named \"Album\"."},
      {"unknown entity key on write",
       [](ModelClass& c) { c.managedObject->keysByPropertyKey[1].second = "nope"; }, true, 4,
       "No property by name \"nope\" exists on the entity."},
      {"unknown entity key on read",
       [](ModelClass& c) { c.managedObject->keysByPropertyKey[1].second = "nope"; }, false, 4,
       "No property by name \"nope\" exists on the entity."},
      {"fetched property",
       [](ModelClass& c) { c.managedObject->keysByPropertyKey[1].second = "recent"; }, true, 5,
       "Property descriptions of class FetchedPropertyDescription are unsupported."},
      {"uniquing on a relationship",
       [](ModelClass& c) { c.managedObject->keysByPropertyKey[0].second = "artist"; }, true, 7,
       "Failed to fetch a managed object for uniqing predicate \"artist == 1\"."},
      {"illegal key in the mapping",
       [](ModelClass& c) {
         // "title" is a real entity key and "ghost" is not a property of the class, so only the
         // property side of the pair is wrong.
         c.managedObject->keysByPropertyKey.push_back({"ghost", "title"});
       },
       false, 8,
       "OddSong could not be parsed because its entity attribute mapping contains illegal "
       "property keys."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from an intact table, so each case contains just its own change.
    OddSong::table() = Song::describe("OddSong");
    c.change(OddSong::table());
    Error error;
    if (c.write) {
      // It has to be an OddSong: its modelClass returns the changed table, whereas a plain Song
      // would be written with the intact one.
      auto model = std::make_shared<OddSong>();
      // The value appears in an expected message: once itemID is mapped to "artist", the lookup
      // reads "artist == 1".
      model->itemID = 1;
      model->title = "t";
      auto result = ZVManagedObjectAdapter::managedObjectFromModel(model, context_);
      ASSERT_FALSE(result.ok());
      error = result.error();
    } else {
      auto result = ZVManagedObjectAdapter::modelOfClass(OddSong::modelClassInfo(), stored);
      ASSERT_FALSE(result.ok());
      error = result.error();
    }
    EXPECT_EQ(error.domain, "ZVManagedObjectAdapterErrorDomain");
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.localizedFailureReason(), c.reason);
    // No failed write may add a song beside the one stored at the start.
    EXPECT_EQ(count("Song"), 1u);
  }

  // Relationship values that cannot be stored.
  struct Encode {
    const char* what;
    std::function<void(Song&)> fill;
    const char* reason;
  } encodes[] = {
      {"to-one", [](Song& s) { s.loose = std::make_shared<Loose>(); },
       "Property of class Loose cannot be encoded into an NSManagedObject."},
      {"to-many", [](Song& s) { s.looseList = {std::make_shared<Loose>()}; },
       "Property of class Loose cannot be encoded into a to-many relationship."},
  };
  for (const auto& e : encodes) {
    SCOPED_TRACE(e.what);
    // A plain Song with an id not yet stored would be a new row, so a count that stays at 1 shows
    // that the insert was undone.
    auto model = song(2, "b");
    e.fill(*model);
    auto result = ZVManagedObjectAdapter::managedObjectFromModel(model, context_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, 6);
    EXPECT_EQ(result.error().localizedFailureReason(), e.reason);
    EXPECT_EQ(count("Song"), 1u);
  }

  // A relationship without a model class to read it into is a programming error.
  OddSong::table() = Song::describe("OddSong");
  // Only the table used for reading loses its classes. The song below is a plain Song with a
  // complete table, so its write succeeds and the exception comes from the read.
  OddSong::table().managedObject->relationshipModelClassesByPropertyKey.clear();
  auto withArtist = song(3, "c");
  withArtist->artist = std::make_shared<Artist>();
  auto object = ZVManagedObjectAdapter::managedObjectFromModel(withArtist, context_).value();
  EXPECT_THROW(ZVManagedObjectAdapter::modelOfClass(OddSong::modelClassInfo(), object), Exception);
}

}  // namespace
