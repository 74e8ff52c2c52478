/*
 * Drives the wallpaper and category services against a scripted server and checks both the answers
 * and the lists they publish. Each test sets the reply for a path, starts a fetch and waits on the
 * run loop until the result shows, since the work ends in callbacks. The wallpaper tests share
 * category 4 and go through fetch(), which turns one page request into a plain result.
 * Re-registering a path with server_.on() is how a test changes what the next request gets.
 */
#include "app/services/ZVWallpapersEntityService.h"

#include <gtest/gtest.h>

#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVWallpapersCategoryEntityService.h"

namespace {

using platform::OptionalError;
using zvtest::Reply;

// Builds a reply with ids first to first + count - 1, all in category 4: (22, 21) yields ids 22 to
// 42. Every item carries the hd, fhd and qhd formats with the same link.
std::string wallpapersReply(int first, int count) {
  std::vector<std::string> items;
  for (int id = first; id < first + count; ++id) {
    std::string url = "https://img.example/" + std::to_string(id);
    items.push_back("{\"id\":" + std::to_string(id) +
                    R"(,"category_id":4,"preview":"p","images":[{"format":"hd","url":")" + url +
                    R"("},{"format":"fhd","url":")" + url + R"("},{"format":"qhd","url":")" + url +
                    "\"}]}");
  }
  return zvservicestest::itemsReply(items);
}

class WallpapersServiceTest : public zvservicestest::ServicesTest {
 protected:
  const std::shared_ptr<ZVWallpapersEntityService>& service() {
    return layer_->wallpapersEntityService();
  }
  struct Page {
    bool answered = false;
    bool next = false;
    OptionalError error;
    std::size_t listedAtAnswer = 0;  // the service's list when the handler ran
  };
  // Runs one page request to its end. The handler writes into a local by reference, so the wait
  // must see the answer before this returns; the drain then lets work already queued on the main
  // loop finish.
  Page fetch(std::int32_t page) {
    Page result;
    service()->fetchWallpapersForCategoryID(4, page, [&](bool next, const OptionalError& e) {
      // The list size is taken inside the handler, which lets a test prove that the list was
      // re-read before the answer came.
      result = {true, next, e, service()->wallpapersArray().size()};
    });
    EXPECT_TRUE(waitFor([&] { return result.answered; }));
    platform::RunLoop::main().drain();
    return result;
  }
  // Waits for the re-read list to hold n wallpapers.
  bool listed(std::size_t n) {
    return waitFor([&] { return service()->wallpapersArray().size() == n; });
  }
};

