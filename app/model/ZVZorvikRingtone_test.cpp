/*
 * Follows a ringtone model from server JSON to a file name, and from that name to files in the
 * home. The plain tests work in memory on naming, mapping, setters, equality and the cover link.
 * The fixture tests add a temporary home and a bundle, because paths are built from the sandbox
 * folders and the bundle identifier. Those that write files claim the home first and ask the model
 * for its paths before writing to them.
 */
#include "app/model/ZVZorvikRingtone.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeClaim.h"
#include "platform/home/Sandbox.h"
#include "platform/store/JsonAdapter.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;
using platform::store::JsonAdapter;

// A missing part is written "(null)". Leading dots go, so "..." and ".." give " - .._5.m4r": the
// title's dots stay because they do not start the name. An escape or bell becomes the three-byte
// replacement character, a carriage return a space.
TEST(ZVZorvikRingtoneTest, FileNamesDropForbiddenCharactersAndStayWithinOneComponent) {
  // Of the 255 bytes, "Band - " takes 7 and "_123.m4r" takes 8, which leaves 240 of these 300: the
  // title is cut, not the id or the extension.
  std::string longTitle(300, 'x');
  // 2-byte characters so that the cut would fall inside one.
  std::string longArtist;
  for (int i = 0; i < 200; ++i) longArtist += "\xC3\xA9";
  struct Case {
    std::optional<std::string> artist, title;
    std::optional<std::int64_t> id;
    std::string expected;
  } cases[] = {
      {"A/C", "Hit?", 42, "AC - Hit_42.m4r"},
      {"*", "?", 7, " - _7.m4r"},
      {"a:b\\c", "<d>\"e\"|f", 1, "abc - def_1.m4r"},
      {std::nullopt, "Song", 3, "(null) - Song_3.m4r"},
      {"Band", "Song", std::nullopt, "Band - Song_(null).m4r"},
      {"...", "..", 5, " - .._5.m4r"},  // never a hidden file
      // Controls as a terminal shows them: the printed path is the file's.
      {"Red\x1b[2J", "Bell\a\r", 8, "Red\xEF\xBF\xBD[2J - Bell\xEF\xBF\xBD _8.m4r"},
      {"Band", longTitle, 123, "Band - " + std::string(255 - 7 - 8, 'x') + "_123.m4r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZVZorvikRingtone::fileNameFor(c.artist, c.title, c.id), c.expected);
  }
  // The artist is 400 bytes, and "_9.m4r" takes 6 of the 255. The 249 left is an odd number, so a
  // plain byte cut would halve a two-byte character.
  std::string name = ZVZorvikRingtone::fileNameFor(longArtist, "t", 9);
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with("_9.m4r"));
  std::string stem = name.substr(0, name.size() - 6);
  EXPECT_EQ(stem.size() % 2, 0u) << "a character was split";
  EXPECT_TRUE(platform::Sandbox::isSafeFileName(name));
}

TEST(ZVZorvikRingtoneTest, MapsServerJSONAndRefusesBadTypes) {
  zvtest::FakeClockScope clock;
  auto json = platform::JSON::parse(R"({"id": 42, "title": "Hit", "artist": "Band",
      "fullsize": 5120, "duration": 29.5, "logo": "https://img/1.png",
      "url_m4r": "https://cdn/42.m4r", "url_short": "https://s/42", "song_id": "77",
      "extra": true})");
  ASSERT_TRUE(json.ok());
  // Keys and properties differ in places: fullsize fills filesize, url_m4r fills urlToCloudAudio.
  // A number sent as text is converted, so "77" becomes 77, and the unknown key extra is passed
  // over.
  auto ringtone = JsonAdapter::modelOf<ZVZorvikRingtone>(json.value());
  ASSERT_TRUE(ringtone);
  EXPECT_EQ(ringtone->item_id(), 42);
  EXPECT_EQ(ringtone->song_id(), 77);
  EXPECT_EQ(ringtone->title(), "Hit");
  EXPECT_EQ(ringtone->filesize(), 5120.0);
  EXPECT_EQ(ringtone->duration(), 29.5);
  EXPECT_EQ(ringtone->urlToCloudAudio(), "https://cdn/42.m4r");
  EXPECT_EQ(ringtone->creationTimeStamp(), clock.now());
  EXPECT_EQ(ringtone->localAudioFileName(), "Band - Hit_42.m4r");
  EXPECT_FALSE(ringtone->collectionID());

  // One value of the wrong type refuses the whole object: modelOf() answers null, not a
  // half-filled ringtone.
  struct Case {
    const char* json;
    bool maps;
  } cases[] = {
      {R"({})", true},                    // every key missing: all nil
      {R"({"id": null})", true},          // null sets nil
      {R"({"id": "abc"})", false},        // not a number
      {R"({"title": {"a": 1}})", false},  // not text
      {R"({"duration": [1]})", false},
      {R"([1, 2])", false},  // not an object
  };
  for (const auto& c : cases) {
    auto value = platform::JSON::parse(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    EXPECT_EQ(JsonAdapter::modelOf<ZVZorvikRingtone>(value.value()) != nullptr, c.maps) << c.json;
  }
}

