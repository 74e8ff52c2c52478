/*
 * Loads a page as markup, keeps it for the web view and reduces it to readable text. A load ends
 * in a fetch handler or in loadHTML; both write to a shared State under its mutex, and the
 * completion is then queued on the main queue. Text is not cached: pageText() copies the markup
 * and scans it again on each call.
 */
#include "platform/ui/StaticPageHost.h"

#include <cctype>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/HTMLCharacterReference.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/UTF8.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

namespace platform::ui {

// Held by shared pointer apart from the host, so that a fetch handler can refer to it weakly and
// find out whether the host is gone.
struct StaticPageHost::State {
  mutable std::mutex mutex;
  std::string html;
  std::vector<std::string> scripts;
  // Counts loads, so an older fetch that ends late does not replace a newer page.
  int generation = 0;
};

StaticPageHost::StaticPageHost() : state_(std::make_shared<State>()) {
  net::URLSessionConfiguration configuration;
  configuration.maximumResponseBodyLength = Limits::current().pages.staticBodyBytes;
  session_ = net::URLSession::sessionWithConfiguration(std::move(configuration));
}

// A fetch that ends after the host is gone finds its weak state expired: it stores nothing but
// still reports to its completion.
StaticPageHost::~StaticPageHost() { session_->finishTasksAndInvalidate(); }

void StaticPageHost::installAsDefault() {
  WebView::setDefaultHostFactory([] { return std::make_shared<StaticPageHost>(); });
}

void StaticPageHost::load(const std::string& url, Completion<OptionalError> completion) {
  auto request = net::URLRequest::webRequestFromString(url);
  if (!request) {
    OptionalError error = request.error();
    // Queued even though the failure is already known, so the caller never hears back inside its
    // own call. The page and the generation stay as they were.
    DispatchQueue::main()->async([done = std::move(completion).share(), error] { done(error); });
    return;
  }
  int generation;
  {
    std::lock_guard lock(state_->mutex);
    generation = ++state_->generation;
  }
  std::weak_ptr<State> weak = state_;
  auto task = session_->dataTaskWithRequest(
      *request, [weak, generation, done = std::move(completion).share()](
                    std::optional<Data> data, net::ResponsePtr, OptionalError error) {
        if (auto state = weak.lock(); state && !error) {
          std::lock_guard lock(state->mutex);
          // With loads 1 and 2 started, a late answer to 1 finds generation 2 and its body is
          // dropped, though its completion still runs. A failed fetch leaves the old page in
          // place, while a success without data shows an empty one.
          if (state->generation == generation) state->html = data ? data->toString() : "";
        }
        DispatchQueue::main()->async([done, error] { done(error); });
      });
  task->resume();
}

void StaticPageHost::loadHTML(const std::string& html, const std::string& /*baseURL*/,
                              Completion<OptionalError> completion) {
  {
    std::lock_guard lock(state_->mutex);
    // Counts as a load too, so a fetch still under way can't replace this markup.
    ++state_->generation;
    state_->html = html;
  }
  DispatchQueue::main()->async([done = std::move(completion).share()] { done(std::nullopt); });
}

std::string StaticPageHost::evaluateScript(const std::string& script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.push_back(script);
  return "";
}

std::string StaticPageHost::pageText() const { return textOfHTML(html()); }

std::string StaticPageHost::html() const {
  std::lock_guard lock(state_->mutex);
  return state_->html;
}

std::vector<std::string> StaticPageHost::scripts() const {
  std::lock_guard lock(state_->mutex);
  return state_->scripts;
}

namespace {

// The word must be given in lower case, and at must not lie past the end, or the unsigned
// subtraction wraps round.
bool startsWithNoCase(const std::string& text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// The position after the element's closing tag ("</script>"), or the end.
std::size_t skipElement(const std::string& html, std::size_t at, std::string_view closing) {
  // The closing word comes without its ">", so "</script >" ends the element as well. A "<" inside
  // the script, as in 'x<b>', is passed over.
  for (std::size_t i = at; i < html.size(); ++i) {
    if (html[i] == '<' && startsWithNoCase(html, i, closing)) {
      std::size_t end = html.find('>', i);
      return end == std::string::npos ? html.size() : end + 1;
    }
  }
  return html.size();
}

}  // namespace

std::string StaticPageHost::textOfHTML(const std::string& html) {
  std::string text;
  bool blank = false;
  // White space is only noted here and written before the next visible character. Leading blanks
  // are therefore dropped, trailing ones never written and runs folded: "  a \n b " becomes "a b".
  auto put = [&](std::string_view piece) {
    for (char c : piece) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        blank = !text.empty();
        continue;
      }
      if (blank) text += ' ';
      blank = false;
      text += c;
    }
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.compare(i, 4, "<!--") == 0) {
        // A comment sets no blank, so "a<!-- x -->b" reads "ab", while a tag between the two
        // letters gives "a b".
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string::npos ? html.size() : end + 3;
      } else if (startsWithNoCase(html, i, "<script")) {
        i = skipElement(html, i + 1, "</script");
      } else if (startsWithNoCase(html, i, "<style")) {
        i = skipElement(html, i + 1, "</style");
      } else {
        std::size_t end = html.find('>', i);
        i = end == std::string::npos ? html.size() : end + 1;
        blank = !text.empty();  // a tag separates words
      }
      continue;
    }
    if (c == '&') {
      if (auto reference = readHTMLCharacterReference(std::string_view(html).substr(i))) {
        // A no-break space is drawn as any blank.
        const char32_t character = htmlDisplayedCharacter(*reference);
        std::string piece;
        appendUTF8(piece, character == 0xA0 ? U' ' : character);
        put(piece);
        // Moves past the whole reference in the source, so decoded text is not read again as
        // markup: "&amp;lt;" shows "&lt;", and "&lt;b&gt;" shows "<b>" rather than becoming a tag.
        i += reference->length;
        continue;
      }
    }
    // An "&" that begins no reference ends up here too and is shown as it stands.
    put(std::string_view(&html[i], 1));
    ++i;
  }
  return text;
}

}  // namespace platform::ui
