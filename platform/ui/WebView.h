#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class WebView;

// The page engine behind a web view. None is built in: the app (or a test) installs one that
// answers loads and scripts. Called on the main thread.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Loads a page; the completion hears the failure, or nullopt when it loaded, on the main
  // queue (before load returns or later).
  virtual void load(const std::string& url, Completion<OptionalError> completion) = 0;
  virtual void loadHTML(const std::string& /*html*/, const std::string& /*baseURL*/,
                        Completion<OptionalError> completion) {
    completion(std::nullopt);
  }
  // Stops the load in progress (its completion may still be called).
  virtual void stopLoading() {}
  // Runs a script in the page and answers its result as text ("" when none).
  virtual std::string evaluateScript(const std::string& /*script*/) { return ""; }
  // The text of the page on show, as the web view draws it when the host has no picture ("" draws
  // nothing).
  virtual std::string pageText() const { return ""; }
  // Draws the picture of the page on show into `rect`; false when the host has none.
  virtual bool drawPage(graphics::Context& /*ctx*/, const Rect& /*rect*/) { return false; }
  // A finger lifted at a point of the page (the view's coordinates).
  virtual void tap(Point /*point*/) {}

  // The view the host shows its page in, set when the view first hands it work. A host whose
  // page starts navigations itself tells the view through it.
  void attach(std::weak_ptr<WebView> view) { view_ = std::move(view); }
  std::shared_ptr<WebView> attachedView() const { return view_.lock(); }

 private:
  std::weak_ptr<WebView> view_;
};

class WebViewDelegate {
 public:
  enum class NavigationType {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other
  };
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoadWithRequest(WebView&, const std::string& url, NavigationType) {
    return true;
  }
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void didFailLoadWithError(WebView&, const Error&) {}
};

// A web page's frame: navigation with history, delegate questions and callbacks, and scripts,
// answered by a WebViewHost. The view answers "navigator.userAgent" itself, whatever the host,
// with the browser user agent of the configured phone (DeviceFacts). Loads start on a later pass
// of the main run loop, as on the platform, and finish when the host answers; without a host they
// fail with an unsupported-URL error, and markup longer than Limits::current().pages.markupBytes
// fails without reaching the host (scripts asked of its page answer "" without reaching it either).
// The view draws the host's picture of the page, else as much of the host's page text as its frame
// can show, on a white page (white alone while a page loads). Taps reach the host at their point.
class WebView : public View {
 public:
  using NavigationType = WebViewDelegate::NavigationType;
  using HostFactory = std::function<std::shared_ptr<WebViewHost>()>;

  WebView();
  explicit WebView(const Rect& frame);

  // The host new web views get (none by default).
  static void setDefaultHostFactory(HostFactory factory);
  // The seconds the pages' engine has spent so far starting what it runs on (itself, its pages'
  // processes): the machine's cost, not any page's. 0 unless whoever installs the default host
  // tells how it counts them.
  static double engineStartSeconds();
  static void setEngineStartSeconds(std::function<double()> counter);
  void setHost(std::shared_ptr<WebViewHost> host) { host_ = std::move(host); }
  const std::shared_ptr<WebViewHost>& host() const { return host_; }
  void setDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }

  void loadRequest(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  // A navigation the page starts (a link, a form, a script): asks the delegate, then loads.
  // Answers whether the load started.
  bool navigate(const std::string& url, NavigationType type);
  // For a host whose page navigates itself: asks the delegate whether the page may go to `url`.
  bool pageShouldNavigate(const std::string& url, NavigationType type);
  // For a host whose page navigates itself: the page began loading `url` (after the delegate
  // agreed); it becomes the page on show and the completion ends its load.
  Completion<OptionalError> pageDidStartLoad(const std::string& url);
  // For a host whose page went after it had loaded (the engine ended it): the delegate hears it
  // as a failed load, and the view draws no page.
  void pageDidFail(const Error& error);
  void reload();
  void stopLoading();
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < static_cast<int>(history_.size()); }
  void goBack();
  void goForward();
  bool isLoading() const { return loading_; }
  std::optional<std::string> currentURL() const;

  std::string stringByEvaluatingJavaScript(const std::string& script);
  // E.g. "ZorvikWebView/1.0 (iPhone; iPhone OS 9_3_5; en-US) Mobile".
  static std::string browserUserAgent();
  // The result reaches the completion on the main run loop.
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const std::string&, OptionalError)> completion);

  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool s) { scalesPageToFit_ = s; }
  const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }

  // Stored for the page engine; nothing headless reads them.
  unsigned dataDetectorTypes() const { return dataDetectorTypes_; }
  void setDataDetectorTypes(unsigned types) { dataDetectorTypes_ = types; }
  bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
  void setAllowsInlineMediaPlayback(bool allows) { allowsInlineMediaPlayback_ = allows; }
  bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
  void setMediaPlaybackRequiresUserAction(bool required) {
    mediaPlaybackRequiresUserAction_ = required;
  }

  void layoutSubviews() override { scrollView_->setFrame(bounds()); }
  void drawRect(graphics::Context& ctx, const Rect& rect) override;
  // The page takes the touches inside the view, not its scroll view.
  ViewPtr hitTest(Point point) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  // Records the page (when asked), marks the view loading and tells the delegate; answers the
  // load's generation.
  int beginLoad(const std::string& url, bool record);
  void start(const std::string& url, std::optional<std::string> html, bool record);
  void finish(int generation, OptionalError error);

  std::shared_ptr<WebViewHost> host_;
  std::weak_ptr<WebViewDelegate> delegate_;
  std::shared_ptr<ScrollView> scrollView_;
  std::vector<std::string> history_;
  int index_ = -1;
  bool loading_ = false;
  // The last load's markup was over the limit: no page, no scripts.
  bool refused_ = false;
  int generation_ = 0;
  bool scalesPageToFit_ = false;
  unsigned dataDetectorTypes_ = 0;
  bool allowsInlineMediaPlayback_ = false;
  bool mediaPlaybackRequiresUserAction_ = true;
};

}  // namespace platform::ui