// A nil image path leaves the old one in place. Progress is held at 0 from below but not at 1 from
// above, so -0.5 gives 0 and 1.5 stays; stopping playback resets it.
TEST(ZVZorvikRingtoneTest, SettersKeepTheirRules) {
  ZVZorvikRingtone r;
  r.setImagePath("/a.png");
  r.setImagePath(std::nullopt);
  EXPECT_EQ(r.imagePath(), "/a.png");
  r.setPlaybackPersents(-0.5f);
  EXPECT_EQ(r.playbackPersents(), 0.0f);
  r.setPlaybackPersents(1.5f);
  EXPECT_EQ(r.playbackPersents(), 1.5f);
  r.setIsPlaying(true);
  r.setPlaybackPersents(0.7f);
  r.setIsPlaying(false);
  EXPECT_EQ(r.playbackPersents(), 0.0f);
}

// Item 5 without a collection equals item 5 in collection 0, but not item 5 in collection 5. Equal
// ringtones must also hash alike for hashed containers to work; unequal ones may share a hash, so
// that is not tested.
TEST(ZVZorvikRingtoneTest, EqualityUsesItemAndCollectionWithNilAsZero) {
  struct Case {
    std::optional<std::int64_t> id1, col1, id2, col2;
    bool equal;
  } cases[] = {
      {5, 5, 5, std::nullopt, false},
      {5, std::nullopt, 5, 0, true},
      {5, 3, 5, 3, true},
      {5, 3, 6, 3, false},
      {std::nullopt, std::nullopt, 0, 0, true},
  };
  for (const auto& c : cases) {
    ZVZorvikRingtone a, b;
    a.setItem_id(c.id1);
    a.setCollectionID(c.col1);
    b.setItem_id(c.id2);
    b.setCollectionID(c.col2);
    EXPECT_EQ(a == b, c.equal);
    if (c.equal) {
      EXPECT_EQ(a.hash(), b.hash());
    }
  }
}

TEST(ZVZorvikRingtoneTest, CoverURLIsALinkOrAFilePath) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> url;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"https://img.example/1.png", "https://img.example/1.png"},
      {"/var/covers/1.png", "file:///var/covers/1.png"},
  };
  for (const auto& c : cases) {
    ZVZorvikRingtone r;
    r.setImagePath(c.path);
    auto url = r.urlToImage();
    EXPECT_EQ(url ? std::optional(url->absoluteString()) : std::nullopt, c.url);
  }
}

class ZVZorvikRingtoneFilesTest : public ::testing::Test {
 protected:
  // The identifier names the folder under caches that pathToCachedAudio() builds on, so the path
  // expected below depends on it.
  void SetUp() override {
    environment_.setBundle(
        platform::Bundle::withInfo(Value::map({{"CFBundleIdentifier", Value("viz.vesk.Zorvik")}})));
  }
  zvtest::TempHome home_;
  platform::EnvironmentScope environment_;
};

