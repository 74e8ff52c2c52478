/*
 * Keeps a toolbar in step with a web view and closes the pair on request. The view is built on
 * first use, so loadURL and clearContent call view() before they touch webView_. Load start,
 * finish and failure each set the application's network indicator and then run updateButtons,
 * which reads the web view's state afresh instead of tracking its own. Done and a link that the
 * application opened both leave through dismissAndTellDelegate. Toolbar actions and deferred
 * blocks hold the browser weakly, so none of them keeps it alive.
 */
#include "ads/views/adapters/views/VVAdBrowserController.h"

#include <algorithm>

#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/ui/ActivityIndicatorView.h"

using platform::ui::BarButtonItem;

namespace {

// Opening a document discards the current one's content and closing it at once leaves it empty, so
// the page blanks without a new request.
constexpr const char* kClearPageScript = "document.open();document.close()";

// The cast is unchecked, so the controller must really be a VVAdBrowserController. It must also be
// owned by a shared_ptr already, which rules out calls from a constructor.
std::shared_ptr<VVAdBrowserController> browserOf(platform::ui::ViewController& controller) {
  return std::static_pointer_cast<VVAdBrowserController>(controller.shared_from_this());
}

// A toolbar item of the platform's numbered kind that calls the browser (held weakly).
platform::ui::BarButtonItemPtr browserItem(int number, std::weak_ptr<VVAdBrowserController> weak,
                                           void (VVAdBrowserController::*action)()) {
  BarButtonItem::Action run;
  // A null action leaves run empty, as for the flexible spaces.
  if (action) {
    run = [weak, action](BarButtonItem&) {
      if (auto browser = weak.lock()) ((*browser).*action)();
    };
  }
  return std::make_shared<BarButtonItem>(BarButtonItem::systemItemWithNumber(number),
                                         std::move(run));
}

}  // namespace

VVAdBrowserController::~VVAdBrowserController() {
  // webView() hands out shared ownership, so the web view can outlive the browser. The pointer is
  // still null if the view was never loaded.
  if (webView_) webView_->setDelegate({});
}

void VVAdBrowserController::viewDidLoad() {
  ViewController::viewDidLoad();
  auto self = browserOf(*this);
  auto container = std::make_shared<platform::ui::View>(platform::ui::Rect{});
  webView_ = std::make_shared<platform::ui::WebView>();
  webView_->setDelegate(std::weak_ptr<platform::ui::WebViewDelegate>(self));
  webView_->setScalesPageToFit(true);
  container->addSubview(webView_);

  toolBar_ = std::make_shared<platform::ui::Toolbar>();
  toolBar_->setTintColor(platform::ui::Color::rgba(0.4235, 0.5176, 0.6941, 1.0));
  std::weak_ptr<VVAdBrowserController> weak = self;
  backButton_ = browserItem(101, weak, &VVAdBrowserController::backButtonClicked);
  forwardButton_ = browserItem(102, weak, &VVAdBrowserController::forwardButtonClicked);
  refreshButton_ = browserItem(13, weak, &VVAdBrowserController::refreshButtonClicked);
  auto spinner = std::make_shared<platform::ui::ActivityIndicatorView>(
      platform::ui::ActivityIndicatorView::Style::Gray);
  spinner->startAnimating();
  spinner->setHidesWhenStopped(false);
  spinnerButton_ = std::make_shared<BarButtonItem>(spinner);
  auto space = [] { return browserItem(5, {}, nullptr); };
  // Reload and spinner both start in the bar, at indexes 4 and 5 of eight items. The first
  // updateButtons removes one of them; if that is reload, the spinner slides from 5 to 4, and
  // seven items remain from then on.
  toolBar_->setItems({backButton_, space(), forwardButton_, space(), refreshButton_,
                      spinnerButton_, space(),
                      browserItem(0, weak, &VVAdBrowserController::doneButtonClicked)});
  container->addSubview(toolBar_);
  setView(container);
}

void VVAdBrowserController::viewWillLayoutSubviews() {
  const platform::ui::Rect bounds = view()->bounds();
  // A view lower than the toolbar gives it all its height: at 30 points the toolbar gets 30 and
  // the web view 0, never a negative height.
  const double toolbarHeight = std::min(kToolbarHeight, bounds.size.height);
  const double webHeight = bounds.size.height - toolbarHeight;
  toolBar_->setFrame(
      {{bounds.origin.x, bounds.origin.y + webHeight}, {bounds.size.width, toolbarHeight}});
  webView_->setFrame({bounds.origin, {bounds.size.width, webHeight}});
}

