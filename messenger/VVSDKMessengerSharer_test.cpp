/*
 * Checks the share calls from the outside: which URLs the application was asked to open, what lies
 * on the general pasteboard, and whether an install alert is showing. Installed messengers are
 * simulated with the fixture's install(), and the remembered context is set through
 * VVSDKMessengerApplicationStateManager. The first two tests loop over tables of cases and set the
 * state up anew in each round; the others cover the older overloads, PNG encoding and shares that
 * must send nothing.
 */
#include "messenger/VVSDKMessengerSharer.h"

#include <gtest/gtest.h>

#include <functional>

#include "messenger/MessengerTestFixture.h"
#include "platform/graphics/ImageCodec.h"
#include "testing/LogCapture.h"

namespace {

using messengertest::MessengerTest;
using platform::Data;
using platform::Pasteboard;
using platform::ui::AlertView;

using SharerTest = MessengerTest;

const Data kMedia = Data::fromString("media bytes");

// The override makes the result independent of any remembered context. A broadcast context adds
// nothing to the query, so metadata is the only optional part.
VVSDKMessengerShareOptions broadcastOptions(std::string metadata) {
  VVSDKMessengerShareOptions options;
  options.setMetadata(std::move(metadata));
  options.setContextOverride(std::make_shared<VVSDKMessengerBroadcastContext>());
  return options;
}

TEST_F(SharerTest, CapabilitiesFollowTheNewestOpenableVersionAndGateEveryShare) {
  struct Operation {
    const char* name;
    // Written as plain numbers, so a changed enum value shows up as a failure instead of changing
    // the expectation with it.
    std::uint64_t bit;
    const char* pasteboardType;  // null: openMessenger
    std::function<void()> run;
  };
  // A real bitmap is needed, because a null image would stop shareImage before anything reached
  // the pasteboard.
  auto image = platform::ui::Image::withBitmap(platform::graphics::Bitmap(2, 2), 1);
  const std::vector<Operation> operations = {
      {"image", 2, "viz.messenger.image", [&] { VVSDKMessengerSharer::shareImage(image); }},
      {"gif", 4, "viz.messenger.image", [] { VVSDKMessengerSharer::shareAnimatedGIF(kMedia); }},
      {"webp", 8, "viz.messenger.image", [] { VVSDKMessengerSharer::shareAnimatedWebP(kMedia); }},
      {"video", 16, "viz.messenger.video", [] { VVSDKMessengerSharer::shareVideo(kMedia); }},
      {"audio", 32, "viz.messenger.audio", [] { VVSDKMessengerSharer::shareAudio(kMedia); }},
      {"open", 1, nullptr, [] { VVSDKMessengerSharer::openMessenger(); }},
  };
  struct Case {
    std::vector<std::string> installed;
    std::optional<std::string> version;
    std::uint64_t mask;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, 0},
      {{"20150128"}, "20150128", 23},
      {{"20150218"}, "20150218", 55},
      {{"20150128", "20150305"}, "20150305", 63},  // the newest of two wins
      {{"20150101"}, std::nullopt, 0},             // unknown versions count for nothing
  };
  for (const auto& c : cases) {
    for (const auto& op : operations) {
      SCOPED_TRACE(testing::Message() << op.name << " with " << c.mask);
      // Each round starts from a fresh application, no alerts and an empty pasteboard. The checks
      // below compare whole lists and exact counts, so leftovers from the round before would make
      // them fail.
      platform::Application::resetSharedApplication();
      install(c.installed);
      dismissAlerts();
      Pasteboard::generalPasteboard()->setItems({});
      EXPECT_EQ(VVSDKMessengerSharer::currentlyInstalledMessengerVersion(), c.version);
      EXPECT_EQ(VVSDKMessengerSharer::messengerPlatformCapabilities(), c.mask);

      op.run();
      const std::string scheme = "vv-messenger-platform-" + c.version.value_or("");
      // For 20150218 and "webp" this is 55 & 8 = 0, the refused branch. Opening has bit 1, which
      // each known mask contains, so it is refused only when the mask is 0.
      if (!(c.mask & op.bit)) {
        EXPECT_TRUE(openedURLs().empty());
        EXPECT_EQ(Pasteboard::generalPasteboard()->numberOfItems(), 0u);
        // A share the messenger cannot take offers the install; opening alone does not.
        EXPECT_EQ(AlertView::visibleAlerts().size(), op.pasteboardType ? 1u : 0u);
      } else if (!op.pasteboardType) {
        // A plain opening sets no host and no query, so only the scheme and its colon remain.
        EXPECT_EQ(openedURLs(), std::vector<std::string>{scheme + ":"});
      } else {
        EXPECT_TRUE(AlertView::visibleAlerts().empty());
        // The scheme follows the installed version while "version=" stays 20150218; with 20150305
        // installed the two differ.
        EXPECT_EQ(openedURLs(),
                  std::vector<std::string>{scheme + "://broadcast?pasteboard_type=" +
                                           op.pasteboardType + "&app_id=123&version=20150218"});
        EXPECT_EQ(Pasteboard::generalPasteboard()->pasteboardTypes(),
                  std::vector<std::string>{op.pasteboardType});
      }
    }
  }
}