// Walks three pages in a row over one store, so the listed counts add up: 21, then 21 + 21 = 42,
// then 42 + 3 = 45.
TEST_F(WallpapersServiceTest, PagesAskForOneMoreThanTheyKeep) {
  struct Case {
    std::int32_t page;
    int replied;
    bool next;
    std::string offset;
    std::size_t listed;
  };
  const Case cases[] = {
      {0, 22, true, "0", 21},  // the 22nd only says that another page exists
      {1, 21, false, "21", 42},
      {2, 3, false, "42", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // First ids are 1, 22 and 43. Page 0 delivers ids 1 to 22 but keeps 21, and id 22 comes back
    // as the first of page 1, so no id is stored twice or lost.
    server_.on("GET", "/api/v3/categories/4/covers",
               Reply::json(wallpapersReply(1 + c.page * 21, c.replied)));
    Page page = fetch(c.page);
    EXPECT_FALSE(page.error);
    EXPECT_EQ(page.next, c.next);
    auto request = server_.lastRequest();
    EXPECT_EQ(request.param("offset"), c.offset);
    EXPECT_EQ(request.param("limit"), "22");
    EXPECT_EQ(request.param("orientation"), "portrait");
    EXPECT_EQ(page.listedAtAnswer, c.listed);
  }
}

TEST_F(WallpapersServiceTest, AFailedFirstPageKeepsTheStoredCopyAndCanBeRetried) {
  server_.on("GET", "/api/v3/categories/4/covers", Reply::json(wallpapersReply(1, 5)));
  ASSERT_FALSE(fetch(0).error);
  ASSERT_TRUE(listed(5));

  struct Case {
    const char* name;
    Reply reply;
  };
  // One case for each way to fail: an HTTP error, a reply that says it did not succeed, and a
  // successful reply without a list.
  const Case failures[] = {
      {"server error", Reply::json("{}", 500)},
      {"refused", Reply::json(R"({"success":false,"code":500})")},
      {"no list", Reply::json(R"({"success":true,"code":200})")},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/api/v3/categories/4/covers", c.reply);
    Page page = fetch(0);
    EXPECT_TRUE(page.error);
    // Reading the store again shows that the five rows are still there, not just the list in
    // memory.
    service()->fetchWallpapersFromDataBaseForCategoryID(4);
    settle();
    EXPECT_EQ(service()->wallpapersArray().size(), 5u);
  }
  // Ids 100 and 101 share nothing with the stored 1 to 5, so a list of exactly two proves that the
  // old rows were dropped.
  server_.on("GET", "/api/v3/categories/4/covers", Reply::json(wallpapersReply(100, 2)));
  ASSERT_FALSE(fetch(0).error);
  EXPECT_TRUE(listed(2));
}

TEST_F(WallpapersServiceTest, ADislikedWallpaperStaysHiddenAcrossFirstPages) {
  server_.on("GET", "/api/v3/categories/4/covers", Reply::json(wallpapersReply(1, 3)));
  ASSERT_FALSE(fetch(0).error);
  ASSERT_TRUE(listed(3));
  // The same three wallpapers are served again below; id 2 must stay out although the server still
  // sends it.
  service()->dislikeWallpaperByID(2);
  ASSERT_TRUE(listed(2));
  ASSERT_FALSE(fetch(0).error);
  settle();
  std::vector<std::int64_t> ids;
  for (const auto& w : service()->wallpapersArray()) ids.push_back(w->itemID().value_or(0));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
}

// Also covers lookup by id, which reads the categories left by the failed second fetch.
TEST_F(WallpapersServiceTest, CategoriesAreReplacedOnlyByASuccessfulList) {
  auto categories = layer_->wallpapersCategoryEntityService();
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& c : categories->wallpaperCategories()) out.push_back(c->name().value_or(""));
    return out;
  };
  server_.on("GET", "/api/v3/categories",
             Reply::json(zvservicestest::itemsReply(
                 {R"({"id":1,"name":"Cats"})", R"({"id":2,"name":"Cars"})"})));
  categories->fetchWallpaperCategories();
  ASSERT_TRUE(waitFor([&] { return names().size() == 2; }));

  server_.on("GET", "/api/v3/categories", Reply::json(R"({"success":false,"code":503})"));
  // Resets the count so that the wait below sees the second fetch and not the first.
  server_.clearRequests();
  categories->fetchWallpaperCategories();
  ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 1; }));
  settle();
  EXPECT_EQ(names(), (std::vector<std::string>{"Cats", "Cars"}));

  std::vector<std::pair<std::string, bool>> found;
  auto record = [&](const std::shared_ptr<ZVWallpapersCategory>& c, const OptionalError& e) {
    found.emplace_back(c ? c->name().value_or("") : "", e.has_value());
  };
  // A known id gives the category, an unknown one gives null without an error, and a missing id
  // gives an error. The check follows with no wait, so the answers must come before obtainByID
  // returns.
  categories->obtainByID(2, record);
  categories->obtainByID(9, record);
  categories->obtainByID(std::nullopt, record);
  EXPECT_EQ(found,
            (std::vector<std::pair<std::string, bool>>{{"Cars", false}, {"", false}, {"", true}}));
}

}  // namespace
