/*
 * Runs the GIF service against the fixture's server, whose replies each test registers before the
 * call that needs them. The helpers wait for the service's handlers and hand back what they got,
 * so a test reads from top to bottom. Besides the answers, the tests look at the files left in the
 * GIF temp folder and at the number and paths of the requests made, which shows when the service
 * must not touch the network.
 */
#include "app/services/ZVGiffEntityService.h"

#include <gtest/gtest.h>

#include "app/model/ZVParser.h"
#include "app/services/ServicesTestFixture.h"
#include "app/services/ZVFileManagerService.h"
#include "testing/Fixtures.h"

namespace {

using platform::OptionalError;
using zvtest::Reply;

class GiffServiceTest : public zvservicestest::ServicesTest {
 protected:
  const std::shared_ptr<ZVGiffEntityService>& service() { return layer_->giffEntityService(); }
  // Builds a list entry from an id and a video link alone. For "abc" the link ends in
  // /media/abc.mp4, so a test that loads the video has to register that path too.
  std::string gifJSON(const std::string& id) {
    return R"({"id":")" + id + R"(","images":{"original":{"mp4":")" +
           server_.url("/media/" + id + ".mp4") + R"("}}})";
  }
  // What the trending request answers: the list or the error.
  std::pair<std::optional<ZVGiffEntityService::Giffs>, OptionalError> listTrending() {
    std::pair<std::optional<ZVGiffEntityService::Giffs>, OptionalError> answer;
    bool done = false;
    // The handler writes to this function's locals by reference, so the function must not return
    // before the wait has seen done set.
    service()->obtainTrendingGiffsWithRequestHandler(
        [&](const std::optional<ZVGiffEntityService::Giffs>& l, const OptionalError& e) {
          answer = {l, e};
          done = true;
        });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return answer;
  }
  // An error marks the test as failed but still gives an empty list, so callers check the size
  // before they index into it.
  ZVGiffEntityService::Giffs trending() {
    auto [list, error] = listTrending();
    EXPECT_FALSE(error);
    return list.value_or(ZVGiffEntityService::Giffs());
  }
  struct Loaded {
    bool done = false;
    std::optional<platform::URL> url;
    OptionalError error;
  };
  Loaded load(const ZVGiffPtr& giff) {
    Loaded loaded;
    // The handler may run inside the call, when the video is already there, or later after a
    // download; waiting on done covers both.
    service()->loadVideoForGiff(giff, [&](const auto& url, const OptionalError& e) {
      loaded = {true, url, e};
    });
    EXPECT_TRUE(waitFor([&] { return loaded.done; }));
    return loaded;
  }
};

TEST_F(GiffServiceTest, AGiffVideoIsDownloadedOnceIntoTheGiffFolder) {
  server_.on("GET", "/v1/gifs/trending",
             Reply::json(R"({"data":[)" + gifJSON("abc") + "," + gifJSON("def") + "]}"));
  const std::string clip = zvservicestest::clipBytes();
  server_.on("GET", "/media/abc.mp4", Reply::text(clip));
  server_.on("GET", "/media/def.mp4", Reply::text("<html>not found</html>"));
  auto giffs = trending();
  ASSERT_EQ(giffs.size(), 2u);
  EXPECT_EQ(giffs[0]->item_id(), "abc");

  Loaded first = load(giffs[0]);
  ASSERT_FALSE(first.error);
  ASSERT_TRUE(first.url);
  EXPECT_EQ(first.url->path(), *layer_->fileManagerService()->pathToGiffTempFolder() + "/abc.mp4");
  EXPECT_EQ(zvtest::readFile(first.url->path()), clip);
  // Counted after the first download, so an unchanged count below proves that the second load was
  // answered from the folder.
  std::size_t requests = server_.requestCount();
  Loaded again = load(giffs[0]);
  EXPECT_EQ(again.url, first.url);
  EXPECT_EQ(server_.requestCount(), requests);

  // A page in place of the video is never kept as the GIF's video.
  Loaded page = load(giffs[1]);
  ASSERT_TRUE(page.error);
  // The missing file matters as much as the error: a def.mp4 left in the folder would pass for a
  // finished download on the next load.
  EXPECT_EQ(page.error->code, platform::kURLErrorCannotDecodeContentData);
  EXPECT_FALSE(page.url);
  EXPECT_FALSE(
      std::filesystem::exists(*layer_->fileManagerService()->pathToGiffTempFolder() + "/def.mp4"));

  // Existence goes by the file at the tone's path alone; the four bytes written here are no real
  // video.
  EXPECT_FALSE(service()->videoToneExistForGiff(giffs[0]));
  zvtest::writeFile(service()->getPathForVideoToneByGiff(giffs[0])->path(), "tone");
  EXPECT_TRUE(service()->videoToneExistForGiff(giffs[0]));
}

TEST_F(GiffServiceTest, AListOverTheItemLimitFailsSayingSo) {
  std::string items;
  // The loop includes i == items, so it makes one entry more than the limit: a limit of 3 would
  // give four empty objects.
  for (std::size_t i = 0; i <= ZVParser::listLimits().items; ++i) items += i ? ",{}" : "{}";
  server_.on("GET", "/v1/gifs/trending", Reply::json(R"({"data":[)" + items + "]}"));
  auto [list, error] = listTrending();
  EXPECT_FALSE(list);
  ASSERT_TRUE(error);
  EXPECT_NE(error->localizedDescription().find(std::to_string(ZVParser::listLimits().items + 1) +
                                               " GIFs was refused: it is over the limit of " +
                                               std::to_string(ZVParser::listLimits().items)),
            std::string::npos)
      << error->localizedDescription();
}

// A GIF whose video link is past the text limit is never taken cut: the list fails, naming the
// field and the limit, and nothing is asked of the link.
TEST_F(GiffServiceTest, AGiffWithALinkPastTheTextLimitFailsTheList) {
  // The 5000 letters alone pass the 4096 byte limit, whatever the length of the server's address.
  const std::string link = server_.url("/media/" + std::string(5000, 'v') + ".mp4");
  server_.on(
      "GET", "/v1/gifs/trending",
      Reply::json(R"({"data":[{"id":"a","images":{"original":{"mp4":")" + link + R"("}}}]})"));
  auto [list, error] = listTrending();
  EXPECT_FALSE(list);
  ASSERT_TRUE(error);
  // The message reports the full length of the link, not the length at which reading stopped.
  EXPECT_NE(error->localizedDescription().find("\"images.original.mp4\" is " +
                                               std::to_string(link.size()) +
                                               " bytes, over the limit of 4096 bytes"),
            std::string::npos)
      << error->localizedDescription();
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.path.rfind("/media/", 0), std::string::npos);
}

TEST_F(GiffServiceTest, AGiffWhoseIdCannotBeAFileNameIsRefused) {
  auto giff = std::make_shared<ZVGiff>();
  // Joined to the folder's path, this id would lead out of the folder. The link below is well
  // formed, so only the id can be the cause of the refusal.
  giff->setItem_id("../../Documents/x");
  giff->setVideoPath(server_.url("/media/x.mp4"));
  Loaded loaded = load(giff);
  EXPECT_TRUE(loaded.error);
  EXPECT_FALSE(loaded.url);
  // No request at all shows that the id is checked before the download starts.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_FALSE(service()->getPathForVideoToneByGiff(giff));
}

}  // namespace
