#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class WebView;

// The page engine behind a web view. None is built in: the app (or a test) installs one that
// answers loads and scripts.
class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Loads a page; answers the failure, or nullopt when it loaded.
  virtual OptionalError load(const std::string& url) = 0;
  virtual OptionalError loadHTML(const std::string& html, const std::string& baseURL) {
    return std::nullopt;
  }
  // Runs a script in the page and answers its result as text ("" when none).
  virtual std::string evaluateScript(const std::string& script) { return ""; }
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
// with the browser user agent of the configured phone (DeviceFacts). Loads finish on a later pass of the main run loop, as on the
// platform; without a host they fail with an unsupported-URL error.
class WebView : public View {
 public:
  using NavigationType = WebViewDelegate::NavigationType;
  using HostFactory = std::function<std::shared_ptr<WebViewHost>()>;

  WebView();
  explicit WebView(const Rect& frame);

  // The host new web views get (none by default).
  static void setDefaultHostFactory(HostFactory factory);
  void setHost(std::shared_ptr<WebViewHost> host) { host_ = std::move(host); }
  const std::shared_ptr<WebViewHost>& host() const { return host_; }
  void setDelegate(std::weak_ptr<WebViewDelegate> d) { delegate_ = std::move(d); }

  void loadRequest(const std::string& url);
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  // A navigation the page starts (a link, a form, a script): asks the delegate, then loads.
  // Answers whether the load started.
  bool navigate(const std::string& url, NavigationType type);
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

  void layoutSubviews() override { scrollView_->setFrame(bounds()); }

 private:
  void start(const std::string& url, std::optional<std::string> html, bool record);

  std::shared_ptr<WebViewHost> host_;
  std::weak_ptr<WebViewDelegate> delegate_;
  std::shared_ptr<ScrollView> scrollView_;
  std::vector<std::string> history_;
  int index_ = -1;
  bool loading_ = false;
  int generation_ = 0;
  bool scalesPageToFit_ = false;
};

}  // namespace platform::ui
