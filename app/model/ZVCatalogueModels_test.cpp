/*
 * Checks how JSON from the catalogue services becomes model objects. Literal JSON goes through
 * parseJSON and then JsonAdapter, and the tests read the result back through the getters. Between
 * them they pin down which faults leave a single property nil and which make the whole object fail
 * to map. The wallpaper test also changes the shared DeviceFacts, and resets them when it is done.
 */
#include <gtest/gtest.h>

#include "app/model/ZVGiff.h"
#include "app/model/ZVRingtonesCategory.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/JSON.h"
#include "platform/store/JsonAdapter.h"

namespace {

using platform::Value;
using platform::store::JsonAdapter;

Value parseJSON(const char* text) {
  auto json = platform::JSON::parse(text);
  // A value-returning function cannot use a fatal ASSERT, so bad text is reported here with its
  // source and a null Value goes on to the caller.
  EXPECT_TRUE(json.ok()) << text;
  return json.ok() ? json.value() : Value();
}

TEST(ZVRingtonesCollectionTest, MapsJSONWithReleaseDatesAndRingtones) {
  auto collection = JsonAdapter::modelOf<ZVRingtonesCollection>(parseJSON(R"({
      "collection_id": 3, "event_id": 9, "release_date": "2016-05-04 13:14:15",
      "name": "Summer", "description": "Hot", "user": 1, "ringtones_count": 2, "icon": "i.png",
      "ringtones": [{"id": 1, "title": "A"}, {"id": 2, "title": "B"}]})"));
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->eventID(), 9);
  EXPECT_EQ(collection->collectionDescription(), "Hot");
  ASSERT_TRUE(collection->releaseDate());
  // Comparing text made by the same formatter keeps the check independent of the device's time
  // zone.
  EXPECT_EQ(ZVRingtonesCollection::dateFormatter()->stringFromDate(*collection->releaseDate()),
            "2016-05-04 13:14:15");
  // This is an optional, so the check is that it holds no value: the JSON has no key for it, and
  // nil means unknown.
  EXPECT_FALSE(collection->isNew());
  ASSERT_TRUE(collection->ringtones());
  ASSERT_EQ(collection->ringtones()->size(), 2u);

  collection->updateRingtonesCollectionID();
  for (const auto& ringtone : *collection->ringtones()) {
    EXPECT_EQ(ringtone->collectionID(), 3);
    EXPECT_TRUE(ringtone->isCollectionRingtone());
  }

  // A bad date or ringtone list costs only that property, and the collection itself still maps.
  // The formatter wants a space between day and time, so the "T" form gives no date, and neither
  // does the number 12345. An empty array counts as a list, while one ringtone with the id "bad"
  // turns its whole list into nil.
  struct Case {
    const char* json;
    bool hasDate;
    bool hasRingtones;
  } cases[] = {
      {R"({"release_date": "2016-05-04T13:14:15Z", "ringtones": {"id": 1}})", false, false},
      {R"({"release_date": "04.05.2016", "ringtones": "none"})", false, false},
      {R"({"release_date": 12345, "ringtones": []})", false, true},
      {R"({"release_date": "2016-05-04 13:14:15"})", true, false},
      {R"({"ringtones": [{"id": "bad"}]})", false, false},
  };
  for (const auto& c : cases) {
    auto model = JsonAdapter::modelOf<ZVRingtonesCollection>(parseJSON(c.json));
    ASSERT_TRUE(model) << c.json;
    EXPECT_EQ(model->releaseDate().has_value(), c.hasDate) << c.json;
    EXPECT_EQ(model->ringtones().has_value(), c.hasRingtones) << c.json;
  }

  ZVRingtonesCollection empty;
  empty.updateRingtonesCollectionID();  // no ringtones: nothing to do
  EXPECT_FALSE(empty.ringtones());
}

TEST(ZVWallpaperTest, PicksThePictureFormatOfTheScreen) {
  const char* images = R"({"id": 5, "category_id": 2, "preview": "p.jpg", "images": [
      {"format": "hd", "url": "hd.jpg"}, {"format": "qhd", "url": "qhd.jpg"}]})";
  // The screen height chooses the format key, and only a picture of exactly that format is taken.
  // At 667 the key is "fhd", which the images lack, so the address is nil although "hd" and "qhd"
  // are there.
  struct Case {
    double height;
    std::string key;
    std::optional<std::string> url;
  } cases[] = {
      {480, "hd", "hd.jpg"},
      {568, "hd", "hd.jpg"},
      {667, "fhd", std::nullopt},
      {736, "qhd", "qhd.jpg"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::DeviceFacts::shared().setScreenHeight(c.height));
    EXPECT_EQ(ZVWallpaper::getURLKey(), c.key);
    // Mapped afresh after the height is set, so no round can see a picture chosen for the previous
    // screen.
    auto wallpaper = JsonAdapter::modelOf<ZVWallpaper>(parseJSON(images));
    ASSERT_TRUE(wallpaper);
    EXPECT_EQ(wallpaper->originalURLString(), c.url) << c.height;
    EXPECT_EQ(wallpaper->categoryID(), 2);
    EXPECT_FALSE(wallpaper->disliked());
  }
  // DeviceFacts is shared by the whole process, so the last height of the loop must not stay set
  // for other tests.
  platform::DeviceFacts::shared().reset();
  auto noImages = JsonAdapter::modelOf<ZVWallpaper>(parseJSON(R"({"id": 5, "images": []})"));
  ASSERT_TRUE(noImages);
  EXPECT_FALSE(noImages->originalURLString());
}

