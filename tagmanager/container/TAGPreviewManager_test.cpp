/*
 * Checks the preview state on its own, then its effect on an open container. The state lives in a
 * process-wide singleton, so steps within a test build on one another and their order matters. The
 * container test follows one container from live to preview and back, and reads the request
 * targets to see which path and previous version were sent.
 */
#include "tagmanager/container/TAGPreviewManager.h"

#include <gtest/gtest.h>

#include "tagmanager/container/TAGContainerTestSupport.h"
#include "testing/HangLimit.h"

namespace {

using tagtest::constantResource;

constexpr const char* kEnter =
    "tagmanager.c.viz.vesk.Zorvik://preview/p?id=TAG-TEST&tm_auth=A&tm_preview=5";
constexpr const char* kExit = "tagmanager.c.viz.vesk.Zorvik://preview/p?id=TAG-TEST&tm_preview=";

bool apply(const char* url) {
  return TAGPreviewManager::instance().generatePreviewDataForUrl(*platform::URL::fromString(url));
}

using TAGPreviewManagerTest = tagtest::ContainerTest;

TEST_F(TAGPreviewManagerTest, PreviewUrlForms) {
  auto& preview = TAGPreviewManager::instance();
  struct Case {
    const char* url;
    bool accepted;
    int modeAfter;
  };
  // Rows run in order on the same state. The first three fail on a non-numeric tm_preview, an id
  // that is not the first parameter and a scheme without the prefix. After the enter URL, the exit
  // of another id leaves the mode at 1.
  const Case cases[] = {
      {"tagmanager.c.viz.vesk.Zorvik://preview/p?id=TAG-TEST&tm_auth=A&tm_preview=x", false, 0},
      {"tagmanager.c.viz.vesk.Zorvik://preview/p?tm_auth=A&id=TAG-TEST&tm_preview=5", false, 0},
      {"zorvik://preview/p?id=TAG-TEST&tm_auth=A&tm_preview=5", false, 0},
      {kExit, false, 0},  // nothing previewed yet
      {kEnter, true, 1},
      {"tagmanager.c.viz.vesk.Zorvik://preview/p?id=TAG-OTHER&tm_preview=", false, 1},
      {kExit, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    log_.clear();
    EXPECT_EQ(apply(c.url), c.accepted);
    EXPECT_EQ(preview.previewMode(), c.modeAfter);
    EXPECT_TRUE(log_.contains(std::string("I Preview Url = ") + c.url));
    if (!c.accepted) {
      EXPECT_TRUE(log_.contains(std::string("I Not a tag manager Preview Url = ") + c.url));
    }
    // This compares pointers, which works because the row holds kEnter itself.
    if (c.url == kEnter) {
      EXPECT_EQ(preview.ctfeUrlPath(), "/r?id=TAG-TEST&tm_auth=A&tm_preview=5");
      EXPECT_TRUE(preview.isPreviewingContainer(kId));
    }
  }
  // An exit drops the path but keeps the id, so the last check passes only because the mode is
  // looked at too.
  EXPECT_EQ(preview.ctfeUrlPath(), std::nullopt);
  EXPECT_EQ(preview.containerId(), kId);
  EXPECT_FALSE(preview.isPreviewingContainer(kId));
}

TEST_F(TAGPreviewManagerTest, PreviewedContainerFetchesThePreviewPathAndSavesNothing) {
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "live"}}, "1"), "fp1"));
  auto callback = std::make_shared<tagtest::RecordingCallback>();
  auto container = manager_->openContainerById(kId, callback);
  ASSERT_TRUE(runUntil([&] { return callback->results().size() == 2; }, zvtest::kHangSeconds));
  settle();
  // The file must have been written by now, as last_write_time throws for a missing one; settle
  // lets the save finish first.
  const auto savedBefore = std::filesystem::last_write_time(savedPath());

  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "draft"}}, "2"), "fp2"));
  EXPECT_TRUE(manager_->previewWithUrl(*platform::URL::fromString(kEnter)));
  ASSERT_TRUE(
      runUntil([&] { return container->stringForKey("k") == "draft"; }, zvtest::kHangSeconds));
  // The preview query replaces the default path, while v and pv are still appended; fp1 is the
  // fingerprint of the live reply loaded before.
  EXPECT_EQ(server_.lastRequest().target,
            "/r?id=TAG-TEST&tm_auth=A&tm_preview=5&v=i92886563&pv=fp1");
  settle();
  EXPECT_EQ(std::filesystem::last_write_time(savedPath()), savedBefore);

  // Leaving preview fetches the live container again (once the refresh bucket allows it).
  clock_.advance(6);
  server_.on("GET", "/r", tagtest::containerReply(constantResource({{"k", "live"}}, "3"), "fp3"));
  EXPECT_TRUE(manager_->previewWithUrl(*platform::URL::fromString(kExit)));
  ASSERT_TRUE(
      runUntil([&] { return container->stringForKey("k") == "live"; }, zvtest::kHangSeconds));
  // The path is the default one again, and pv now carries fp2, the fingerprint of the draft,
  // although the draft was never saved.
  EXPECT_EQ(server_.lastRequest().target, "/r?id=TAG-TEST&v=i92886563&pv=fp2");
  EXPECT_FALSE(manager_->previewWithUrl(*platform::URL::fromString("zorvik://open")));
}

}  // namespace
