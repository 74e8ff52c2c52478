/*
 * Checks sharing through its visible traces: the URLs the fixture's application was asked to open
 * and the media type left on the general pasteboard. The fixture's install() decides which
 * messenger appears present, and with it whether a share goes out or falls back to the store.
 * Metadata parsing is tested apart, with no messenger at all. The last test calls the delegate
 * callbacks directly and compares what two observers heard; as the manager is shared by the whole
 * process, observers have to be removed before a test ends.
 */
#include "app/sharing/MessangerShareManager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/model/ZVZorvikRingtone.h"
#include "messenger/MessengerTestFixture.h"
#include "platform/app/Pasteboard.h"
#include "platform/foundation/PercentEncoding.h"
#include "testing/TempHome.h"

namespace {

using messengertest::MessengerTest;
using Strings = std::vector<std::string>;

class MessangerShareManagerTest : public MessengerTest {
 protected:
  // What a share left behind: "store" for the store page, else the messenger's pasteboard type,
  // or "" when nothing happened.
  static std::string outcome() {
    auto opened = openedURLs();
    if (opened.empty()) return "";
    // The store page is recognised by the last opened URL, before the pasteboard is consulted,
    // because a messenger share opens a URL as well.
    if (opened.back() == MessangerShareManager::kMessengerStoreURL) return "store";
    auto types = platform::Pasteboard::generalPasteboard()->pasteboardTypes();
    // A messenger opened with an empty pasteboard gets a text of its own, which equals none of the
    // expected outcomes and so fails the test.
    return types.empty() ? "opened without media" : types.front();
  }
  std::string writeFile(const std::string& name) {
    std::string path = home_.path() + "/" + name;
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path) << "m4a bytes";
    return path;
  }

  zvtest::TempHome home_;
};

TEST_F(MessangerShareManagerTest, EachShareNeedsItsCapabilityElseOpensTheStorePage) {
  ZVZorvikRingtone ringtone;
  ringtone.setItem_id(42);
  ringtone.setPathToLocalAudio(writeFile("local.m4r"));
  const platform::Data media = platform::Data::fromString("bytes");
  struct Case {
    Strings installed;  // none, video only (23), audio and video (63)
    std::string audio, video, ringtone;
  };
  const Case cases[] = {
      {{}, "store", "store", "store"},
      {{"20150128"}, "store", "viz.messenger.video", "store"},
      {{"20150305"}, "viz.messenger.audio", "viz.messenger.video", "viz.messenger.audio"},
  };
  for (const auto& c : cases) {
    install(c.installed);
    // Each share starts with a reset application and an empty pasteboard, so its outcome cannot
    // come from the share before it. The messenger is installed again after the reset.
    auto share = [&](const std::function<void()>& operation) {
      app()->resetSharedApplication();
      install(c.installed);
      platform::Pasteboard::generalPasteboard()->setItems({});
      operation();
      dismissAlerts();
      return outcome();
    };
    EXPECT_EQ(share([&] { MessangerShareManager::shareAudio(media, "42"); }), c.audio);
    EXPECT_EQ(share([&] { MessangerShareManager::shareVideo(media, "42"); }), c.video);
    EXPECT_EQ(share([&] { MessangerShareManager::shareRingtone(ringtone); }), c.ringtone);
    // Missing data must do nothing in every row, even in the first, where the same call with data
    // opens the store page.
    EXPECT_EQ(share([&] { MessangerShareManager::shareAudio(std::nullopt, "42"); }), "");
    EXPECT_EQ(share([&] { MessangerShareManager::shareVideo(std::nullopt, "42"); }), "");
  }
}