TEST_F(ZVZorvikRingtoneFilesTest, PathsDataChecksumAndRemoval) {
  ASSERT_FALSE(platform::HomeClaim::claim());  // held as the app holds it
  ZVZorvikRingtone r;
  r.setArtist("Band");
  r.setTitle("Hit");
  r.setItem_id(42);
  auto local = r.pathToLocalAudio();
  auto cached = r.pathToCachedAudio();
  ASSERT_TRUE(local && cached);
  EXPECT_EQ(*local, platform::Sandbox::documents() + "/Band - Hit_42.m4r");
  EXPECT_EQ(*cached,
            platform::Sandbox::caches() + "/viz.vesk.Zorvik/ringtonesCachedData/Band - Hit_42.m4r");
  r.setTitle("Other");
  EXPECT_EQ(r.pathToLocalAudio(), local) << "paths are kept once derived";

  EXPECT_FALSE(r.localFileExist());
  EXPECT_FALSE(r.ringtoneData());
  EXPECT_FALSE(r.ringtoneChecksum());
  // Different contents tell the files apart: the checksum expected below is the MD5 of "abc", so
  // the local file is hashed, not the cached one.
  ASSERT_FALSE(platform::FileIO::writeAtomically(*local, platform::Data::fromString("abc")));
  ASSERT_FALSE(platform::FileIO::writeAtomically(*cached, platform::Data::fromString("xyz")));
  EXPECT_TRUE(r.isLocalFileExist());
  EXPECT_TRUE(r.cachedFileExist());
  EXPECT_EQ(r.cachedRingtoneData()->toString(), "xyz");
  EXPECT_EQ(r.ringtoneChecksum(), "900150983cd24fb0d6963f7d28e17f72");

  // A failed download clears the flag and removes both files. With the home's own file gone, only
  // a followed link could make a local file seem to exist after the swap below.
  r.setDownloadingInProcess(true);
  r.downloadFailed();
  EXPECT_FALSE(r.downloadingInProcess());
  EXPECT_FALSE(std::filesystem::exists(*local));
  EXPECT_FALSE(std::filesystem::exists(*cached));

  // The home's path swapped for a link to a folder holding a file by the same name: the ringtone
  // sees and removes only the files of the home the app holds.
  const std::string users = home_.path() + "-users";
  const std::string real = home_.path() + ".real";
  std::filesystem::create_directories(users + "/Documents");
  zvtest::writeFile(users + "/Documents/Band - Hit_42.m4r", "theirs");
  // From here the text of *local leads through the link to the other folder's file, which a lookup
  // by path alone would find and delete.
  std::filesystem::rename(home_.path(), real);
  std::filesystem::create_symlink(users, home_.path());
  EXPECT_FALSE(r.isLocalFileExist());
  r.deleteAudioFiles();
  EXPECT_EQ(zvtest::readFile(users + "/Documents/Band - Hit_42.m4r"), "theirs");
  // remove() takes away the link, not the folder behind it. The name has to be free before the
  // real home can move back.
  std::filesystem::remove(home_.path());
  std::filesystem::rename(real, home_.path());
  std::filesystem::remove_all(users);
}

// Audio files are read whole up to the limit in force: a file past it is not the ringtone's (a
// cached one is dropped, to be fetched again; the user's own stays).
TEST_F(ZVZorvikRingtoneFilesTest, AudioFilesAreReadWithinTheLimitInForce) {
  ASSERT_FALSE(platform::HomeClaim::claim());
  platform::Limits limits = platform::Limits::current();
  limits.replies.audioBytes = 10;
  environment_.setLimits(limits);
  struct Case {
    const char* name;
    std::size_t bytes;
    bool read;
  };
  const Case cases[] = {{"at the limit", 10, true}, {"just past it", 11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZVZorvikRingtone r;
    r.setTitle(c.name);
    r.setItem_id(7);
    const auto local = r.pathToLocalAudio();
    const auto cached = r.pathToCachedAudio();
    ASSERT_TRUE(local && cached);
    zvtest::writeFile(*local, std::string(c.bytes, 'x'));
    zvtest::writeFile(*cached, std::string(c.bytes, 'x'));
    EXPECT_EQ(r.localFileExist(), c.read);
    EXPECT_EQ(r.ringtoneData().has_value(), c.read);
    EXPECT_EQ(r.cachedRingtoneData().has_value(), c.read);
    EXPECT_EQ(r.cachedFileExist(), c.read);
    // Checked after the reads: with 11 bytes against a limit of 10 the cached file is gone by now,
    // while the local one was refused but stays.
    EXPECT_EQ(std::filesystem::exists(*cached), c.read);
    EXPECT_TRUE(std::filesystem::exists(*local));
  }
}

TEST_F(ZVZorvikRingtoneFilesTest, AStoredNameThatIsNotOneComponentGivesNoPath) {
  ZVZorvikRingtone r;
  r.setLocalAudioFileName("../../outside.m4r");
  EXPECT_FALSE(r.pathToLocalAudio());
  EXPECT_FALSE(r.pathToCachedAudio());
  r.deleteAudioFiles();  // nothing to remove, nothing outside touched
}

}  // namespace
