#include "cli/AppCommands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>

#include "analytics/ANL.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLDataStore.h"
#include "app/api/ARUserInfo.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/api/ZVConnection.h"
#include "app/services/ZVServiceLayer.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppScenes.h"
#include "app/shell/PlaceholderViewController.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "cli/AppSession.h"
#include "cli/CommandFailure.h"
#include "cli/OutputFile.h"
#include "cli/OutputPrinter.h"
#include "cli/ScreenTable.h"
#include "cli/UploadWaits.h"
#include "cli/WaitNotice.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/net/UnfinishedTasks.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/WebView.h"

namespace fs = std::filesystem;

namespace {

using platform::Value;
using platform::ui::NavigationController;
using platform::ui::ViewControllerPtr;

// How long the main run loop runs between two looks at whether a shown screen has settled.
constexpr double kSettleSliceSeconds = 0.01;

// Whether an animation that ends is still moving the layer (endless ones, the spinners, never
// settle and are not waited for; the app starts no repeating view animation).
bool animating(const platform::ui::Layer& layer) {
  if (layer.hasViewAnimations()) return true;
  for (const auto& key : layer.animationKeys()) {
    // An explicit animation that ends is removed when it has.
    if (std::isfinite(layer.animationForKey(key)->repeatCount)) return true;
  }
  return std::any_of(layer.sublayers().begin(), layer.sublayers().end(),
                     [](const auto& sublayer) { return animating(*sublayer); });
}

// The same for the view and every view inside it.
bool animating(const platform::ui::View& view) {
  if (animating(view.layer())) return true;
  return std::any_of(view.allSubviews().begin(), view.allSubviews().end(),
                     [](const auto& subview) { return animating(*subview); });
}

// Brings every animation of the view tree that ends to its end at once, as waiting for it would;
// answers whether any ended (their completions run on the next pass of the main run loop).
bool finishAnimations(platform::ui::Layer& layer) {
  bool ended = layer.finishAnimations();
  for (const auto& sublayer : layer.sublayers()) ended = finishAnimations(*sublayer) || ended;
  return ended;
}

bool finishAnimations(platform::ui::View& view) {
  bool ended = finishAnimations(view.layer());
  for (const auto& subview : view.allSubviews()) ended = finishAnimations(*subview) || ended;
  return ended;
}

// Whether a web view on show is still loading its page (it draws white until the page is in).
bool pageLoading(platform::ui::View& view) {
  if (view.isHidden()) return false;
  if (auto* web = dynamic_cast<platform::ui::WebView*>(&view); web && web->isLoading()) return true;
  for (const auto& subview : view.allSubviews()) {
    if (pageLoading(*subview)) return true;
  }
  return false;
}

// What a screen that has not settled still waits for ("2 requests, a page").
std::string unsettled(platform::ui::View& window, std::uint64_t requestMark) {
  auto count = [](std::size_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string parts;
  auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
  if (auto n = platform::net::unfinishedTaskCount(requestMark)) {
    std::string requests = count(n, "request");
    const auto hosts = platform::net::unfinishedTaskHosts(requestMark);
    for (std::size_t i = 0; i < hosts.size(); ++i) requests += (i ? ", " : " to ") + hosts[i];
    add(requests);
  }
  if (auto n = platform::ui::ImageLoader::shared()->pendingLoadCount()) add(count(n, "picture"));
  if (pageLoading(window)) add("a page");
  if (animating(window)) add("an animation");
  return parts.empty() ? "its views" : parts;
}

// Waits until the shown screen is ready to be drawn: what its entry waits for (its list, its
// answer; a failure it shows instead ends the command), then until the app's queues are idle, no
// picture, page or request started after `requestMark` is on its way and no animation that ends is
// moving (those are brought to their end rather than waited for, and their completions run). Past
// half of the command's time left it draws what there is. `meanwhile` runs between slices of the
// wait.
void waitUntilSettled(AppSession& session, platform::ui::Window& window, const ScreenEntry& entry,
                      platform::ui::ViewController& screen, std::uint64_t requestMark,
                      const std::string& name, const std::function<void()>& meanwhile) {
  if (entry.ready) {
    auto failed = [&]() -> platform::OptionalError {
      return entry.failed ? entry.failed(screen) : std::nullopt;
    };
    session.waitUntil(
        [&] {
          finishAnimations(window);
          meanwhile();
          return !failed() && entry.ready(screen);
        },
        entry.scene, failed);
  }
  auto settled = [&] {
    // Laid out, the cells ask for their pictures.
    window.layoutIfNeeded();
    if (finishAnimations(window)) return false;
    return platform::ui::ImageLoader::shared()->pendingLoadCount() == 0 &&
           platform::net::unfinishedTaskCount(requestMark) == 0 && !animating(window) &&
           !pageLoading(window);
  };
  // Drawn as it is past its time, a screen settles within half of what is left of the command's
  // time: those after it keep time for what they cannot be drawn without.
  WaitNotice notice(session.environment());
  const double settleSeconds = notice.left() / 2;
  while (notice.elapsed() < settleSeconds) {
    session.waitForQuiet();
    meanwhile();
    if (settled()) return;
    platform::RunLoop::main().runUntil(settled, kSettleSliceSeconds);
    if (notice.due()) notice.waitingFor(name + " (" + unsettled(window, requestMark) + ")");
  }
}

std::shared_ptr<NavigationController> selectedNavigation(ZVBaseTabBarController& root) {
  return std::dynamic_pointer_cast<NavigationController>(root.selectedViewController());
}

// The screen a presented controller shows: a navigation controller's visible one.
ViewControllerPtr screenOf(ViewControllerPtr controller) {
  if (auto navigation = std::dynamic_pointer_cast<NavigationController>(controller)) {
    if (auto visible = navigation->visibleViewController()) return visible;
  }
  return controller;
}

// The screen on show: the one presented over the tab when there is one, else the top of the
// selected tab's navigation.
ViewControllerPtr shownController(ZVBaseTabBarController& root) {
  if (ViewControllerPtr presented = root.presentedViewController()) {
    while (presented->presentedViewController()) presented = presented->presentedViewController();
    return screenOf(presented);
  }
  auto navigation = selectedNavigation(root);
  return navigation ? navigation->visibleViewController() : nullptr;
}

// The selected tab and the screen on top of it, with what the router handed a screen that is
// not built yet. When the app presents a screen over the tab (the sign-in before making a
// ringtone), that screen is the one shown, and "over" names the tab's screen under it.
Value shownScreen(ZVBaseTabBarController& root) {
  Value shown = Value(Value::Map());
  auto navigation = selectedNavigation(root);
  if (!navigation) return shown;
  shown.set("tab", navigation->storyboardIdentifier());
  auto top = navigation->visibleViewController();
  if (!top) return shown;
  shown.set("screen", top->storyboardIdentifier());
  const Value handed = ZVBaseTabBarController::handedOver(*top);
  for (const auto& [key, value] : *handed.asMap()) shown.set(key, value);
  if (!root.presentedViewController()) {
    if (dynamic_cast<PlaceholderViewController*>(top.get())) shown.set("built", false);
    return shown;
  }
  shown.set("over", top->storyboardIdentifier());
  shown.set("screen", shownController(root)->storyboardIdentifier());
  return shown;
}

std::string shownText(const Value& shown) {
  std::string text = "opened " + shown["screen"].stringOr("?");
  if (!shown["over"].isNull()) text += " over " + shown["over"].stringOr("?");
  text += " on the tab " + shown["tab"].stringOr("?");
  for (const char* key : {"ringtoneID", "collectionID", "action"}) {
    const Value& value = shown[key];
    if (!value.isNull()) text += " (" + std::string(key) + " " + value.description() + ")";
  }
  if (!shown["built"].boolOr(true)) text += "; the screen is not built yet";
  return text;
}

const char* authorizationName(std::uint64_t state) {
  switch (state) {
    case ARUserInfo::kDevice:
      return "device";
    case ARUserInfo::kAccount:
      return "account";
    default:
      return "none";
  }
}

// Encodes and writes the drawn screens as PNG files on a thread of its own, one behind the
// drawing, so the next screen loads while the last one is written; each line is printed once its
// picture is written (poll() looks while the next screen loads), in the order the screens were
// drawn. A picture that cannot be encoded or written fails the command when it is looked at.
class ScreenPictureWriter {
 public:
  ScreenPictureWriter(OutputPrinter& printer, std::string folder,
                      const CommandEnvironment& environment)
      : printer_(printer), folder_(std::move(folder)), environment_(environment) {}
  ~ScreenPictureWriter() {
    if (pending_.valid()) pending_.wait();
  }
  ScreenPictureWriter(const ScreenPictureWriter&) = delete;
  ScreenPictureWriter& operator=(const ScreenPictureWriter&) = delete;

  void add(const std::string& name, platform::graphics::Bitmap bitmap) {
    finish();
    const std::string file = (fs::path(folder_) / (name + ".png")).string();
    pending_ = std::async(std::launch::async, [this, name, file, bitmap = std::move(bitmap)] {
      if (bitmap.empty()) throw CommandFailure(name + ": not drawn: the window has no area");
      auto png = platform::graphics::ImageCodec::encodePNG(bitmap);
      if (!png) throw CommandFailure(name + ": not drawn: " + png.error().localizedDescription());
      OutputFile::write(file, *png, environment_);
      return Written{name, file, bitmap.width(), bitmap.height()};
    });
  }

  // Prints the line of the picture on its way once it is written.
  void poll() {
    if (pending_.valid() && pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      finish();
  }

  // Waits for the picture on its way and prints its line.
  void finish() {
    if (!pending_.valid()) return;
    const Written written = pending_.get();
    printer_.record(Value::map({{"scene", written.name},
                                {"file", written.file},
                                {"width", static_cast<std::int64_t>(written.width)},
                                {"height", static_cast<std::int64_t>(written.height)}}),
                    written.file);
  }

 private:
  struct Written {
    std::string name;
    std::string file;
    int width = 0;
    int height = 0;
  };
  OutputPrinter& printer_;
  std::string folder_;
  const CommandEnvironment& environment_;
  std::future<Written> pending_;
};

}  // namespace

namespace AppCommands {

void checkOpen(const std::optional<std::string>& url, const std::optional<std::string>& shortcut) {
  if (url.has_value() == shortcut.has_value())
    throw UsageFailure("open takes a URL or --shortcut TYPE");
  if (shortcut && *shortcut != ZVBaseTabBarController::kShortcutWallpapers &&
      *shortcut != ZVBaseTabBarController::kShortcutCreateRingtone)
    throw UsageFailure(
        std::string("--shortcut takes ") + ZVBaseTabBarController::kShortcutWallpapers + " or " +
        ZVBaseTabBarController::kShortcutCreateRingtone + ", not \"" + *shortcut + "\"");
  if (url) {
    auto parsed = platform::URL::fromString(*url);
    if (!parsed || !parsed->scheme())
      throw UsageFailure("open takes a URL such as zorvik://ringtone/12345, not \"" + *url + "\"");
  }
}

void open(AppSession& session, OutputPrinter& printer, const std::optional<std::string>& url,
          const std::optional<std::string>& shortcutType) {
  checkOpen(url, shortcutType);
  const std::string what = url ? *url : "the quick action \"" + *shortcutType + "\"";
  // The app is opened once it runs: after the launch's sign-in (which may fail: the routing does
  // not need it, and a screen that does says why).
  session.waitUntil([&] { return !session.root().isAuthorizing(); }, "sign-in");
  const std::uint64_t requestMark = platform::net::taskStartMark();
  auto routed = std::make_shared<bool>(false);
  if (url) {
    const auto link = *platform::URL::fromString(*url);
    *routed = session.application().handleOpenURL(link);
    if (!*routed && link.host() == "ringtone")
      throw CommandFailure(what +
                           ": the app opens zorvik://ringtone/ID only for an ID that is a "
                           "positive decimal number");
  } else {
    session.application().performShortcutItem(Value::map({{"type", *shortcutType}}),
                                              [routed](bool handled) { *routed = handled; });
  }
  if (!*routed) throw CommandFailure("nothing in the app answers " + what);
  // The screen shows what it opened (a ringtone opened by id is fetched and added to the list)
  // as `screens` would draw it, or the failure it shows instead ends the command.
  auto& root = session.root();
  if (auto screen = shownController(root)) {
    const auto& table = screenTable();
    const auto entry = std::find_if(table.begin(), table.end(), [&](const ScreenEntry& e) {
      return e.scene == screen->storyboardIdentifier();
    });
    ScreenEntry wait;
    if (entry != table.end()) {
      wait.scene = what;
      wait.ready = entry->ready;
      wait.failed = entry->failed;
    }
    waitUntilSettled(session, *session.delegate().window(), wait, *screen, requestMark, what,
                     [] {});
  }
  Value shown = shownScreen(root);
  printer.record(shown, shownText(shown));
}

void status(AppSession& session, OutputPrinter& printer) {
  // What the launch's sign-in left (a failure does not stop the report).
  session.waitUntil([&] { return !session.root().isAuthorizing(); }, "sign-in");
  auto services = session.services().authService();
  const std::uint64_t authorized = services->userInfo()->authorized();
  auto config = session.services().applicationConfig();
  const std::string server = config->choosenDebugURL().value_or("");
  // The container comes once the opener has a fresh copy or its time-out passed, when a fetch may
  // still be under way: it is reported once that has ended. The wait draws on the command's
  // deadline; what the container has then is reported.
  const auto settled = [&session] {
    auto container = session.delegate().container();
    return container && !container->isRefreshing();
  };
  WaitNotice notice(session.environment());
  while (!settled() && !notice.expired()) {
    platform::RunLoop::main().runUntil(settled, kSettleSliceSeconds);
    notice.waitingFor("the tag-manager container");
  }
  auto container = session.delegate().container();

  // Hits are stored on the analytics thread; count once the ones sent so far are in. The
  // dispatcher's store keeps the hit file while it has it open: that one counts them.
  ANL::thread().perform([] {}, true);
  auto batching =
      std::dynamic_pointer_cast<ANLBatchingDispatcher>(ANL::sharedInstance()->dispatcher());
  auto store = batching ? batching->dataStore() : ANLDataStore::dataStore();
  platform::OptionalError countError;
  const std::int64_t hits = store->hitCount(&countError);

  // The container's version and settings are read from one resource, whatever it installs
  // meanwhile; without a container the settings keep the app's defaults.
  const AppContainer::Snapshot settings =
      container ? container->snapshot(
                      {AppDelegate::kChannelFromLanguageKey, AppDelegate::kRateIsTurnedOffKey})
                : AppContainer::Snapshot{};
  Value object = Value::map({
      {"signedIn", authorized != ARUserInfo::kNone},
      {"authorization", authorizationName(authorized)},
      {"server", server},
      {"containerId", AppDelegate::kContainerId},
      {"containerOpened", container != nullptr},
      {"containerVersion", settings.version ? Value(*settings.version) : Value()},
      {"channelFromLanguage", container && containerBooleanValue(settings.strings.at(0))},
      {"rateIsTurnedOff",
       container ? containerBooleanValue(settings.strings.at(1)) : config->isRateAlertDisabled()},
      {"storedAnalyticsHits", countError ? Value() : Value(hits)},
      {"uploadWaits", uploadWaits(countError ? std::nullopt : std::optional<std::int64_t>(hits))},
  });
  if (printer.json()) {
    printer.record(object, "");
    return;
  }
  const auto& error = session.root().authorizationError();
  printer.record(
      object,
      std::string("signed in: ") +
          (authorized != ARUserInfo::kNone
               ? std::string("yes (") + authorizationName(authorized) + ")"
               : "no") +
          (error ? " (the last sign-in failed: " + error->localizedDescription() + ")" : ""));
  printer.record(object, "server: " + server);
  printer.record(object,
                 std::string("container: ") + AppDelegate::kContainerId + ", " +
                     (container ? "version " + object["containerVersion"].stringOr("unknown")
                                : std::string("not opened (remote settings keep their defaults)")));
  printer.record(object, std::string("channel_from_language: ") +
                             (object["channelFromLanguage"].boolOr(false) ? "true" : "false"));
  printer.record(object, std::string("rate_is_turned_off: ") +
                             (object["rateIsTurnedOff"].boolOr(false) ? "true" : "false"));
  printer.record(object, "stored analytics hits: " +
                             (countError ? "unknown (" + countError->localizedDescription() + ")"
                                         : std::to_string(hits)));
  for (const std::string& line : uploadWaitLines(object["uploadWaits"])) printer.record(object, line);
}

void screens(AppSession& session, OutputPrinter& printer, const std::string& folder) {
  OutputFile::makeFolder(folder);
  // The song the editor's screen opens is made while the screens before it are drawn.
  const ScreensSongMaker song;
  session.signIn();
  settleLaunchInterstitial(session);
  ScreenPictureWriter pictures(printer, folder, session.environment());
  const auto poll = [&pictures] { pictures.poll(); };
  auto& root = session.root();
  auto window = session.delegate().window();
  // The first screen waits for every request the launch still has on its way (its list, an
  // update alert); each later one for the requests it started itself, so that one the app left
  // hanging (a kit's settings, a container, an ad) does not hold up every screen until the timeout.
  bool firstScreen = true;
  const WaitNotice deadline(session.environment());
  for (const ScreenEntry& entry : screenTable()) {
    // A screen that settles without waiting is drawn by the deadline too: none starts past it.
    if (deadline.expired()) {
      pictures.finish();
      throw CommandFailure(entry.scene + ": not drawn within " +
                           ZVConnection::numberText(session.environment().timeoutSeconds) +
                           " s (the screens before it are written)");
    }
    if (!AppScenes::isBuilt(entry.scene)) {
      pictures.finish();
      printer.record(Value::map({{"scene", entry.scene}, {"skipped", "not built yet"}}),
                     "skipped " + entry.scene + ": not built yet");
      continue;
    }
    const std::uint64_t requestMark = firstScreen ? 0 : platform::net::taskStartMark();
    firstScreen = false;
    putAwayInterstitial(root);
    if (root.presentedViewController()) root.dismissViewController(false);
    root.setSelectedIndex(entry.tab);
    auto navigation = selectedNavigation(root);
    navigation->popToRootViewController(false);
    if (auto presented = navigation->presentedViewController())
      navigation->dismissViewController(false);
    ViewControllerPtr screen;
    if (entry.show == ScreenEntry::Show::TabRoot) {
      screen = navigation->viewControllers().front();
      if (entry.prepare) entry.prepare(*screen, session);
    } else {
      screen = platform::ui::SceneRegistry::shared().instantiate(entry.scene);
      if (entry.prepare) entry.prepare(*screen, session);
      if (entry.show == ScreenEntry::Show::Push) {
        navigation->pushViewController(screen, false);
      } else {
        navigation->presentViewController(screen, false);
      }
    }
    waitUntilSettled(session, *window, entry, *screen, requestMark, entry.scene, poll);
    if (entry.then) {
      const std::uint64_t thenMark = platform::net::taskStartMark();
      entry.then(*screen);
      waitUntilSettled(session, *window, ScreenEntry{}, *screen, thenMark, entry.scene, poll);
    }
    // What moves with time is drawn at a moment every run shows alike.
    if (entry.still) entry.still(*screen);
    window->layoutIfNeeded();
    pictures.add(entry.pictureName(), platform::ui::renderView(*window));
    if (entry.show == ScreenEntry::Show::Present) navigation->dismissViewController(false);
  }
  if (root.presentedViewController()) root.dismissViewController(false);
  pictures.finish();
}

}  // namespace AppCommands
