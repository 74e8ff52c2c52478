/*
 * Runs a web view's navigation: the delegate is asked, the history updated, the work handed to the
 * host on a later run loop pass, and the outcome reported back to the delegate. Every load takes a
 * new number from generation_, and an answer carrying an older number is dropped, which is how
 * stopping or replacing a load takes effect. Loads asked of the view go through start, while a
 * page that navigates itself comes in by pageDidStartLoad; both meet in beginLoad and finish. The
 * default factory and the engine's start counter are shared by all views and kept under one mutex,
 * whereas a view's own load state has no lock and belongs to the main thread.
 */
#include "platform/ui/WebView.h"

#include <algorithm>
#include <mutex>

#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextLayout.h"
#include "platform/net/URLErrors.h"

namespace platform::ui {

namespace {
std::mutex& factoryMutex() {
  // Guards the default factory and the engine's start counter.
  static std::mutex m;
  return m;
}
// Built on first use, so a caller running during static initialisation still finds it constructed.
// It is empty until someone sets it.
WebView::HostFactory& defaultFactory() {
  static WebView::HostFactory f;
  return f;
}
std::function<double()>& engineStartCounter() {
  static std::function<double()> counter;
  return counter;
}
}  // namespace

void WebView::setDefaultHostFactory(HostFactory factory) {
  std::lock_guard lock(factoryMutex());
  defaultFactory() = std::move(factory);
}

double WebView::engineStartSeconds() {
  std::function<double()> counter;
  {
    // The counter is copied under the lock and called after it is released; a counter that came
    // back to one of these functions would otherwise deadlock on the mutex.
    std::lock_guard lock(factoryMutex());
    counter = engineStartCounter();
  }
  return counter ? counter() : 0;
}

void WebView::setEngineStartSeconds(std::function<double()> counter) {
  std::lock_guard lock(factoryMutex());
  engineStartCounter() = std::move(counter);
}

WebView::WebView() : WebView(Rect()) {}

WebView::WebView(const Rect& frame) : View(frame) {
  scrollView_ = std::make_shared<ScrollView>(bounds());
  addSubview(scrollView_);
  HostFactory factory;
  {
    std::lock_guard lock(factoryMutex());
    factory = defaultFactory();
  }
  // The factory also runs outside the lock. The host isn't attached here because no shared_ptr
  // owns the view during construction, so shared_from_this can't be used yet.
  if (factory) host_ = factory();
}

std::optional<std::string> WebView::currentURL() const {
  if (index_ < 0) return std::nullopt;
  return history_[static_cast<std::size_t>(index_)];
}

int WebView::beginLoad(const std::string& url, bool record) {
  if (record) {
    // A new page drops everything ahead of the current one: with history a, b, c and index 0,
    // loading d leaves a, d and index 1. Before the first load index_ is -1, so this resizes to
    // zero.
    history_.resize(static_cast<std::size_t>(index_ + 1));
    history_.push_back(url);
    index_ = static_cast<int>(history_.size()) - 1;
  }
  loading_ = true;
  // The number is kept in a local because the delegate may stop this load or begin another inside
  // the callback. The caller then gets the older number, and this load counts as replaced.
  int generation = ++generation_;
  if (auto d = delegate_.lock()) d->webViewDidStartLoad(*this);
  return generation;
}

namespace {

// The completion that ends one load of the view.
Completion<OptionalError> loadCompletion(std::weak_ptr<View> weak, int generation,
                                         void (WebView::*finish)(int, OptionalError)) {
  // Holds the view weakly, so a slow host doesn't keep it alive, and an answer that comes after
  // the view is gone does nothing. finish is private, so member functions pass in the pointer to
  // it.
  return Completion<OptionalError>([weak, generation, finish](OptionalError error) {
    ZV_DCHECK(RunLoop::isMainThread());
    if (auto view = std::static_pointer_cast<WebView>(weak.lock())) {
      ((*view).*finish)(generation, std::move(error));
    }
  });
}

}  // namespace

void WebView::start(const std::string& url, std::optional<std::string> html, bool record) {
  int generation = beginLoad(url, record);
  // Markup over the limit is refused here: it never reaches the host, nor do scripts meant for
  // it, so no engine starts for it.
  refused_ = html && html->size() > Limits::current().pages.markupBytes;
  if (host_ && !refused_) host_->attach(std::static_pointer_cast<WebView>(shared_from_this()));
  std::weak_ptr<View> weak = weak_from_this();
  // Deferring lets the caller return before any outcome is reported. The URL and markup are
  // captured by value because the caller's strings may be gone by then.
  RunLoop::main().perform([weak, generation, url, html] {
    auto self = std::static_pointer_cast<WebView>(weak.lock());
    if (!self || self->generation_ != generation) return;  // stopped or replaced
    // The local pointer keeps the host alive through the call, even if it answers at once and the
    // delegate replaces it from the callback.
    auto host = self->host_;
    // Tested before the markup limit, so overlong markup without a host fails as an unsupported
    // URL.
    if (!host) {
      self->finish(generation,
                   Error::withDescription(kURLErrorDomain, kURLErrorUnsupportedURL,
                                          "no page engine is installed for this web view"));
      return;
    }
    if (self->refused_) {
      self->finish(generation,
                   Error::withDescription(kURLErrorDomain, net::kURLErrorDataLengthExceedsMaximum,
                                          "the page's markup is too long to show"));
      return;
    }
    auto done = loadCompletion(weak, generation, &WebView::finish);
    if (html) {
      host->loadHTML(*html, url, std::move(done));
    } else {
      host->load(url, std::move(done));
    }
  });
}

void WebView::finish(int generation, OptionalError error) {
  if (generation_ != generation) return;  // stopped or replaced meanwhile
  // Cleared before the delegate is told, so the delegate sees the view idle and a load it starts
  // from the callback keeps its own loading state.
  loading_ = false;
  setNeedsDisplay();
  auto d = delegate_.lock();
  if (!d) return;
  if (error) {
    d->didFailLoadWithError(*this, *error);
  } else {
    d->webViewDidFinishLoad(*this);
  }
}

bool WebView::navigate(const std::string& url, NavigationType type) {
  if (!pageShouldNavigate(url, type)) return false;
  // Reloads and history moves go to a page already in the history, so they add no entry.
  start(url, std::nullopt, type != NavigationType::Reload && type != NavigationType::BackForward);
  return true;
}

bool WebView::pageShouldNavigate(const std::string& url, NavigationType type) {
  auto d = delegate_.lock();
  return !d || d->shouldStartLoadWithRequest(*this, url, type);
}

Completion<OptionalError> WebView::pageDidStartLoad(const std::string& url) {
  // With an empty history currentURL is nullopt, which equals no string, so the first page is
  // recorded.
  bool known = currentURL() == url;  // a reload or a move in the history
  return loadCompletion(weak_from_this(), beginLoad(url, !known), &WebView::finish);
}

void WebView::pageDidFail(const Error& error) {
  if (loading_) return;  // the load under way ends with its own answer
  setNeedsDisplay();
  if (auto d = delegate_.lock()) d->didFailLoadWithError(*this, error);
}

void WebView::loadRequest(const std::string& url) { navigate(url, NavigationType::Other); }

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  if (auto d = delegate_.lock();
      d && !d->shouldStartLoadWithRequest(*this, baseURL, NavigationType::Other)) {
    return;
  }
  // The history keeps the base URL and not the markup, so a later reload or move back asks the
  // host to load that URL.
  start(baseURL, html, true);
}

