#include "platform/ui/ActivityViewController.h"

#include <gtest/gtest.h>

namespace platform::ui {
namespace {

// Performs only with a URL among the items and finishes when the test says so.
struct LinkActivity : Activity {
  std::vector<std::string> journal;
  std::string activityType() const override { return "test.link"; }
  std::string activityTitle() const override { return "Link"; }
  bool canPerformWithActivityItems(const std::vector<ActivityItem>& items) const override {
    for (const auto& item : items) {
      if (std::holds_alternative<ActivityURL>(item)) return true;
    }
    return false;
  }
  void prepareWithActivityItems(const std::vector<ActivityItem>& items) override {
    journal.push_back("prepare " + std::to_string(items.size()));
  }
  void performActivity() override { journal.push_back("perform"); }
};

TEST(ActivityViewControllerTest, OffersAppActivitiesThatCanPerformAndWaitsForTheirOutcome) {
  auto link = std::make_shared<LinkActivity>();
  auto textOnly = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("Hi")}, std::vector<ActivityPtr>{link});
  textOnly->setExcludedActivityTypes({kActivityTypeMail});
  EXPECT_EQ(textOnly->offeredActivityTypes(),
            (std::vector<std::string>{kActivityTypeMessage, kActivityTypeCopyToPasteboard,
                                      kActivityTypeSaveToCameraRoll, kActivityTypeAddToReadingList,
                                      kActivityTypeAirDrop}));
  EXPECT_FALSE(textOnly->choose("test.link"));
  EXPECT_TRUE(link->journal.empty());

  auto sheet = std::make_shared<ActivityViewController>(
      std::vector<ActivityItem>{std::string("Hi"), ActivityURL{"https://example.test/r/1"}},
      std::vector<ActivityPtr>{link});
  EXPECT_EQ(sheet->offeredActivityTypes().front(), "test.link");
  std::vector<std::string> outcomes;
  sheet->setCompletionWithItemsHandler(
      [&](std::optional<std::string> type, bool done, OptionalError) {
        outcomes.push_back(type.value_or("none") + (done ? " done" : " not done"));
      });
  ASSERT_TRUE(sheet->choose("test.link"));
  EXPECT_EQ(link->journal, (std::vector<std::string>{"prepare 2", "perform"}));
  EXPECT_TRUE(outcomes.empty());  // no outcome before the activity knows it
  link->activityDidFinish(false);
  link->activityDidFinish(true);  // a second report of the same run is ignored
  EXPECT_EQ(outcomes, std::vector<std::string>{"test.link not done"});
}

}  // namespace
}  // namespace platform::ui
