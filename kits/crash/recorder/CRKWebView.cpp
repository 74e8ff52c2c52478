/*
 * Builds the JavaScript that takes over a page's onerror and turns the reports it sends back into
 * exception records. The two page scripts share the half that saves the page's handlers and differ
 * in how a report leaves the page. Both native receivers end in recordScriptError, which passes on
 * the message alone: the reported page address, line and column are not recorded.
 */
#include "kits/crash/recorder/CRKWebView.h"

#include <optional>

#include "kits/crash/recorder/CRKException.h"
#include "platform/app/ClassRegistry.h"
#include "platform/foundation/URL.h"
#include "platform/ui/WebView.h"

namespace {

// A page that assigns window.onerror while it loads would replace the hook, so the onload wrapper
// saves that handler and sets the hook again. vovudivirezOnError comes from the second half, so
// both halves must be evaluated as one script.
constexpr const char* kCRKWebViewScriptStart =
    "var vovudivirezOriginalOnLoad = window.onload;"
    "var vovudivirezOriginalOnError = window.onerror;"
    "window.onerror = vovudivirezOnError;"
    "window.onload = vovudivirezOnLoad;"
    "function vovudivirezOnLoad() {"
    "  if (window.onerror !== vovudivirezOnError) { vovudivirezOriginalOnError = window.onerror; }"
    "  window.onerror = vovudivirezOnError;"
    "  if (typeof vovudivirezOriginalOnLoad === 'function') {"
    "    vovudivirezOriginalOnLoad.apply(this, arguments);"
    "  }"
    "}";

// The closing 'loaded' expression is the value of the whole evaluation, which
// CRKWebViewInjectErrorHandler compares.
constexpr const char* kCRKWebViewScriptClassicEnd =
    "function vovudivirezOnError(message, url, line, column, error) {"
    "  var src = 'vovudivirez://exception/uiwebkit?msg=' + encodeURIComponent(message) +"
    "      '&url=' + encodeURIComponent(url) + '&line=' + encodeURIComponent(line);"
    "  if (column !== undefined && column !== null) {"
    "    src += '&column=' + encodeURIComponent(column);"
    "  }"
    "  var frame = document.createElement('iframe');"
    "  frame.setAttribute('src', src);"
    "  document.documentElement.appendChild(frame);"
    "  frame.parentNode.removeChild(frame);"
    "  frame = null;"
    "  if (typeof vovudivirezOriginalOnError === 'function') {"
    "    return vovudivirezOriginalOnError(message, url, line, column, error);"
    "  }"
    "}"
    "'loaded';";

constexpr const char* kCRKWebViewScriptMessageEnd =
    "function vovudivirezOnError(message, url, line, column, error) {"
    "  window.webkit.messageHandlers.vovudivirez.postMessage("
    "      {msg: message, url: url, line: line, column: column});"
    "  if (typeof vovudivirezOriginalOnError === 'function') {"
    "    return vovudivirezOriginalOnError(message, url, line, column, error);"
    "  }"
    "}";

void recordScriptError(const std::string* message) {
  CRKExceptionRecord(CRKExceptionTypeJavaScript, "exception", message ? message->c_str() : nullptr,
                     nullptr, false);
}

// The number of pieces of `text` split at every `separator`.
std::size_t pieceCount(const std::string& text, char separator) {
  std::size_t count = 1;
  for (char c : text) count += c == separator;
  return count;
}

}  // namespace

std::string CRKWebViewErrorHandlerScript() {
  return std::string(kCRKWebViewScriptStart) + kCRKWebViewScriptClassicEnd;
}

std::string CRKWKWebViewErrorHandlerScript() {
  return std::string(kCRKWebViewScriptStart) + kCRKWebViewScriptMessageEnd;
}

bool CRKWebViewInjectErrorHandler(platform::ui::WebView& webView) {
  if (webView.stringByEvaluatingJavaScript("typeof vovudivirezOnError") != "undefined") {
    return false;
  }
  return webView.stringByEvaluatingJavaScript(CRKWebViewErrorHandlerScript()) == "loaded";
}

bool CRKWebViewHandleErrorURL(platform::ui::WebView&, const std::string& text) {
  auto url = platform::URL::fromString(text);
  if (!url || url->scheme() != "vovudivirez") return false;
  // Every part of exactly one name and one value counts; values stay percent-encoded.
  std::optional<std::string> message;
  const std::string query = url->query().value_or("");
  // The <= lets an empty query or a trailing '&' give one last empty part, which the test below
  // skips; start then becomes size + 1 and ends the loop.
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    // "msg=a%20b" has two pieces and gives "a%20b". "msg=a=b" has three and is passed over, so the
    // error is recorded with a null message. Of several valid msg parts the last one wins.
    if (pieceCount(part, '=') == 2 && part.rfind("msg=", 0) == 0) message = part.substr(4);
    start = end + 1;
  }
  recordScriptError(message ? &*message : nullptr);
  return true;
}

bool CRKWKWebViewInstallUserScript(const CRKUserContentController& controller) {
  // addUserScript may be empty, and calling an empty std::function throws.
  if (!platform::ClassRegistry::shared().contains("WKUserScript") || !controller.addUserScript) {
    return false;
  }
  controller.addUserScript(CRKWKWebViewErrorHandlerScript());
  return true;
}

bool CRKWKWebViewRecordScriptMessage(const platform::Value& body) {
  if (!body.isMap()) return false;
  recordScriptError(body["msg"].string());
  return true;
}