void WebView::reload() {
  if (auto url = currentURL()) navigate(*url, NavigationType::Reload);
}

void WebView::stopLoading() {
  // Raised before the host is told, so a completion the host calls while stopping is already out
  // of date. The delegate hears neither a finish nor a failure.
  ++generation_;
  loading_ = false;
  if (host_) host_->stopLoading();
}

void WebView::goBack() {
  if (!canGoBack()) return;
  // The index moves first so that currentURL already names the target while the delegate is asked;
  // a refusal puts it back.
  --index_;
  if (!navigate(history_[static_cast<std::size_t>(index_)], NavigationType::BackForward)) ++index_;
}

void WebView::goForward() {
  if (!canGoForward()) return;
  ++index_;
  if (!navigate(history_[static_cast<std::size_t>(index_)], NavigationType::BackForward)) --index_;
}

namespace {

constexpr const char* kUserAgentScript = "navigator.userAgent";

}  // namespace

std::string WebView::browserUserAgent() {
  auto& device = DeviceFacts::shared();
  std::string version = device.systemVersion();
  for (char& c : version) {
    if (c == '.') c = '_';
  }
  auto languages = device.preferredLanguages();
  return "ZorvikWebView/1.0 (" + device.model() + "; " + device.systemName() + " " + version +
         "; " + (languages.empty() ? std::string("en") : languages.front()) + ") Mobile";
}

