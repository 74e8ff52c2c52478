/*
 * Runs the song library, its picker, the picker service and the audio importer against real files
 * in a temporary home. The fixture lays out one small music folder that the tests share as their
 * starting point, so the expected counts and indices all follow from it. The default folder, the
 * service's chooser and the umask outlive a single test, so each test that changes one puts it
 * back.
 */
#include "platform/media/MediaLibrary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioImporter.h"
#include "platform/media/MediaPickerService.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"
#include "testing/media/MediaFixtures.h"

namespace platform::media {
namespace {

using zvtest::AudioContainer;
using zvtest::AudioFixture;

// Writes four files of which three are songs: a tagged m4a, an untagged mp3 in a subfolder and a
// cloud placeholder. The text file is there to be skipped. Sorted by title they are Alpha at 0,
// Beta at 1 and Gamma at 2, the indices the picker tests use.
class MediaLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    music_ = home_.path() + "/Music";
    std::filesystem::create_directories(music_ + "/Album");
    AudioFixture tagged;
    tagged.title = "Beta";
    tagged.artist = "Band";
    tagged.album = "Record";
    tagged.artwork = zvtest::makePNG(4, 4, 0x112233);
    tagged.seconds = 2;
    zvtest::makeAudioFile(music_ + "/b.m4a", tagged);
    AudioFixture plain;
    plain.container = AudioContainer::MP3;
    zvtest::makeAudioFile(music_ + "/Album/Alpha.mp3", plain);
    zvtest::writeFile(music_ + "/notes.txt", "not a song");
    zvtest::writeFile(music_ + "/Gamma.cloud", "");
  }
  zvtest::TempHome home_;
  std::string music_;
};

TEST_F(MediaLibraryTest, ListsTheSongsOfTheFolder) {
  auto items = MediaLibrary(music_).items();
  ASSERT_EQ(items.size(), 3u);
  // Title order differs from path order here: by path, Gamma.cloud would come before b.m4a.
  EXPECT_EQ(items[0].title, "Alpha");  // no tag: the file name
  EXPECT_EQ(items[0].artist, "");
  EXPECT_EQ(items[0].assetURL, music_ + "/Album/Alpha.mp3");
  EXPECT_EQ(items[1].title, "Beta");
  EXPECT_EQ(items[1].artist, "Band");
  EXPECT_EQ(items[1].albumTitle, "Record");
  EXPECT_TRUE(items[1].artwork);
  // AAC is stored in whole frames, so the length is close to 2 seconds rather than equal to it.
  EXPECT_NEAR(items[1].playbackDuration, 2.0, 0.03);
  EXPECT_FALSE(items[1].isCloudItem);
  EXPECT_EQ(items[2].title, "Gamma");
  EXPECT_TRUE(items[2].isCloudItem);
  EXPECT_TRUE(items[2].assetURL.empty());
  // A second scan must give the same ID, as it depends on the path alone.
  EXPECT_EQ(MediaLibrary(music_).items()[1].persistentID, items[1].persistentID);
  EXPECT_NE(items[0].persistentID, items[1].persistentID);
  EXPECT_TRUE(MediaLibrary(home_.path() + "/none").items().empty());
}

TEST_F(MediaLibraryTest, DefaultFolderIsASetting) {
  // Declared before the setting changes, so it is undone however the test ends.
  zvtest::ScopeExit restore([] { MediaLibrary::setDefaultFolder(""); });
  MediaLibrary::setDefaultFolder(music_);
  EXPECT_EQ(MediaLibrary::defaultLibrary().items().size(), 3u);
  MediaLibrary::setDefaultFolder("");
  EXPECT_EQ(MediaLibrary::defaultFolder(), std::string(std::getenv("HOME")) + "/Music");
}

// Keeps each call's songs as one entry, so a test can tell how many picks were made from how many
// songs a pick held.
struct PickDelegate : MediaPickerDelegate {
  void mediaPickerDidPickMediaItems(MediaPicker&, const std::vector<MediaItem>& items) override {
    picked.push_back(items);
  }
  void mediaPickerDidCancel(MediaPicker&) override { ++cancelled; }
  std::vector<std::vector<MediaItem>> picked;
  int cancelled = 0;
};

