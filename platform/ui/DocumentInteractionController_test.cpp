/*
 * Checks the open-in menu and the hand-off that follows a pick. The fixture installs a small app
 * table and empties the record; the first test runs type and URL combinations through
 * presentation, and the second walks one controller through refused picks, a good pick and a plain
 * dismissal. The table and the record are process-wide, so the fixture resets them around each
 * test.
 */
#include "platform/ui/DocumentInteractionController.h"

#include <gtest/gtest.h>

#include "platform/ui/View.h"

namespace platform::ui {
namespace {

// Writes the callbacks into one list, so a test can compare their order across kinds as well as
// their arguments.
class Recorder : public DocumentInteractionControllerDelegate {
 public:
  std::vector<std::string> events;
  void willBeginSendingToApplication(DocumentInteractionController&,
                                     const std::string& app) override {
    events.push_back("will " + app);
  }
  void didEndSendingToApplication(DocumentInteractionController&, const std::string& app) override {
    events.push_back("did " + app);
  }
  void didDismissOpenInMenu(DocumentInteractionController&) override {
    events.push_back("dismissed");
  }
};

struct DocumentInteractionControllerTest : ::testing::Test {
  void SetUp() override {
    DocumentInteractionController::clearHandoffs();
    // Both apps claim the first type and just one claims the second, which gives menus of two, one
    // and no entries.
    DocumentInteractionController::setDocumentApplications(
        {{"viz.photos.app", {"public.mpeg-4", "viz.photos.exclusive"}},
         {"viz.player.app", {"public.mpeg-4"}}});
  }
  void TearDown() override {
    DocumentInteractionController::setDocumentApplications({});
    DocumentInteractionController::clearHandoffs();
  }
  std::shared_ptr<View> view = std::make_shared<View>(Rect(0, 0, 320, 568));
  // The fixture owns the recorder because the controller keeps only a weak reference to its
  // delegate.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(DocumentInteractionControllerTest, TheMenuListsTheAppsThatClaimTheType) {
  struct Case {
    const char* url;
    const char* uti;
    std::vector<std::string> menu;
  };
  const Case cases[] = {
      {"file:///tmp/clip.mp4", "public.mpeg-4", {"viz.photos.app", "viz.player.app"}},
      {"file:///tmp/clip.mp4", "viz.photos.exclusive", {"viz.photos.app"}},
      {"file:///tmp/clip.mp4", "public.png", {}},
      {"https://example.com/clip.mp4", "public.mpeg-4", {}},  // not a local file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.uti);
    auto controller =
        DocumentInteractionController::interactionControllerWithURL(*URL::fromString(c.url));
    controller->setUTI(c.uti);
    // The expected answer comes from the list: two names mean true, an empty list means false.
    EXPECT_EQ(controller->presentOpenInMenuFromRect(Rect(), *view, true), !c.menu.empty());
    EXPECT_EQ(controller->isOpenInMenuShown(), !c.menu.empty());
    EXPECT_EQ(controller->menuApplications(), c.menu);
  }
}

TEST_F(DocumentInteractionControllerTest, APickSendsTheFileWithItsAnnotationAndClosesTheMenu) {
  auto controller = DocumentInteractionController::interactionControllerWithURL(
      *URL::fromString("file:///tmp/clip.mp4"));
  controller->setUTI("public.mpeg-4");
  controller->setAnnotation(Value::map({{"Caption", "hello"}}));
  controller->setDelegate(recorder);
  EXPECT_EQ(controller->name(), "clip.mp4");
  EXPECT_FALSE(controller->chooseApplication("viz.photos.app"));  // no menu yet
  // ASSERT stops the test on failure, since the picks below need a shown menu.
  ASSERT_TRUE(controller->presentOpenInMenuFromRect(Rect(), *view, true));
  EXPECT_FALSE(controller->chooseApplication("viz.other.app"));  // not in the menu
  EXPECT_TRUE(controller->chooseApplication("viz.player.app"));

  // The exact list also proves that the two refused picks reached no callback.
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"will viz.player.app", "did viz.player.app", "dismissed"}));
  EXPECT_FALSE(controller->isOpenInMenuShown());
  auto handed = DocumentInteractionController::handoffs();
  // The size is asserted before handed[0] is read.
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].file.absoluteString(), "file:///tmp/clip.mp4");
  EXPECT_EQ(handed[0].uti, "public.mpeg-4");
  EXPECT_EQ(handed[0].application, "viz.player.app");
  EXPECT_EQ(handed[0].annotation["Caption"].stringOr(""), "hello");

  // Leaving a menu without a pick sends nothing.
  ASSERT_TRUE(controller->presentOpenInMenuFromRect(Rect(), *view, true));
  controller->dismissMenu(true);
  EXPECT_EQ(recorder->events.back(), "dismissed");
  // Still the one record from the earlier pick.
  EXPECT_EQ(DocumentInteractionController::handoffs().size(), 1u);
}

}  // namespace
}  // namespace platform::ui