TEST_F(SharerTest, BroadcastURLCarriesMetadataContextAndSourceAsTheMessengerReadsThem) {
  const std::string base =
      "vv-messenger-platform-20150305://broadcast?pasteboard_type=viz.messenger.audio&app_id=123"
      "&version=20150218";
  // The share URL gets only "&reply=1" from this context; neither "7" nor "u1" appears in it.
  auto reply =
      std::make_shared<VVSDKMessengerURLHandlerReplyContext>("7", std::set<std::string>{"u1"});
  auto composer = std::make_shared<VVSDKMessengerURLHandlerOpenFromComposerContext>(
      std::nullopt, std::set<std::string>{});
  struct Case {
    const char* name;
    VVSDKMessengerContextPtr current;
    VVSDKMessengerShareOptions options;
    std::string query;  // after the base
  };
  VVSDKMessengerShareOptions withSource;
  withSource.setSourceURL(platform::URL::fromString("https://example.test/r/1?x=1"));
  VVSDKMessengerShareOptions emptySource;
  // A default URL is present but has empty text, which is a different path from an absent one: the
  // text test in launchUrl leaves the pair out.
  emptySource.setSourceURL(platform::URL());
  const std::vector<Case> cases = {
      {"broadcast with metadata", nullptr, broadcastOptions("M"), "&metadata=M"},
      {"reply remembered", reply, {}, "&reply=1"},
      {"composer remembered", composer, {}, "&composer_reply=1"},
      {"broadcast overrides a reply", reply, broadcastOptions(""), ""},
      {"source link", nullptr, withSource, "&sourceURL=https://example.test/r/1?x=1"},
      {"empty source link", nullptr, emptySource, ""},
      // Spaces, quotes and braces are escaped; "&", "=" and "+" reach the messenger unchanged.
      {"JSON metadata", nullptr, broadcastOptions(R"({ "id" : "4+2" })"),
       "&metadata=%7B%20%22id%22%20:%20%224+2%22%20%7D"},
      {"metadata with & and =", nullptr, broadcastOptions("a&b=c"), "&metadata=a&b=c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Application::resetSharedApplication();
    install({"20150305"});
    VVSDKMessengerApplicationStateManager::sharedInstance().setCurrentContext(c.current);
    VVSDKMessengerSharer::shareAudio(kMedia, c.options);
    EXPECT_EQ(openedURLs(), std::vector<std::string>{base + c.query});
    // This holds for the overriding rounds too: a reply that was overridden is cleared, not kept
    // for the next share.
    EXPECT_EQ(currentContext(), nullptr);  // a remembered context serves one share
    EXPECT_EQ(Pasteboard::generalPasteboard()->dataForPasteboardType("viz.messenger.audio"),
              kMedia);
  }
}

// The broadcast argument would leave the query without a context part, so "&reply=1" in the result
// proves that the remembered reply was used instead.
TEST_F(SharerTest, MetadataFormsIgnoreTheirContextArgument) {
  install({"20150305"});
  VVSDKMessengerApplicationStateManager::sharedInstance().setCurrentContext(
      std::make_shared<VVSDKMessengerURLHandlerReplyContext>("7", std::set<std::string>{}));
  VVSDKMessengerSharer::shareVideo(kMedia, "M", std::make_shared<VVSDKMessengerBroadcastContext>());
  EXPECT_EQ(openedURLs(),
            std::vector<std::string>{"vv-messenger-platform-20150305://broadcast?pasteboard_type="
                                     "viz.messenger.video&app_id=123&version=20150218&metadata=M"
                                     "&reply=1"});
}

TEST_F(SharerTest, StillImagesGoToThePasteboardAsPNG) {
  install({"20150218"});
  platform::graphics::Bitmap bitmap(3, 2, {0, 132, 255, 255});
  VVSDKMessengerSharer::shareImage(platform::ui::Image::withBitmap(bitmap, 1),
                                   broadcastOptions(""));
  auto png = Pasteboard::generalPasteboard()->dataForPasteboardType("viz.messenger.image");
  ASSERT_TRUE(png);
  auto decoded = platform::graphics::ImageCodec::decodePNG(*png);
  ASSERT_TRUE(decoded);
  // PNG is lossless, so the decoded bitmap must equal the source in full.
  EXPECT_EQ(*decoded, bitmap);
}

TEST_F(SharerTest, MissingMediaOrAppIDSendsNothing) {
  install({"20150305"});
  auto board = Pasteboard::generalPasteboard();
  // Text put here beforehand reveals any write: each share below must return before it reaches
  // setData.
  board->setString("kept");
  // Both calls run while the app id is still set and 20150305 has every capability, so the missing
  // media alone stops them, without a prompt.
  VVSDKMessengerSharer::shareAudio(std::nullopt, broadcastOptions("M"));
  VVSDKMessengerSharer::shareImage(nullptr);

  zvtest::LogCapture log;
  // With media and capability in place, only the missing id can stop the next share. The log
  // capture has to exist before that call to record its warning.
  setAppID(nullptr);
  VVSDKMessengerSharer::shareVideo(kMedia, broadcastOptions("M"));
  EXPECT_TRUE(log.contains("no VavezaziAppID"));

  EXPECT_EQ(board->string(), "kept");
  EXPECT_TRUE(openedURLs().empty());
  EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

}  // namespace
