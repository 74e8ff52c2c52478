#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/WebView.h"

namespace platform::net {
class URLSession;
}

namespace platform::ui {

// A page engine without a script engine. HTML handed over as a string is the page as it stands;
// http and https pages are fetched through the URL session, their bodies up to
// Limits::current().pages.staticBodyBytes as the host is made (a longer one fails the load); every
// other scheme fails as the URL session refuses it. The page's text (its markup without tags,
// scripts and styles) is what the web view draws. Scripts are recorded in order and answer "",
// never run: nothing a page's own script would do happens. Main thread, but scripts() may be read
// from any thread.
class StaticPageHost : public WebViewHost {
 public:
  StaticPageHost();
  ~StaticPageHost() override;

  // Makes every new web view get a page host of its own.
  static void installAsDefault();

  void load(const std::string& url, Completion<OptionalError> completion) override;
  void loadHTML(const std::string& html, const std::string& baseURL,
                Completion<OptionalError> completion) override;
  std::string evaluateScript(const std::string& script) override;
  std::string pageText() const override;

  // The markup of the page on show.
  std::string html() const;
  // Every script asked to run, in order.
  std::vector<std::string> scripts() const;

  // The readable text of markup: tags, comments, scripts and styles removed, character
  // references decoded as browsers show them, runs of white space folded into one blank.
  static std::string textOfHTML(const std::string& html);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<net::URLSession> session_;
};

}  // namespace platform::ui
