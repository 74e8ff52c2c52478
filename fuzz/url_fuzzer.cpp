// URL text: a URL made from text keeps that text, its components recompose to text that parses
// to the same components, and resolving against a base or editing the path never fails hard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/URL.h"

namespace {

// Compares the percent-encoded forms, not the decoded ones, so a path holding "%2F" differs from
// one holding "/". Decoded, the two would look equal and a recomposition that changed the escaping
// would pass.
bool sameComponents(const platform::URLComponents& a, const platform::URLComponents& b) {
  return a.scheme() == b.scheme() && a.percentEncodedUser() == b.percentEncodedUser() &&
         a.percentEncodedPassword() == b.percentEncodedPassword() &&
         a.percentEncodedHost() == b.percentEncodedHost() && a.port() == b.port() &&
         a.percentEncodedPath() == b.percentEncodedPath() &&
         a.percentEncodedQuery() == b.percentEncodedQuery() &&
         a.percentEncodedFragment() == b.percentEncodedFragment();
}

// Calls the accessors and path edits for their effect on memory and control flow only; the results
// are dropped, so just a crash or an abort inside them is reported.
void touch(const platform::URL& url) {
  (void)url.path();
  (void)url.host();
  (void)url.user();
  (void)url.password();
  (void)url.queryItems();
  (void)url.queryValue("id");
  (void)url.lastPathComponent();
  (void)url.pathExtension();
  (void)url.URLByDeletingLastPathComponent();
  (void)url.URLByDeletingPathExtension();
  (void)url.URLByAppendingPathComponent("a b");
  (void)url.isFileURL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::URL;
  using platform::URLComponents;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto components = URLComponents::parse(text)) {
    auto again = URLComponents::parse(components->string());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(sameComponents(*components, *again));
    // A URL without query items skips this step. The edit is made on a copy, and the items must
    // survive being encoded into the query and parsed out again.
    if (auto items = components->queryItems()) {
      URLComponents edited = *components;
      edited.setQueryItems(items);
      FUZZ_CHECK(edited.queryItems() == items);
    }
  }
  if (auto url = URL::fromString(text)) {
    FUZZ_CHECK(url->absoluteString() == text);
    touch(*url);
  }
  // Built on the first input and kept for later ones. It has a path of several segments, a query
  // and a fragment, so relative text has each of them to replace or keep.
  static const URL base = *URL::fromString("https://example.com/a/b/c?q=1#f");
  if (auto resolved = URL::fromString(text, base)) {
    FUZZ_CHECK(URL::fromString(resolved->absoluteString()).has_value());
    touch(*resolved);
  }
  (void)platform::lastPathComponentOf(text);
  (void)platform::pathExtensionOf(text);
  return 0;
}
