// The web-view hooks that turn page script errors into exception records.
#include "kits/crash/recorder/CRKWebView.h"

#include <gtest/gtest.h>

#include "platform/app/ClassRegistry.h"
#include "platform/ui/WebView.h"

namespace {

using platform::Value;

// A page engine that answers "typeof vovudivirezOnError" as a page does before and after the
// script ran, and keeps the scripts it was given.
class ScriptRecordingPageHost : public platform::ui::WebViewHost {
 public:
  void load(const std::string&, platform::Completion<platform::OptionalError> completion) override {
    completion(std::nullopt);
  }
  std::string evaluateScript(const std::string& script) override {
    scripts.push_back(script);
    if (script == "typeof vovudivirezOnError") return injected ? "function" : "undefined";
    injected = script.find("function vovudivirezOnError(") != std::string::npos;
    return injected && script.substr(script.size() - 9) == "'loaded';" ? "loaded" : "";
  }
  bool injected = false;
  std::vector<std::string> scripts;
};

TEST(CRKWebViewTest, TheErrorHandlerIsInjectedOnce) {
  auto host = std::make_shared<ScriptRecordingPageHost>();
  platform::ui::WebView view;
  view.setHost(host);
  EXPECT_TRUE(CRKWebViewInjectErrorHandler(view));
  EXPECT_FALSE(CRKWebViewInjectErrorHandler(view));
  ASSERT_EQ(host->scripts.size(), 3u);
  EXPECT_EQ(host->scripts[0], "typeof vovudivirezOnError");
  EXPECT_EQ(host->scripts[1], CRKWebViewErrorHandlerScript());
  EXPECT_EQ(host->scripts[2], "typeof vovudivirezOnError");

  // The column goes into the report only when the page gave one.
  const std::string script = CRKWebViewErrorHandlerScript();
  const auto column = script.find("src += '&column='");
  ASSERT_NE(column, std::string::npos);
  EXPECT_EQ(script.find("&column="), column + 8);
  EXPECT_NE(script.rfind("if (column !== undefined && column !== null) {", column),
            std::string::npos);
  // Both variants take over the page's handlers with the same first half.
  const std::string message = CRKWKWebViewErrorHandlerScript();
  EXPECT_EQ(message.substr(0, message.find("function vovudivirezOnError(")),
            script.substr(0, script.find("function vovudivirezOnError(")));
  EXPECT_EQ(message.find("'loaded'"), std::string::npos);
}

// What the reports record is checked by the crash tests, in a process of its own.
TEST(CRKWebViewTest, OnlyTheKitsURLsAreTakenAsErrorReports) {
  platform::ui::WebView view;
  struct Case {
    const char* url;
    bool taken;
  };
  const Case cases[] = {
      {"vovudivirez://exception/uiwebkit?msg=a%20b&url=x&line=3", true},
      {"vovudivirez://exception/uiwebkit?msg=a=b", true},
      {"vovudivirez:", true},
      {"https://example.com/?msg=other", false},
      {"about:blank", false},
      {"not a URL", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CRKWebViewHandleErrorURL(view, c.url), c.taken) << c.url;
  EXPECT_FALSE(CRKWKWebViewRecordScriptMessage(Value("not a dictionary")));
  EXPECT_TRUE(CRKWKWebViewRecordScriptMessage(Value::map({{"line", 1}})));
}

TEST(CRKWebViewTest, TheUserScriptIsAddedOnlyWhileItsClassIsRegistered) {
  std::vector<std::string> added;
  CRKUserContentController controller;
  controller.addUserScript = [&](const std::string& script) { added.push_back(script); };
  EXPECT_FALSE(CRKWKWebViewInstallUserScript(controller));
  platform::ClassRegistry::shared().add<int>("WKUserScript", [] { return std::make_shared<int>(0); });
  EXPECT_TRUE(CRKWKWebViewInstallUserScript(controller));
  platform::ClassRegistry::shared().remove("WKUserScript");
  EXPECT_FALSE(CRKWKWebViewInstallUserScript(controller));
  EXPECT_EQ(added, std::vector<std::string>{CRKWKWebViewErrorHandlerScript()});
}

}  // namespace