TEST_F(MediaLibraryTest, PickerTellsItsDelegate) {
  // The picker holds its delegate weakly, so the test has to keep it alive.
  auto delegate = std::make_shared<PickDelegate>();
  MediaPicker picker{MediaLibrary(music_)};
  picker.setDelegate(delegate);
  picker.setShowsCloudItems(false);
  ASSERT_EQ(picker.offeredItems().size(), 2u);
  EXPECT_FALSE(picker.pick({0, 1}));  // one song only
  // Index 2 would be Gamma, but with cloud songs hidden only 0 and 1 are on offer.
  EXPECT_FALSE(picker.pick({2}));
  EXPECT_FALSE(picker.pick({}));
  // None of the three refused picks may have reached the delegate.
  EXPECT_TRUE(delegate->picked.empty());
  EXPECT_TRUE(picker.pick({1}));
  ASSERT_EQ(delegate->picked.size(), 1u);
  EXPECT_EQ(delegate->picked[0][0].title, "Beta");
  picker.setAllowsPickingMultipleItems(true);
  EXPECT_TRUE(picker.pick({0, 1}));
  EXPECT_EQ(delegate->picked[1].size(), 2u);
  picker.cancel();
  EXPECT_EQ(delegate->cancelled, 1);
}

TEST_F(MediaLibraryTest, PickerServiceLeavesTheChoiceToItsChooser) {
  auto& service = MediaPickerService::shared();
  // The service is one object for the whole process; a chooser left behind would act on pickers
  // presented by later tests.
  zvtest::ScopeExit restore([&] {
    service.setChooser(nullptr);
    service.dismiss();
  });
  auto delegate = std::make_shared<PickDelegate>();
  auto picker = std::make_shared<MediaPicker>(MediaLibrary(music_));
  picker->setDelegate(delegate);
  // Without a chooser the picker only waits on show.
  service.present(picker);
  EXPECT_EQ(service.presented(), picker);
  EXPECT_TRUE(delegate->picked.empty());
  EXPECT_EQ(delegate->cancelled, 0);
  // A chooser hears every picker presented and makes the choice.
  service.setChooser([](const std::shared_ptr<MediaPicker>& p) { p->pick({1}); });
  // The chooser runs inside present, so the pick has been made by the time it returns. Cloud songs
  // are shown by default, and index 1 is Beta either way.
  service.present(picker);
  ASSERT_EQ(delegate->picked.size(), 1u);
  EXPECT_EQ(delegate->picked[0][0].title, "Beta");
  service.dismiss();
  EXPECT_EQ(service.presented(), nullptr);
}

// Imports three sources in turn to the same destination, so the second and third each replace an
// earlier copy whose mode was widened to 0666 at the end of the previous round.
TEST_F(MediaLibraryTest, ImportCopiesTheAudioAsItIs) {
  AudioFixture wav;
  wav.container = AudioContainer::WAV;
  zvtest::makeAudioFile(music_ + "/c.wav", wav);
  struct Case {
    std::string source;
    const char* codec;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {music_ + "/b.m4a", "aac", "Beta"},
      {music_ + "/Album/Alpha.mp3", "mp3", std::nullopt},
      {music_ + "/c.wav", "aac", std::nullopt},  // PCM is encoded
  };
  const std::string destination = home_.path() + "/exportedAudio.m4a";
  // The copy is private to the user whatever the umask, also where a copy readable by all was.
  const mode_t umask = ::umask(0);
  // The umask belongs to the process, and a failed ASSERT leaves the test early, so it is restored
  // on scope exit.
  zvtest::ScopeExit restore([umask] { ::umask(umask); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // The outer optional says whether the completion has run, the inner one whether it brought an
    // error.
    std::optional<OptionalError> result;
    AudioImporter::importAsset(
        c.source, destination, [&](OptionalError e) { result = e; }, DispatchQueue::main());
    // The completion is delivered on the main queue, so the main run loop has to turn for it to
    // arrive; the time limit turns a hang into a failure.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return result.has_value(); }, zvtest::kHangSeconds));
    ASSERT_FALSE(*result) << (*result)->toString();
    auto copy = Asset::assetWithURL(destination);
    ASSERT_TRUE(copy->isReadable());
    EXPECT_EQ(copy->tracks()[0].codec, c.codec);
    EXPECT_EQ(copy->metadata().title, c.title);
    EXPECT_NEAR(copy->duration().seconds(), Asset::assetWithURL(c.source)->duration().seconds(),
                0.06);
    struct stat made {};
    ASSERT_EQ(::stat(destination.c_str(), &made), 0);
    // The mask drops the file type and keeps the permission bits along with set-ID and sticky, so
    // none of those may be set either.
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    ::chmod(destination.c_str(), 0666);
  }
  // A failed import keeps the previous copy.
  EXPECT_TRUE(AudioImporter::importAudio(music_ + "/notes.txt", destination));
  // What is still there is the copy made from c.wav in the last round.
  EXPECT_TRUE(Asset::assetWithURL(destination)->isReadable());
  EXPECT_FALSE(std::filesystem::exists(destination + ".partial"));
}

}  // namespace
}  // namespace platform::media