TEST_F(MessangerShareManagerTest, ARingtoneShareSendsItsIdAsJSONMetadataAsANewMessage) {
  install({"20150305"});
  ZVZorvikRingtone ringtone;
  ringtone.setItem_id(42);
  // This path names no file, so the share has to fall back to the cached copy, whose bytes are
  // checked on the pasteboard below.
  ringtone.setPathToLocalAudio(home_.path() + "/missing.m4r");
  ringtone.setPathToCachedAudio(writeFile("cached.m4r"));
  MessangerShareManager::shareRingtone(ringtone);
  ASSERT_EQ(openedURLs().size(), 1u);
  auto url = platform::URL::fromString(openedURLs().front());
  // The id travels in the query of the opened URL while the audio goes by pasteboard. The text is
  // compared exactly, spaces included.
  auto metadata =
      VVSDKMessengerURLHandler::valueForKeyInQuery("metadata", url->query().value_or(""));
  EXPECT_EQ(metadata, R"({ "MSMNotificationReplyMetadata" : "42" })");
  EXPECT_EQ(platform::Pasteboard::generalPasteboard()
                ->valueForPasteboardType("viz.messenger.audio")
                .data()
                ->toString(),
            "m4a bytes");

  // Neither file: nothing is shared.
  app()->resetSharedApplication();
  // The messenger that takes audio is present again, so an empty URL list comes from the lack of
  // files; without it the store page would have opened.
  install({"20150305"});
  ringtone.setPathToCachedAudio(home_.path() + "/gone.m4r");
  MessangerShareManager::shareRingtone(ringtone);
  EXPECT_TRUE(openedURLs().empty());
}

TEST(MessangerShareManagerMetadataTest, OnlyPositiveIntegersBecomeRingtoneIds) {
  struct Case {
    const char* metadata;
    std::optional<std::int64_t> id;
  };
  // The twenty nines exceed the largest 64-bit signed value, 9223372036854775807. The unquoted 42
  // inside the object is refused because only a string value is read there.
  const Case cases[] = {
      {"42", 42},
      {R"({"MSMNotificationReplyMetadata":"42"})", 42},
      {R"({ "MSMNotificationReplyMetadata" : "7" })", 7},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"42abc", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {R"({"MSMNotificationReplyMetadata":42})", std::nullopt},
      {"../../etc", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessangerShareManager::ringtoneIDFromReplyMetadata(c.metadata), c.id) << c.metadata;
  }
}

struct RecordingObserver : MessangerShareManagerObserver {
  Strings heard;
  // Has to be set before addObserver(), which is when the answer is asked for.
  bool composer = true;
  void didHandleOpenFromComposer(const platform::Notification&) override {
    heard.push_back("composer");
  }
  void didHandleReply(const platform::Notification& n) override {
    heard.push_back("reply " + msm_replyMetadata(n).value_or("-"));
  }
  bool respondsToDidHandleOpenFromComposer() const override { return composer; }
};

TEST_F(MessangerShareManagerTest, HandlerCallbacksBecomeNotificationsForRegisteredObservers) {
  auto manager = MessangerShareManager::sharedManager();
  RecordingObserver all, replyOnly;
  replyOnly.composer = false;
  MessangerShareManager::addObserver(&all);
  MessangerShareManager::addObserver(&replyOnly);
  auto& handler = *manager->messengerUrlHandler();
  auto reply =
      std::make_shared<VVSDKMessengerURLHandlerReplyContext>("42", std::set<std::string>{});
  // A reply without metadata: it must replace the stored context yet notify nobody.
  auto silent =
      std::make_shared<VVSDKMessengerURLHandlerReplyContext>(std::nullopt, std::set<std::string>{});
  auto composer = std::make_shared<VVSDKMessengerURLHandlerOpenFromComposerContext>(
      std::nullopt, std::set<std::string>{});
  // Called straight on the manager, past openURL(); the callbacks do not use the handler passed to
  // them.
  manager->messengerURLHandler(handler, reply);
  manager->messengerURLHandler(handler, composer);
  manager->messengerURLHandler(handler, silent);
  EXPECT_EQ(all.heard, (Strings{"reply 42", "composer"}));
  EXPECT_EQ(replyOnly.heard, (Strings{"reply 42"}));
  EXPECT_EQ(manager->replyContext(), silent);
  EXPECT_EQ(manager->composerContext(), composer);

  // The observers are locals held by raw pointer in the notification center, so they must be
  // removed before they go out of scope.
  MessangerShareManager::removerObserver(&all);
  MessangerShareManager::removerObserver(&replyOnly);
  manager->messengerURLHandler(handler, reply);
  manager->messengerURLHandler(handler, composer);
  // Had the removal failed, the two calls above would have brought these counts to 4 and 2.
  EXPECT_EQ(all.heard.size(), 2u);
  EXPECT_EQ(replyOnly.heard.size(), 1u);
}

}  // namespace