void VVAdBrowserController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // Must be read before the next line hides the bar, or viewWillDisappear would put back "hidden"
  // every time.
  statusBarHidden_ = platform::Application::sharedApplication()->isStatusBarHidden();
  VVAdUtility::setApplicationStatusBarHidden(true);
}

void VVAdBrowserController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  VVAdUtility::setApplicationStatusBarHidden(statusBarHidden_);
}

void VVAdBrowserController::loadURL(const platform::URL& url) {
  // Called for its side effect: loading the view runs viewDidLoad, which creates webView_ and the
  // buttons.
  view();
  webView_->loadRequest(url.absoluteString());
  updateButtons();
}

void VVAdBrowserController::clearContent() {
  // The block may run after the browser is gone; it then finds nothing to lock and does nothing.
  std::weak_ptr<platform::ui::ViewController> weak = weak_from_this();
  auto clear = [weak] {
    ZV_DCHECK(platform::RunLoop::isMainThread());
    auto self = weak.lock();
    if (!self) return;
    auto browser = std::static_pointer_cast<VVAdBrowserController>(self);
    browser->view();
    browser->webView_->stringByEvaluatingJavaScript(kClearPageScript);
  };
  platform::runOnMainThread(clear);
}

void VVAdBrowserController::backButtonClicked() { webView_->goBack(); }

void VVAdBrowserController::forwardButtonClicked() { webView_->goForward(); }

void VVAdBrowserController::refreshButtonClicked() { webView_->reload(); }

void VVAdBrowserController::doneButtonClicked() { dismissAndTellDelegate(); }

// The delegate is looked up when the dismissal completes, not when it starts, so one set in
// between is the one told. If the browser is destroyed before that, nobody is.
void VVAdBrowserController::dismissAndTellDelegate() {
  std::weak_ptr<VVAdBrowserController> weak = browserOf(*this);
  dismissViewController(true, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto d = self->delegate()) d->viewControllerDismissed(*self);
  });
}

void VVAdBrowserController::updateButtons() {
  if (!webView_) return;
  backButton_->setEnabled(webView_->canGoBack());
  forwardButton_->setEnabled(webView_->canGoForward());
  if (!toolBar_) return;
  const bool loading = webView_->isLoading();
  const auto& show = loading ? spinnerButton_ : refreshButton_;
  const auto& hide = loading ? refreshButton_ : spinnerButton_;
  auto items = toolBar_->items();
  bool changed = false;
  // Items are matched by pointer, so only this very item can be found, not another of the same
  // kind.
  if (auto it = std::find(items.begin(), items.end(), hide); it != items.end()) {
    items.erase(it);
    changed = true;
  }
  if (std::find(items.begin(), items.end(), show) == items.end()) {
    // In the seven-item bar the erase leaves six, and the insert at index 4 fills the gap it made.
    // The minimum keeps the position valid should the bar hold fewer than four items.
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(kReloadIndex, items.size())),
                 show);
    changed = true;
  }
  // Repeated callbacks in the same loading state leave the items alone and start no new animation.
  if (changed) toolBar_->setItems(std::move(items), true);
}

bool VVAdBrowserController::shouldStartLoadWithRequest(platform::ui::WebView& /*webView*/,
                                                       const std::string& url,
                                                       NavigationType /*type*/) {
  auto parsed = platform::URL::fromString(url);
  // Text that doesn't parse gives an empty scheme, so it is neither loaded nor offered to the
  // application.
  const std::string scheme = parsed ? parsed->scheme().value_or("") : "";
  if (scheme == "http" || scheme == "https") return true;
  // The browser closes only if the application took the link; a refused one leaves the current
  // page showing.
  if (parsed && platform::Application::sharedApplication()->openURL(*parsed)) {
    dismissAndTellDelegate();
  }
  return false;
}

void VVAdBrowserController::webViewDidStartLoad(platform::ui::WebView& /*webView*/) {
  platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(true);
  updateButtons();
}

void VVAdBrowserController::webViewDidFinishLoad(platform::ui::WebView& /*webView*/) {
  platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(false);
  updateButtons();
}

// A failure ends the load just as a finish does; without this the network indicator would stay on.
void VVAdBrowserController::didFailLoadWithError(platform::ui::WebView& /*webView*/,
                                                 const platform::Error& /*error*/) {
  platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(false);
  updateButtons();
}
