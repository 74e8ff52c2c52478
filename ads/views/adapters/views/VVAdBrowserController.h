#pragma once

#include <memory>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"

class VVAdBrowserController;

// Hears that the browser went away (after its dismissal completed).
class VVAdBrowserControllerDelegate {
 public:
  virtual ~VVAdBrowserControllerDelegate() = default;
  virtual void viewControllerDismissed(VVAdBrowserController& browser) = 0;
};

// The modal in-app browser an ad's link opens: a web view above a 44-point toolbar of back,
// forward, reload (a spinner while loading) and Done. It stays on web pages: a link of any other
// scheme goes to the application, and when that opens it the browser closes. It hides the status
// bar while shown and restores it. Main thread, except clearContent.
class VVAdBrowserController : public platform::ui::ViewController,
                              public platform::ui::WebViewDelegate {
 public:
  static constexpr double kToolbarHeight = 44;
  // Where the reload item or the spinner stands in the toolbar.
  static constexpr std::size_t kReloadIndex = 4;

  VVAdBrowserController() = default;
  ~VVAdBrowserController() override;

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override { return true; }

  void loadURL(const platform::URL& url);
  // Empties the page; from another thread the work moves to the main queue.
  void clearContent();
  void backButtonClicked();
  void forwardButtonClicked();
  void refreshButtonClicked();
  // Dismisses the browser; the delegate hears of it once the dismissal completed.
  void doneButtonClicked();
  // Back and forward enabled from the history; the spinner at kReloadIndex while loading, else
  // the reload item.
  void updateButtons();

  bool shouldStartLoadWithRequest(platform::ui::WebView& webView, const std::string& url,
                                  NavigationType type) override;
  void webViewDidStartLoad(platform::ui::WebView& webView) override;
  void webViewDidFinishLoad(platform::ui::WebView& webView) override;
  void didFailLoadWithError(platform::ui::WebView& webView, const platform::Error& error) override;

  std::shared_ptr<VVAdBrowserControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdBrowserControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  const std::shared_ptr<platform::ui::WebView>& webView() const { return webView_; }
  const std::shared_ptr<platform::ui::Toolbar>& toolBar() const { return toolBar_; }
  const platform::ui::BarButtonItemPtr& backButton() const { return backButton_; }
  const platform::ui::BarButtonItemPtr& forwardButton() const { return forwardButton_; }
  const platform::ui::BarButtonItemPtr& refreshButton() const { return refreshButton_; }
  const platform::ui::BarButtonItemPtr& spinnerButton() const { return spinnerButton_; }

 private:
  void dismissAndTellDelegate();

  bool statusBarHidden_ = false;
  std::shared_ptr<platform::ui::WebView> webView_;
  platform::ui::BarButtonItemPtr backButton_;
  platform::ui::BarButtonItemPtr forwardButton_;
  platform::ui::BarButtonItemPtr refreshButton_;
  platform::ui::BarButtonItemPtr spinnerButton_;
  std::shared_ptr<platform::ui::Toolbar> toolBar_;
  std::weak_ptr<VVAdBrowserControllerDelegate> delegate_;
};
