#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::ui {
class WebView;
}

// Script errors of web pages as non-fatal "javascript" exception records, counted against the
// launch's custom exception limit. A script takes over the page's error handler (handing every
// error on to the page's own) and reports each error either by loading
// "vovudivirez://exception/uiwebkit?msg=...&url=...&line=...[&column=...]" in an inline frame,
// a navigation that reaches the web view's delegate, which hands it to CRKWebViewHandleErrorURL
// and refuses it, or, in web views with user scripts, by posting {msg, url, line, column} to the
// script message handler "vovudivirez".

// The page scripts: the shared first half joined with the classic view's second half (which ends
// by answering "loaded"), or with the script-message one.
std::string CRKWebViewErrorHandlerScript();
std::string CRKWKWebViewErrorHandlerScript();

// Installs the script in the page unless it is there already; true when it answered "loaded".
bool CRKWebViewInjectErrorHandler(platform::ui::WebView& webView);
// True when the URL is an error report, which is recorded; the caller must then refuse the load.
bool CRKWebViewHandleErrorURL(platform::ui::WebView& webView, const std::string& url);

// The user content controller of a web view with user scripts.
struct CRKUserContentController {
  // Messages the page posts to the named handler go to the given function.
  std::function<void(const std::string& name, std::function<void(const platform::Value& body)>)>
      addScriptMessageHandler;
  // Runs the script at the end of each document of the main frame.
  std::function<void(const std::string& source)> addUserScript;
};
// Adds the script-message variant as a user script while a "WKUserScript" class is registered;
// true when added.
bool CRKWKWebViewInstallUserScript(const CRKUserContentController& controller);
// A posted message: a dictionary's "msg" is recorded; false for any other body.
bool CRKWKWebViewRecordScriptMessage(const platform::Value& body);
