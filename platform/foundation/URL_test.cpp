#include "platform/foundation/URL.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(URLTest, ParsesComponents) {
  auto url = URL::fromString(
      "https://me:s%40cret@api.example.org:8443/api/v3/a%20b/?offset=0&q=x%26y#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "me");
  EXPECT_EQ(url->password(), "s@cret");
  EXPECT_EQ(url->host(), "api.example.org");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/api/v3/a b");
  EXPECT_EQ(url->query(), "offset=0&q=x%26y");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->queryValue("q"), "x&y");
  EXPECT_EQ(url->lastPathComponent(), "a b");
  EXPECT_EQ(url->absoluteString(),
            "https://me:s%40cret@api.example.org:8443/api/v3/a%20b/?offset=0&q=x%26y#top");

  auto v6 = URL::fromString("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->port(), 8080);
}

TEST(URLTest, RejectsTextThatIsNotAURL) {
  for (const char* text : {"", "http://a b/", "http://x/%zz", "http://x:99999/", "http://x:8a/",
                           "http://x/\xC3\xA9", "http://x/a#b#c", "http://x/<y>", "http://[::1/"})
    EXPECT_FALSE(URL::fromString(text)) << text;
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  auto base = URL::fromString("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    const char* ref;
    const char* expected;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g.", "http://a/b/c/g."},
      // A path without an authority that collapses to "//" stays a path.
      {"s:.///x", "s:/.//x"},
      {"s:/..//x/y", "s:/.//x/y"},
  };
  for (const auto& c : cases) {
    auto url = URL::fromString(c.ref, *base);
    ASSERT_TRUE(url) << c.ref;
    EXPECT_EQ(url->absoluteString(), c.expected) << c.ref;
    auto reread = URL::fromString(url->absoluteString());
    ASSERT_TRUE(reread) << c.ref;
    EXPECT_EQ(reread->host(), url->host()) << c.ref;
    EXPECT_EQ(reread->path(), url->path()) << c.ref;
  }
  auto hostOnly = URL::fromString("https://api.example.org");
  EXPECT_EQ(URL::fromString("oauth/token", *hostOnly)->absoluteString(),
            "https://api.example.org/oauth/token");
}

TEST(URLTest, FileURLsAndPathComponents) {
  auto file = URL::fileURLWithPath("/tmp/My Tones/Artist - Title.m4r");
  EXPECT_EQ(file.absoluteString(), "file:///tmp/My%20Tones/Artist%20-%20Title.m4r");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.path(), "/tmp/My Tones/Artist - Title.m4r");
  EXPECT_EQ(file.lastPathComponent(), "Artist - Title.m4r");
  EXPECT_EQ(file.pathExtension(), "m4r");
  EXPECT_EQ(file.URLByDeletingPathExtension().path(), "/tmp/My Tones/Artist - Title");
  EXPECT_EQ(file.URLByDeletingLastPathComponent().absoluteString(), "file:///tmp/My%20Tones/");

  auto dir = URL::fileURLWithPath("/tmp/Caches", true);
  EXPECT_EQ(dir.absoluteString(), "file:///tmp/Caches/");
  EXPECT_EQ(dir.path(), "/tmp/Caches");
  EXPECT_EQ(dir.URLByAppendingPathComponent("Artworks").URLByAppendingPathExtension("png").path(),
            "/tmp/Caches/Artworks.png");

  auto web = URL::fromString("https://h.example/api?x=1");
  EXPECT_FALSE(web->isFileURL());
  EXPECT_EQ(web->URLByAppendingPathComponent("a b").absoluteString(),
            "https://h.example/api/a%20b?x=1");
  EXPECT_EQ(URL::fromString("https://h.example")->URLByAppendingPathComponent("x").absoluteString(),
            "https://h.example/x");

  struct Case {
    const char* path;
    const char* last;
    const char* extension;
  } cases[] = {{"/tmp/scratch.tiff", "scratch.tiff", "tiff"},
               {"/tmp/lock/", "lock", ""},
               {"/", "/", ""},
               {".hidden", ".hidden", ""},
               {"a.tar.gz", "a.tar.gz", "gz"},
               {"", "", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathComponentOf(c.path), c.last) << c.path;
    EXPECT_EQ(pathExtensionOf(c.path), c.extension) << c.path;
  }
}

TEST(URLTest, QueryItemsRoundTripThroughComponents) {
  URLComponents parts;
  parts.setScheme("https");
  parts.setHost("api.example.org");
  parts.setPath("/v1/gifs/search");
  parts.setQueryItems(std::vector<URLQueryItem>{
      {"q", "cats & dogs"}, {"limit", "25"}, {"flag", std::nullopt}, {"sum", "1+1=2"}});
  EXPECT_EQ(
      parts.string(),
      "https://api.example.org/v1/gifs/search?q=cats%20%26%20dogs&limit=25&flag&sum=1%2B1%3D2");
  auto url = parts.url();
  ASSERT_TRUE(url);
  auto items = url->queryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0], (URLQueryItem{"q", "cats & dogs"}));
  EXPECT_EQ((*items)[2], (URLQueryItem{"flag", std::nullopt}));
  EXPECT_EQ((*items)[3].value, "1+1=2");

  auto plus = URL::fromString("http://x/?a=1+2");
  EXPECT_EQ(plus->queryValue("a"), "1+2");  // "+" is not a space in a URL query
  EXPECT_FALSE(URL::fromString("http://x/")->queryItems());
}

}  // namespace
}  // namespace platform
