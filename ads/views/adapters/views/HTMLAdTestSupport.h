#pragma once

// Stand-ins for tests of HTML ads: a page host that records loads and scripts, a store that
// answers when the test says, and a visible window to present from.
#include <memory>
#include <string>
#include <vector>

#include "ads/core/VVAdClientEventManager.h"
#include "platform/app/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/ui/StaticPageHost.h"
#include "platform/ui/StoreProductViewController.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace htmladtest {

// Answers every load on the main queue (a URL containing "broken" fails) and records the loads,
// the markup and the scripts of all web views made while it is installed. It shows the markup's
// text as a page would.
class RecordingPageHost : public platform::ui::WebViewHost {
 public:
  void load(const std::string& url,
            platform::Completion<platform::OptionalError> completion) override {
    loads.push_back(url);
    platform::OptionalError error;
    if (url.find("broken") != std::string::npos) {
      error = platform::Error("test", -1003);
    }
    platform::DispatchQueue::main()->async(
        [done = std::move(completion).share(), error] { done(error); });
  }
  void loadHTML(const std::string& html, const std::string& baseURL,
                platform::Completion<platform::OptionalError> completion) override {
    loads.push_back(baseURL);
    markup.push_back(html);
    platform::DispatchQueue::main()->async(
        [done = std::move(completion).share()] { done(std::nullopt); });
  }
  std::string evaluateScript(const std::string& script) override {
    scripts.push_back(script);
    return "";
  }
  std::string pageText() const override {
    return markup.empty() ? "" : platform::ui::StaticPageHost::textOfHTML(markup.back());
  }

  std::vector<std::string> loads;
  std::vector<std::string> markup;
  std::vector<std::string> scripts;
};

// Installs one recording host for every web view made while it lives.
class PageHostScope {
 public:
  PageHostScope() : host(std::make_shared<RecordingPageHost>()) {
    platform::ui::WebView::setDefaultHostFactory([h = host] { return h; });
  }
  ~PageHostScope() { platform::ui::WebView::setDefaultHostFactory(nullptr); }
  std::shared_ptr<RecordingPageHost> host;
};

// A store whose product loads wait for the test (or answer at once when told to).
class ScriptedStoreHost : public platform::ui::StoreProductHost {
 public:
  ~ScriptedStoreHost() override { pending.drop(); }
  void loadProduct(const platform::Value& parameters,
                   platform::Completion<bool, platform::OptionalError> completion) override {
    if (journal) journal->push_back("load " + platform::JSON::serialize(parameters));
    if (answerAtOnce) {
      completion(*answerAtOnce, std::nullopt);
      return;
    }
    pending.drop();  // a load the test left unanswered
    pending = std::move(completion);
  }
  void answer(bool loaded) {
    pending(loaded, loaded ? platform::OptionalError() : platform::Error("test", 1));
  }

  std::vector<std::string>* journal = nullptr;
  std::optional<bool> answerAtOnce;
  platform::Completion<bool, platform::OptionalError> pending;
};

// A visible key window whose root controller presents; a fresh application.
class PresentingWindow {
 public:
  PresentingWindow() {
    platform::Application::resetSharedApplication();
    window = std::make_shared<platform::ui::Window>();
    root = std::make_shared<platform::ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  ~PresentingWindow() { platform::RunLoop::main().drain(); }
  std::shared_ptr<platform::ui::Window> window;
  std::shared_ptr<platform::ui::ViewController> root;
};

// The client events recorded since the last call, as (name, data as compact JSON) lines.
inline std::vector<std::string> takeClientEvents() {
  std::vector<std::string> lines;
  auto events = platform::JSON::parse(VVAdClientEventManager::dumpClientEventsToJson());
  if (!events.ok() || !events.value().asList()) return lines;
  for (const auto& event : *events.value().asList()) {
    lines.push_back(event["name"].stringOr("") + " " + platform::JSON::serialize(event["data"]));
  }
  return lines;
}

}  // namespace htmladtest
