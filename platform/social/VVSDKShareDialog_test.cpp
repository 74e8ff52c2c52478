/*
 * Sends one refused dialog and two shown ones through a single delegate, then compares the
 * recorded outcomes in order.
 */
#include "platform/social/VVSDKShareDialog.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Turns each callback into a string, so that one vector shows both how often and in what order
// they came.
struct Delegate : VVSDKSharingDelegate {
  std::vector<std::string> outcomes;
  void sharerDidCompleteWithResults(VVSDKShareDialog&, const ValueMap& results) override {
    outcomes.push_back(results.contains("postId") ? "posted" : "posted without id");
  }
  void sharerDidFailWithError(VVSDKShareDialog&, const Error& e) override {
    outcomes.push_back("failed " + std::to_string(e.code));
  }
  void sharerDidCancel(VVSDKShareDialog&) override { outcomes.push_back("cancelled"); }
};

VVSDKShareLinkContent link(const char* url) {
  VVSDKShareLinkContent content;
  content.setContentURL(URL::fromString(url));
  content.setContentDescription("Listen");
  return content;
}

TEST(VVSDKShareDialogTest, EachDialogEndsOnceWithTheUsersChoiceOrAFailure) {
  // This local keeps the delegate alive for the whole test, since the dialogs hold only weak
  // pointers to it.
  auto delegate = std::make_shared<Delegate>();
  // A file link is no web link, so "failed 2" is recorded during this call, ahead of the other
  // outcomes.
  auto invalid =
      VVSDKShareDialog::showFromViewController(nullptr, link("file:///tmp/a.mp4"), delegate);
  EXPECT_FALSE(invalid->isShown());
  EXPECT_FALSE(invalid->post());

  auto posted =
      VVSDKShareDialog::showFromViewController(nullptr, link("https://s.example/1"), delegate);
  auto cancelled =
      VVSDKShareDialog::showFromViewController(nullptr, link("https://s.example/2"), delegate);
  EXPECT_EQ(VVSDKShareDialog::visibleDialogs().size(), 2u);
  EXPECT_TRUE(posted->post());
  EXPECT_TRUE(cancelled->cancel());
  // A repeated ending must also stay silent: a callback here would add a fourth entry to the
  // outcomes compared below.
  EXPECT_FALSE(cancelled->post());
  EXPECT_TRUE(VVSDKShareDialog::visibleDialogs().empty());
  EXPECT_EQ(
      delegate->outcomes,
      (std::vector<std::string>{"failed " + std::to_string(VVSDKShareDialog::kInvalidContentError),
                                "posted", "cancelled"}));
}

}  // namespace
}  // namespace platform