TEST(ZVGiffTest, MapsNestedPathsSizesAndDates) {
  // The width comes as the string "100" and the height as the number 56.5; both must end up as
  // doubles.
  auto gif = JsonAdapter::modelOf<ZVGiff>(parseJSON(R"({"id": "abc",
      "import_datetime": "2016-01-02T03:04:05Z",
      "images": {"fixed_width": {"url": "fw.gif"},
                 "fixed_width_small": {"width": "100", "height": 56.5},
                 "fixed_width_small_still": {"url": "still.gif"},
                 "original": {"mp4": "o.mp4"}}})"));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->item_id(), "abc");
  EXPECT_EQ(gif->mediaPath(), "fw.gif");
  EXPECT_EQ(gif->width(), 100.0);
  EXPECT_EQ(gif->height(), 56.5);
  EXPECT_EQ(gif->imagePath(), "still.gif");
  EXPECT_EQ(gif->videoPath(), "o.mp4");
  ASSERT_TRUE(gif->importDatetime());
  EXPECT_EQ(ZVGiff::dateFormatter()->stringFromDate(*gif->importDatetime()),
            "2016-01-02T03:04:05Z");

  // A space where the format wants "T" leaves the date nil, and absent nested keys leave the sizes
  // nil, but the model is still made.
  auto sparse = JsonAdapter::modelOf<ZVGiff>(
      parseJSON(R"({"id": "x", "import_datetime": "2016-01-02 03:04:05"})"));
  ASSERT_TRUE(sparse);
  EXPECT_FALSE(sparse->width());
  EXPECT_FALSE(sparse->importDatetime());
}

TEST(ZVCatalogueModelsTest, BadTypesFailTheWholeObject) {
  // Each row names its class at run time, which is why the loop calls modelOfClass instead of the
  // templated modelOf. Integers may come as numeric strings ("12" maps, "soon" does not) and null
  // is accepted. A bad ringtone fails a ZVRingtonesCategory, unlike a ZVRingtonesCollection, which
  // just loses its list.
  struct Case {
    const platform::store::ModelClass& cls;
    const char* json;
    bool maps;
  } cases[] = {
      {ZVRingtonesCollection::modelClassInfo(), R"({"event_id": "soon"})", false},
      {ZVRingtonesCollection::modelClassInfo(), R"({"name": ["a"]})", false},
      {ZVRingtonesCollection::modelClassInfo(), R"({"event_id": "12", "user": null})", true},
      {ZVWallpapersCategory::modelClassInfo(), R"({"id": {"x": 1}})", false},
      {ZVWallpapersCategory::modelClassInfo(), R"({})", true},
      {ZVWallpaper::modelClassInfo(), R"({"category_id": "seven"})", false},
      {ZVWallpaper::modelClassInfo(), R"({"images": "hd.jpg"})", true},  // no list: no picture
      {ZVGiff::modelClassInfo(), R"({"id": ["x"]})", false},
      {ZVGiff::modelClassInfo(), R"({"images": 5})", true},  // nested paths simply missing
      {ZVRingtonesCategory::modelClassInfo(), R"({"ringtones": [{"id": "x"}]})", false},
      {ZVRingtonesCollection::modelClassInfo(), R"("text")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonAdapter::modelOfClass(c.cls, parseJSON(c.json)).ok(), c.maps)
        << c.cls.name << " " << c.json;
  }
}

TEST(ZVCategoryModelsTest, MapTheirOwnKeys) {
  auto category = JsonAdapter::modelOf<ZVWallpapersCategory>(
      parseJSON(R"({"id": 4, "name": "Cats", "logo_ios": "c.png", "logo": "ignored"})"));
  ASSERT_TRUE(category);
  EXPECT_EQ(category->itemID(), 4);
  EXPECT_EQ(category->logoURLString(), "c.png");

  // The same JSON is mapped by both classes to show that their key tables differ:
  // ZVRingtonesCategory takes the ringtones and skips the id, ZVGenresCategory does the reverse.
  const char* v2 = R"({"id": "7", "name": "Pop", "image": "p.png", "ringtones": [{"id": 1}]})";
  auto ringtones = JsonAdapter::modelOf<ZVRingtonesCategory>(parseJSON(v2));
  ASSERT_TRUE(ringtones);
  EXPECT_FALSE(ringtones->categoryID());
  EXPECT_EQ(ringtones->ringtones().size(), 1u);
  auto genre = JsonAdapter::modelOf<ZVGenresCategory>(parseJSON(v2));
  ASSERT_TRUE(genre);
  EXPECT_EQ(genre->categoryID(), "7");
  EXPECT_TRUE(genre->ringtones().empty());
}

}  // namespace