std::string WebView::stringByEvaluatingJavaScript(const std::string& script) {
  if (script == kUserAgentScript) return browserUserAgent();
  // An empty answer can mean no host, refused markup or a script without a result; the caller
  // can't tell which.
  return host_ && !refused_ ? host_->evaluateScript(script) : "";
}

void WebView::evaluateJavaScript(
    const std::string& script, std::function<void(const std::string&, OptionalError)> completion) {
  OptionalError error;
  std::string result;
  if (script == kUserAgentScript) {
    result = browserUserAgent();
  } else if (host_) {
    // The script runs at once, and only its answer waits for the run loop. Refused markup gives an
    // empty result without an error, unlike a missing host.
    if (!refused_) result = host_->evaluateScript(script);
  } else {
    error = Error::withDescription(kURLErrorDomain, kURLErrorUnsupportedURL,
                                   "no page engine is installed for this web view");
  }
  if (!completion) return;
  RunLoop::main().perform([completion, result, error] { completion(result, error); });
}

ViewPtr WebView::hitTest(Point point) {
  ViewPtr hit = View::hitTest(point);
  // The scroll view fills the bounds and would take the touches, so its hits are passed to the web
  // view, where touchesEnded can act on them. Hits on other views stay as they are.
  return hit == scrollView_ ? shared_from_this() : hit;
}

void WebView::touchesEnded(const std::vector<Touch>& touches) {
  if (!host_ || touches.empty()) return;
  // A host set after the last load hasn't been attached by start, and a tap may make its page
  // navigate through the attached view. Only the first touch is passed on.
  host_->attach(std::static_pointer_cast<WebView>(shared_from_this()));
  host_->tap(convertPointFrom(touches.front().location, nullptr));
}

void WebView::drawRect(graphics::Context& ctx, const Rect& /*rect*/) {
  if (!host_) return;
  if (loading_) {
    ctx.setFillColor(Color::whiteColor());
    ctx.fillRect(bounds());
    return;
  }
  // The host's picture comes first, and its text is used only when there is none. With neither,
  // nothing is painted, not even the white page.
  if (host_->drawPage(ctx, bounds())) return;
  std::string text = host_->pageText();
  if (text.empty()) return;
  ctx.setFillColor(Color::whiteColor());
  ctx.fillRect(bounds());
  constexpr double kPageMargin = 8;
  graphics::TextStyle style;
  style.font = graphics::Font::systemFont(graphics::Font::systemFontSize());
  style.lineBreakMode = graphics::LineBreakMode::WordWrap;
  style.numberOfLines = 0;
  ctx.drawText(text, bounds().insetBy(kPageMargin, kPageMargin), style);
}

}  // namespace platform::ui
