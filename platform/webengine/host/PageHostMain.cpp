// The page host: the process that runs the page engine (its toolkit, its web views and, when the
// environment has no display, a display server of its own) for the app that started it. It reads
// the app's requests from the socket on descriptor 3 and answers there (PageHostWire.h); it
// decides nothing the app decides (which navigations go, which markup is shown, the engine's
// processes' budgets) and only bounds what the engine does (a load, a script, a picture). It draws
// on the display the app names (one the app started, or the environment's).
//
// It is the app's to end: it runs in a process group of its own, which the app ends whole, and it
// ends that group itself the moment the app's end of the socket closes (the app gone, however it
// went). The kernel ends it when the app's process goes, should it be stopped then.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Context.h"
#include "platform/webengine/HeadlessDisplay.h"
#include "platform/webengine/LocalNetworkFilter.h"
#include "platform/webengine/PageHostWire.h"
#include "platform/webengine/PrivateFolder.h"

namespace {

using namespace platform::webengine::wire;  // the bounds both sides keep
using platform::webengine::wire::GoneCause;
using platform::webengine::wire::GoneTarget;
using platform::webengine::wire::Kind;
using platform::webengine::wire::Reader;
using platform::webengine::wire::Writer;

constexpr int kSocket = 3;
// The longest log line sent: the engine's messages may quote what a page did.
constexpr std::size_t kMaxLogBytes = 4096;

// Ends everything this host runs (its display's server and the engine's processes in its group)
// and itself.
[[noreturn]] void endAll() {
  ::kill(0, SIGKILL);
  ::_exit(1);
}

// Whether the app (this process's parent) is stopped (the user's Ctrl-Z): it reads nothing then,
// and its silence is not its end.
bool appStopped() {
  std::ifstream stat("/proc/" + std::to_string(::getppid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() &&
         (line[nameEnd + 2] == 'T' || line[nameEnd + 2] == 't');
}

// Sends one frame to the app; false, and nothing sent, for a frame longer than any may be. A
// socket that cannot take it, or takes none of it for kSilenceSeconds while the app runs, means
// the app is gone.
bool send(Writer& writer) {
  const std::string& frame = writer.frame();
  if (writer.tooLong()) return false;
  std::size_t sent = 0;
  const auto silence = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kSilenceSeconds));
  auto until = std::chrono::steady_clock::now() + silence;
  while (sent < frame.size()) {
    const ssize_t n =
        ::send(kSocket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      auto now = std::chrono::steady_clock::now();
      if (now >= until) {
        if (!appStopped()) endAll();
        until = now + silence;  // counted again from the app's resume
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
      pollfd writable{kSocket, POLLOUT, 0};
      if (::poll(&writable, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) endAll();
      continue;
    }
    if (n <= 0) endAll();
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void sendLog(bool warning, const std::string& text) {
  Writer w(Kind::Log);
  w.flag(warning).text(text.size() > kMaxLogBytes ? text.substr(0, kMaxLogBytes) + "..." : text);
  send(w);
}

bool hasScheme(const std::string& url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Places no page may navigate to: local files and documents made by a page itself.
bool isLocalURL(const std::string& url) {
  for (std::string_view scheme : {"file", "data", "blob", "filesystem", "javascript"}) {
    if (hasScheme(url, scheme)) return true;
  }
  return false;
}

struct PageError {
  std::int64_t code;
  std::string text;
};

// The platform's URL error codes the host reports.
constexpr std::int64_t kCancelled = -999;
constexpr std::int64_t kUnknown = -1;
constexpr std::int64_t kTimedOut = -1001;
constexpr std::int64_t kCannotConnectToHost = -1004;
constexpr std::int64_t kNetworkConnectionLost = -1005;

// GLib's messages go to the app's log.
GLogWriterOutput writeEngineLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  std::string line = "page engine:";
  for (gsize i = 0; i < count; ++i) {
    if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].length < 0) {
      line += ' ';
      line += static_cast<const char*>(fields[i].value);
    }
  }
  sendLog((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0, line);
  return G_LOG_WRITER_HANDLED;
}

// How deep the host is in waits that run the engine's events themselves: the app's requests wait
// (and are answered in order) until none is under way; pings are answered at once.
int gNesting = 0;
// Runs the requests that waited, on a later pass of the loop.
void runWaitingRequestsLater();

// Runs the engine's events until `done` answers true or `seconds` pass; answers done().
bool runEngineUntil(const std::function<bool()>& done, double seconds) {
  auto expired = std::make_shared<bool>(false);
  auto* held = new std::shared_ptr<bool>(expired);
  const guint timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max(1.0, seconds * 1000)),
      +[](gpointer flag) -> gboolean {
        **static_cast<std::shared_ptr<bool>*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer flag) { delete static_cast<std::shared_ptr<bool>*>(flag); });
  ++gNesting;
  while (!done() && !*expired) g_main_context_iteration(nullptr, TRUE);
  --gNesting;
  if (!*expired) g_source_remove(timer);
  // Requests that came in the wait run once the outermost one is over.
  if (gNesting == 0) runWaitingRequestsLater();
  return done();
}

struct Engine {
  std::string folder;
  std::string userAgent;
  std::size_t memoryLimitBytes = 0;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitUserContentFilterStore* filterStore = nullptr;
  std::map<std::set<std::string>, WebKitUserContentFilter*> filters;
  // The display's socket file, for a display of this machine ("" for one over the network).
  std::string displaySocket;
};
Engine gEngine;

// Why a page's process cannot open the display, if it cannot: a page's process runs in the
// engine's sandbox, which reaches a display of this machine by its socket file only (the engine
// would end this whole host, not only the page, on a process that could not start).
std::optional<std::string> displayUnreachable() {
  struct stat info {};
  if (gEngine.displaySocket.empty() ||
      (::stat(gEngine.displaySocket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))) {
    return std::nullopt;
  }
  return "the display's socket file " + gEngine.displaySocket + " is not there";
}

// The compiled rules letting a page's content reach the `allowed` local origins and no other
// local address: made once for each set; null when the engine cannot make them.
WebKitUserContentFilter* requestFilter(const std::set<std::string>& allowed) {
  if (auto found = gEngine.filters.find(allowed); found != gEngine.filters.end()) {
    return found->second;
  }
  if (!gEngine.filterStore) {
    gEngine.filterStore = webkit_user_content_filter_store_new((gEngine.folder + "/rules").c_str());
  }
  struct Made {
    bool done = false;
    WebKitUserContentFilter* filter = nullptr;
  };
  auto made = std::make_shared<Made>();
  const std::string rules = platform::webengine::localNetworkRules(allowed);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  const std::string name = "requests-" + std::to_string(gEngine.filters.size());
  webkit_user_content_filter_store_save(
      gEngine.filterStore, name.c_str(), source, nullptr,
      +[](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Made>> held(static_cast<std::shared_ptr<Made>*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            reinterpret_cast<WebKitUserContentFilterStore*>(store), result, &error);
        if (error) {
          sendLog(true, std::string("page engine: the rules for pages' requests: ") +
                            (error->message ? error->message : ""));
          g_error_free(error);
        }
        if (held->use_count() > 1) {
          (*held)->filter = filter;
        } else if (filter) {
          webkit_user_content_filter_unref(filter);  // the page gave up waiting
        }
        (*held)->done = true;
      },
      new std::shared_ptr<Made>(made));
  g_bytes_unref(source);
  runEngineUntil([&] { return made->done; }, kRulesWaitSeconds);
  if (!made->filter) return nullptr;
  gEngine.filters.emplace(allowed, made->filter);
  return made->filter;
}

// One web view's page: an offscreen window holding the engine's view, made at the first use.
// Every load and every script has its time: a page past it is ended (its process with it).
class HostedPage {
 public:
  explicit HostedPage(std::int64_t id) : id_(id) {}

  ~HostedPage() {
    stopTimer(loadTimer_);
    stopTimer(scriptTimer_);
    // Navigations the app never answered go nowhere.
    for (auto& [id, decision] : decisions_) {
      webkit_policy_decision_ignore(decision.first);
      g_object_unref(decision.first);
    }
    if (web_) {
      g_signal_handlers_disconnect_matched(web_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      // The page's process goes with its view, now rather than when the engine gets round to it.
      webkit_web_view_terminate_web_process(web_);
      gtk_widget_destroy(window_);
    }
    if (content_) g_object_unref(content_);
  }

  void load(std::int64_t load, const std::string& url, std::optional<std::string> markup, int width,
            int height, const std::set<std::string>& allowed, double processStartSeconds) {
    if (pendingLoad_) {
      loadEnded(*pendingLoad_, PageError{kCancelled, "replaced by a new load"});
      pendingLoad_.reset();
    }
    if (auto why = unreachable()) {
      loadEnded(load, PageError{kCannotConnectToHost, "the page cannot be shown: " + *why});
      return;
    }
    ensureView(width, height);
    fitTo(width, height);
    if (!limitRequests(allowed)) {
      loadEnded(load,
                PageError{kUnknown, "the page's requests cannot be limited, so it is not shown"});
      return;
    }
    pendingLoad_ = load;
    failure_.reset();
    ended_ = false;
    committed_ = false;
    ownLoad_ = true;
    // Until the engine began it (its process runs): the machine's time, as the app gives it.
    processStarted_ = false;
    startTimer(loadTimer_, processStartSeconds, &HostedPage::onLoadTooLong);
    if (markup) {
      webkit_web_view_load_html(web_, markup->c_str(), url.c_str());
    } else {
      webkit_web_view_load_uri(web_, url.c_str());
    }
  }

  void stopLoading() {
    if (web_) webkit_web_view_stop_loading(web_);
  }

  void script(std::int64_t call, const std::string& script, int width, int height) {
    std::optional<std::string> answer = std::string();
    if (!script.empty() && !ended_ && !unreachable()) {
      ensureView(width, height);
      answer = answerOf(script, kScriptWaitSeconds);
      if (!answer && !ended_) scriptRanTooLong();
      if (answer && answer->size() > kMaxTextBytes) {
        sendLog(true, "page engine: a script's answer of " + std::to_string(answer->size() >> 20) +
                          " MB is longer than an answer may be; it is no answer");
        answer.reset();
      }
    }
    Writer w(Kind::ScriptAnswer);
    w.number(call).flag(answer.has_value()).text(answer.value_or(""));
    send(w);
  }

  void scriptLater(const std::string& script) { waitingScripts_.push_back(script); }

  void picture(std::int64_t call, int width, int height) {
    std::string pixels;
    int taken[2] = {0, 0};
    if (web_ && hasPage_) {
      fitTo(width, height);
      struct Picture {
        bool done = false;
        cairo_surface_t* surface = nullptr;
      };
      auto picture = std::make_shared<Picture>();
      webkit_web_view_get_snapshot(
          web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Picture>> held(
                static_cast<std::shared_ptr<Picture>*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(
                reinterpret_cast<WebKitWebView*>(source), result, &error);
            if (error) g_error_free(error);
            if (held->use_count() > 1) {
              (*held)->surface = surface;
            } else if (surface) {
              cairo_surface_destroy(surface);  // the drawing gave up waiting
            }
            (*held)->done = true;
          },
          new std::shared_ptr<Picture>(picture));
      runEngineUntil([&] { return picture->done; }, kPictureWaitSeconds);
      if (cairo_surface_t* surface = picture->surface) {
        // The picture as the app draws pictures: its bitmap's bytes.
        const platform::graphics::Bitmap bitmap =
            platform::graphics::bitmapFromCairoSurface(surface);
        if (bitmap.width() <= 4096 && bitmap.height() <= 4096) {
          pixels.assign(reinterpret_cast<const char*>(bitmap.data()), bitmap.byteCount());
          taken[0] = bitmap.width();
          taken[1] = bitmap.height();
        }
        cairo_surface_destroy(surface);
        picture->surface = nullptr;
      }
    }
    Writer w(Kind::PictureTaken);
    w.number(call).number(taken[0]).number(taken[1]).text(pixels);
    send(w);
  }

  void tap(double x, double y, int width, int height) {
    if (!web_) return;
    fitTo(width, height);
    GtkWidget* widget = reinterpret_cast<GtkWidget*>(web_);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_display_get_default();
    if (!window || !display) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    // The finger comes to the point first, so the page knows what lies under it.
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = static_cast<GdkWindow*>(g_object_ref(window));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = x;
    motion->motion.y = y;
    motion->motion.x_root = x;
    motion->motion.y_root = y;
    gdk_event_set_device(motion, pointer);
    gtk_widget_event(widget, motion);
    gdk_event_free(motion);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = static_cast<GdkWindow*>(g_object_ref(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = x;
      event->button.y_root = y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, pointer);
      gtk_widget_event(widget, event);
      gdk_event_free(event);  // releases the window
    }
  }

  // The app's answer about a navigation the page asked for.
  void decide(std::int64_t id, bool go, const std::set<std::string>& allowed) {
    auto found = decisions_.find(id);
    if (found == decisions_.end()) return;
    auto [decision, url] = std::move(found->second);
    decisions_.erase(found);
    // A page's content reaches another local origin only through the user's tap on a link.
    if (go && !limitRequests(allowed)) go = false;
    if (go) {
      agreedURL_ = url;
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    g_object_unref(decision);
  }

 private:
  // Why the page's process (a new one at a load, where the engine may start one) cannot open the
  // display, said once in the app's log.
  static std::optional<std::string> unreachable() {
    auto why = displayUnreachable();
    static bool said = false;
    if (why && !std::exchange(said, true)) {
      sendLog(true, "page engine: pages are not shown: " + *why);
    }
    return why;
  }

  void ensureView(int width, int height) {
    if (web_) return;
    window_ = gtk_offscreen_window_new();
    content_ = webkit_user_content_manager_new();
    web_ = static_cast<WebKitWebView*>(g_object_new(
        webkit_web_view_get_type(), "web-context", gEngine.context, "settings", gEngine.settings,
        "user-content-manager", content_, "is-ephemeral", TRUE, nullptr));
    // Its store takes no cookies: a page setting thousands of them would keep the network
    // process, which every page shares, busy long after the page is gone.
    webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(
                                                webkit_web_view_get_website_data_manager(web_)),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
    gtk_container_add(reinterpret_cast<GtkContainer*>(window_), reinterpret_cast<GtkWidget*>(web_));
    connect("decide-policy", G_CALLBACK(&HostedPage::onDecidePolicy));
    connect("load-changed", G_CALLBACK(&HostedPage::onLoadChanged));
    connect("load-failed", G_CALLBACK(&HostedPage::onLoadFailed));
    connect("web-process-terminated", G_CALLBACK(&HostedPage::onProcessEnded));
    refusePagesRequests();
    fitTo(width, height);
    gtk_widget_show_all(window_);
  }

  // No request of a page opens anything: each the engine would answer with a window, a dialog,
  // a menu or a chooser of its own is refused here. Some of those answers run a loop of their
  // own (the print dialog); the others wait for a user who is not there.
  void refusePagesRequests() {
    connect("create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                     gpointer) -> GtkWidget* { return nullptr; }));
    // Alerts, confirmations, prompts and questions on leaving a page: none shown, each answered
    // as dismissed.
    connect("script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*,
                                            gpointer) -> gboolean { return TRUE; }));
    connect("print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
              return TRUE;
            }));
    connect("run-file-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request,
                                               gpointer) -> gboolean {
              webkit_file_chooser_request_cancel(request);
              return TRUE;
            }));
    connect("run-color-chooser", G_CALLBACK(+[](WebKitWebView*, WebKitColorChooserRequest* request,
                                                gpointer) -> gboolean {
              webkit_color_chooser_request_cancel(request);
              return TRUE;
            }));
    connect("show-option-menu", G_CALLBACK(+[](WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*,
                                               GdkRectangle*, gpointer) -> gboolean {
              webkit_option_menu_close(menu);
              return TRUE;
            }));
    connect("context-menu",
            G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) -> gboolean { return TRUE; }));
    // Permissions (notifications, places, devices, storage) are denied, and said to be.
    connect("permission-request",
            G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
              webkit_permission_request_deny(request);
              return TRUE;
            }));
    connect(
        "query-permission-state",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) -> gboolean {
          webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
          return TRUE;
        }));
    connect("show-notification", G_CALLBACK(+[](WebKitWebView*, WebKitNotification*,
                                                gpointer) -> gboolean { return TRUE; }));
    // A server asking for a login gets none.
    connect("authenticate", G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request,
                                           gpointer) -> gboolean {
              webkit_authentication_request_cancel(request);
              return TRUE;
            }));
    connect("enter-fullscreen",
            G_CALLBACK(+[](WebKitWebView*, gpointer) -> gboolean { return TRUE; }));
  }

  void connect(const char* signal, GCallback callback) {
    g_signal_connect_data(web_, signal, callback, this, nullptr, static_cast<GConnectFlags>(0));
  }

  // Puts in place the rules letting the page's content reach the `allowed` local origins only.
  bool limitRequests(const std::set<std::string>& allowed) {
    if (filter_ && filteredFor_ == allowed) return true;
    WebKitUserContentFilter* filter = requestFilter(allowed);
    if (!filter) return false;
    webkit_user_content_manager_remove_all_filters(content_);
    webkit_user_content_manager_add_filter(content_, filter);
    filter_ = filter;
    filteredFor_ = allowed;
    return true;
  }

  // The answer of a script run in the page as text ("" for none), or nullopt when it has not
  // come within `seconds` (or the page went meanwhile).
  std::optional<std::string> answerOf(const std::string& script, double seconds) {
    struct Answer {
      bool done = false;
      std::string text;
    };
    auto answer = std::make_shared<Answer>();
    webkit_web_view_evaluate_javascript(
        web_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Answer>> held(
              static_cast<std::shared_ptr<Answer>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(
              reinterpret_cast<WebKitWebView*>(source), result, &error);
          if (value) {
            if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
              gchar* text = jsc_value_to_string(value);
              if (text) (*held)->text = text;
              g_free(text);
            }
            g_object_unref(value);
          }
          if (error) g_error_free(error);
          (*held)->done = true;
        },
        new std::shared_ptr<Answer>(answer));
    if (!runEngineUntil([&] { return answer->done || ended_; }, seconds) || ended_) {
      return std::nullopt;
    }
    return answer->text;
  }

  // Sizes the page; a page on show is waited for (a little) until it is laid out at the new
  // size, so that a tap sent next lands where the view shows it.
  void fitTo(int width, int height) {
    width = std::clamp(width, 1, 4096);
    height = std::clamp(height, 1, 4096);
    if (!web_ || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(reinterpret_cast<GtkWidget*>(web_), width, height);
    gtk_window_resize(reinterpret_cast<GtkWindow*>(window_), width, height);
    if (!hasPage_ || ended_) return;
    const std::string laidOut = std::to_string(width) + "x" + std::to_string(height);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(kResizeWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = answerOf("innerWidth + 'x' + innerHeight", kResizeWaitSeconds);
      if (!answer || *answer == laidOut) return;
      runEngineUntil([] { return false; }, 0.005);
    }
  }

  using TimerHandler = void (HostedPage::*)();

  void startTimer(guint& timer, double seconds, TimerHandler handler) {
    stopTimer(timer);
    struct Armed {
      HostedPage* page;
      guint* timer;
      TimerHandler handler;
    };
    timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
        +[](gpointer data) -> gboolean {
          auto* armed = static_cast<Armed*>(data);
          *armed->timer = 0;
          (armed->page->*armed->handler)();
          return G_SOURCE_REMOVE;
        },
        new Armed{this, &timer, handler}, +[](gpointer data) { delete static_cast<Armed*>(data); });
  }

  static void stopTimer(guint& timer) {
    if (timer) g_source_remove(timer);
    timer = 0;
  }

  void onLoadTooLong() {
    const std::string what =
        committed_ ? "did not load within " + std::to_string(int(kPageLoadSeconds)) +
                         " s of its first bytes"
        : processStarted_ ? "did not begin within " + std::to_string(int(kPageStartSeconds)) +
                                " s of its process's start"
                          : "had no process within the command's time";
    sendLog(true, "page engine: a page " + what + "; it was ended");
    endPage(PageError{kTimedOut, "the page " + what});
  }

  void scriptRanTooLong() {
    // A script that does not end holds the page's process: the page goes with it.
    sendLog(true, "page engine: a script ran too long; its page was ended");
    endPage(PageError{kTimedOut, "a script of the page ran too long"});
  }

  // Ends the page and its process for what it did.
  void endPage(const PageError& error) {
    if (ended_) return;
    pageGone(error, GoneCause::OwnDoing);
    webkit_web_view_terminate_web_process(web_);
  }

  // The page is gone (ended, or its process died): no script waits for it, and the load under
  // way, else the page on show, fails with `error`.
  void pageGone(const PageError& error, GoneCause cause) {
    ended_ = true;
    hasPage_ = false;
    stopTimer(loadTimer_);
    stopTimer(scriptTimer_);
    waitingScripts_.clear();
    scriptsRunning_ = 0;
    GoneTarget target = GoneTarget::Shown;
    std::int64_t load = 0;
    if (pendingLoad_) {
      target = GoneTarget::AskedLoad;
      load = *std::exchange(pendingLoad_, std::nullopt);
    } else if (pageLoadActive_) {
      pageLoadActive_ = false;
      target = GoneTarget::PageLoad;
    }
    Writer w(Kind::Gone);
    w.number(id_).number(load).number(error.code).text(error.text);
    w.number(static_cast<std::int64_t>(cause)).number(static_cast<std::int64_t>(target));
    send(w);
  }

  void loadEnded(std::int64_t load, const std::optional<PageError>& error) {
    Writer w(Kind::LoadEnded);
    w.number(id_).number(load).flag(error.has_value());
    w.number(error ? error->code : 0).text(error ? error->text : "");
    send(w);
  }

  // Runs the scripts asked for while the page loaded, each in turn without waiting for the
  // answer; the page is ended when they have not all answered in time.
  void runWaitingScripts() {
    auto scripts = std::exchange(waitingScripts_, {});
    if (scripts.empty()) return;
    scriptsRunning_ += static_cast<int>(scripts.size());
    startTimer(scriptTimer_, kScriptWaitSeconds, &HostedPage::scriptRanTooLong);
    for (const auto& script : scripts) {
      webkit_web_view_evaluate_javascript(
          web_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<HostedPage*>> held(
                static_cast<std::weak_ptr<HostedPage*>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                reinterpret_cast<WebKitWebView*>(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            auto alive = held->lock();
            HostedPage* page = alive ? *alive : nullptr;
            if (page && page->scriptsRunning_ > 0 && --page->scriptsRunning_ == 0) {
              stopTimer(page->scriptTimer_);
            }
          },
          new std::weak_ptr<HostedPage*>(self_));
    }
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<HostedPage*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // What the engine cannot show is not downloaded either.
      auto* response = reinterpret_cast<WebKitResponsePolicyDecision*>(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (self->ownLoad_) {  // the load the app asked for, already agreed by its view's delegate
      self->ownLoad_ = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (isLocalURL(url)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // The app asks the view's delegate; the engine waits for the answer.
    g_object_ref(decision);
    const std::int64_t id = ++self->lastDecision_;
    self->decisions_.emplace(id, std::make_pair(decision, url));
    Writer w(Kind::Ask);
    w.number(self->id_).number(id).text(url);
    w.number(navigationTypeOf(webkit_navigation_action_get_navigation_type(action),
                              webkit_navigation_action_get_mouse_button(action)));
    if (!send(w)) self->decide(id, false, {});  // an address too long to ask about goes nowhere
    return TRUE;
  }

  // The navigation types as the app's web views number them (LinkClicked, FormSubmitted,
  // BackForward, Reload, FormResubmitted, Other). A link followed because of a tap carries the
  // mouse button; a script's click does not.
  static std::int64_t navigationTypeOf(WebKitNavigationType type, guint mouseButton) {
    switch (type) {
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return mouseButton != 0 ? 0 : 5;
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return 1;
      case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return 2;
      case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return 3;
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return 4;
      default:
        return 5;
    }
  }

  static void onLoadChanged(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<HostedPage*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // Its first bytes are in (and its process runs): the rest has its own, shorter time.
      self->committed_ = true;
      if (self->loadTimer_) {
        self->startTimer(self->loadTimer_, kPageLoadSeconds, &HostedPage::onLoadTooLong);
      }
    } else if (event == WEBKIT_LOAD_STARTED) {
      self->committed_ = false;
      self->ownLoad_ = false;
      self->failure_.reset();
      self->processStarted_ = true;
      if (self->pendingLoad_) {
        // The app counts the wait for the page's process as the engine's start, not the page's:
        // the page's own time begins now.
        if (self->loadTimer_) {
          self->startTimer(self->loadTimer_, kPageStartSeconds, &HostedPage::onLoadTooLong);
        }
        Writer w(Kind::LoadStarted);
        w.number(self->id_).number(*self->pendingLoad_);
        send(w);
        return;
      }
      // A navigation of the page's own, agreed by the app. The engine names the page it leaves
      // until the new one commits: the page is the one last agreed to.
      std::string url = std::exchange(self->agreedURL_, {});
      if (url.empty()) {
        const gchar* uri = webkit_web_view_get_uri(web);
        url = uri ? uri : "";
      }
      self->pageLoadActive_ = true;
      self->ended_ = false;
      self->startTimer(self->loadTimer_, kPageStartSeconds, &HostedPage::onLoadTooLong);
      Writer w(Kind::PageLoadStarted);
      w.number(self->id_).text(url);
      send(w);
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (self->ended_) return;  // told already
      stopTimer(self->loadTimer_);
      self->hasPage_ = !self->failure_;
      if (self->hasPage_) {
        self->runWaitingScripts();
      } else {
        self->waitingScripts_.clear();
      }
      if (self->pendingLoad_) {
        self->loadEnded(*std::exchange(self->pendingLoad_, std::nullopt), self->failure_);
      } else if (self->pageLoadActive_) {
        self->pageLoadActive_ = false;
        Writer w(Kind::PageLoadEnded);
        w.number(self->id_).flag(self->failure_.has_value());
        w.number(self->failure_ ? self->failure_->code : 0);
        w.text(self->failure_ ? self->failure_->text : "");
        send(w);
      }
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data) {
    auto* self = static_cast<HostedPage*>(data);
    const bool cancelled = error && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    self->failure_ = PageError{
        cancelled ? kCancelled : kCannotConnectToHost,
        std::string("the page did not load: ") + (uri ? uri : "") +
            (error && error->message ? std::string(" (") + error->message + ")" : std::string())};
    return TRUE;
  }

  static void onProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                             gpointer data) {
    auto* self = static_cast<HostedPage*>(data);
    if (self->ended_) return;  // ended here, and told already
    self->pageGone(PageError{kNetworkConnectionLost, "the page's process ended"},
                   reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? GoneCause::ProcessOverMemory
                                                                      : GoneCause::ProcessEnded);
  }

  std::int64_t id_;
  // Held by the engine's callbacks that may come after the page went.
  std::shared_ptr<HostedPage*> self_ = std::make_shared<HostedPage*>(this);
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitUserContentFilter* filter_ = nullptr;
  std::set<std::string> filteredFor_;
  int width_ = 0;
  int height_ = 0;
  // The load the app asked for, told when it ends.
  std::optional<std::int64_t> pendingLoad_;
  std::optional<PageError> failure_;
  // Whether a navigation of the page's own is under way.
  bool pageLoadActive_ = false;
  // Set from a load the app asked for until the engine asks about it.
  bool ownLoad_ = false;
  // The page the app last agreed the page may go to.
  std::string agreedURL_;
  // Navigations waiting for the app's answer, with where they go.
  std::map<std::int64_t, std::pair<WebKitPolicyDecision*, std::string>> decisions_;
  std::int64_t lastDecision_ = 0;
  // Scripts asked for while the page loaded, in order, and those of them still running.
  std::vector<std::string> waitingScripts_;
  int scriptsRunning_ = 0;
  bool hasPage_ = false;
  bool ended_ = false;
  bool committed_ = false;
  guint loadTimer_ = 0;
  bool processStarted_ = false;  // the engine began the load asked for (its process runs)
  guint scriptTimer_ = 0;
};

std::map<std::int64_t, std::unique_ptr<HostedPage>> gPages;

HostedPage& page(std::int64_t id) {
  auto& made = gPages[id];
  if (!made) made = std::make_unique<HostedPage>(id);
  return *made;
}

std::set<std::string> asSet(const std::vector<std::string>& origins) {
  return {origins.begin(), origins.end()};
}

// One request of the app; false when it cannot be read.
bool handle(const std::string& body) {
  Reader r(body);
  auto kind = r.kind();
  if (!kind) return false;
  switch (*kind) {
    case Kind::Load: {
      auto id = r.number();
      auto load = r.number();
      auto url = r.text();
      auto isMarkup = r.flag();
      auto markup = r.text();
      auto width = r.number();
      auto height = r.number();
      auto allowed = r.texts();
      auto processStart = r.number();
      if (!r.whole() || *processStart < 0) return false;
      page(*id).load(*load, *url, *isMarkup ? markup : std::nullopt, static_cast<int>(*width),
                     static_cast<int>(*height), asSet(*allowed),
                     std::max(0.1, static_cast<double>(*processStart) / 1000));
      return true;
    }
    case Kind::StopLoading: {
      auto id = r.number();
      if (!r.whole()) return false;
      page(*id).stopLoading();
      return true;
    }
    case Kind::Script: {
      auto id = r.number();
      auto call = r.number();
      auto script = r.text();
      auto width = r.number();
      auto height = r.number();
      if (!r.whole()) return false;
      page(*id).script(*call, *script, static_cast<int>(*width), static_cast<int>(*height));
      return true;
    }
    case Kind::ScriptLater: {
      auto id = r.number();
      auto script = r.text();
      if (!r.whole()) return false;
      page(*id).scriptLater(*script);
      return true;
    }
    case Kind::Picture: {
      auto id = r.number();
      auto call = r.number();
      auto width = r.number();
      auto height = r.number();
      if (!r.whole()) return false;
      page(*id).picture(*call, static_cast<int>(*width), static_cast<int>(*height));
      return true;
    }
    case Kind::Tap: {
      auto id = r.number();
      auto x = r.number();
      auto y = r.number();
      auto width = r.number();
      auto height = r.number();
      if (!r.whole()) return false;
      // Points travel in thousandths of a point.
      page(*id).tap(static_cast<double>(*x) / 1000, static_cast<double>(*y) / 1000,
                    static_cast<int>(*width), static_cast<int>(*height));
      return true;
    }
    case Kind::Decide: {
      auto id = r.number();
      auto decision = r.number();
      auto go = r.flag();
      auto allowed = r.texts();
      if (!r.whole()) return false;
      if (auto found = gPages.find(*id); found != gPages.end()) {
        found->second->decide(*decision, *go, asSet(*allowed));
      }
      return true;
    }
    case Kind::Close: {
      auto id = r.number();
      if (!r.whole()) return false;
      gPages.erase(*id);
      return true;
    }
    default:
      return false;
  }
}

platform::webengine::wire::FrameBuffer gIncoming;
std::deque<std::string> gWaiting;

void runWaitingRequests() {
  while (gNesting == 0 && !gWaiting.empty()) {
    std::string body = std::move(gWaiting.front());
    gWaiting.pop_front();
    if (!handle(body)) endAll();
  }
}

// Reads what the app sent; the app's end closed (or a frame that cannot be read) ends the host.
gboolean onSocket(gint fd, GIOCondition, gpointer) {
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
  if (n <= 0) endAll();
  gIncoming.append(buffer, static_cast<std::size_t>(n));
  bool unreadable = false;
  while (auto body = gIncoming.next(unreadable)) {
    Reader r(*body);
    if (r.kind() == Kind::Ping) {
      auto number = r.number();
      if (!r.whole()) endAll();
      Writer w(Kind::Pong);
      w.number(*number);
      send(w);
      continue;
    }
    gWaiting.push_back(std::move(*body));
  }
  if (unreadable) endAll();
  // Requests that came in a wait run once it is over (runEngineUntil).
  runWaitingRequests();
  return G_SOURCE_CONTINUE;
}

void runWaitingRequestsLater() {
  if (gWaiting.empty()) return;
  g_idle_add(
      +[](gpointer) -> gboolean {
        runWaitingRequests();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Reads the app's first frame, which says how to start (blocking: the app sends it at once).
std::optional<std::string> readStart() {
  bool unreadable = false;
  for (;;) {
    if (auto body = gIncoming.next(unreadable)) return body;
    if (unreadable) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::recv(kSocket, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    gIncoming.append(buffer, static_cast<std::size_t>(n));
  }
}

[[noreturn]] void failStart(const std::string& why) {
  Writer w(Kind::Failed);
  w.text(why);
  send(w);
  endAll();
}

// A path as a bus address's value: bytes other than a few plain ones escaped as %XX.
std::string busAddressValue(const std::string& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("-_/.\\*", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Starts the toolkit on the display the app named (the environment's when it named none) and the
// engine's context.
void startEngine(const std::string& display, const std::string& authority,
                 const std::string& proxyAddress) {
  const std::string folder = gEngine.folder;
  // The engine's whole world is the private folder, which the app removes: what the engine and
  // the toolkit would keep under the user's caches (the sandbox's notes, compiled shaders,
  // toolkit settings), its temporary files, and its runtime folder (where the sandbox keeps its
  // notes and sockets). No desktop service of the user's is asked for anything: the buses lead
  // nowhere (a socket path nothing listens on), so no accessibility bus, portal, settings or
  // file service is started or waited for, and the toolkit draws on the X display only.
  const std::string runtime = folder + "/run";
  // The sandbox's bus proxy listens below the runtime folder: a path past a socket's limit would
  // end the engine at its first page.
  if (folder.size() + platform::webengine::kEngineSocketRoom >
      platform::webengine::kLongestSocketPath) {
    failStart("its private folder's path is too long for the engine's sockets");
  }
  ::mkdir((folder + "/tmp").c_str(), 0700);
  ::mkdir(runtime.c_str(), 0700);
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::string noBus = "unix:path=" + busAddressValue(runtime + "/no-bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", noBus.c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("WEBKIT_A11Y_BUS_ADDRESS");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_USE_PORTAL", "0", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  std::string displayName = display;
  if (displayName.empty()) {
    const char* given = std::getenv("DISPLAY");
    if (!given || !*given) failStart("there is no display");
    displayName = given;
  } else {
    // The engine's own processes find the display through the environment.
    ::setenv("XAUTHORITY", authority.c_str(), 1);
    ::setenv("DISPLAY", displayName.c_str(), 1);
  }
  if (const auto number = platform::webengine::localDisplayNumber(displayName)) {
    gEngine.displaySocket =
        platform::webengine::DisplayFolders{}.sockets + "/X" + std::to_string(*number);
  }
  if (auto why = displayUnreachable()) failStart(*why);
  std::string displayArgument = "--display=" + displayName;
  char program[] = "zorvik-pagehost";
  char* arguments[] = {program, displayArgument.data(), nullptr};
  char** argv = arguments;
  int argc = 2;
  if (!gtk_init_check(&argc, &argv)) failStart("the display " + displayName + " cannot be opened");

  // Each page keeps its website data (cookies, storage, caches) in a store of its own in memory,
  // thrown away with it. The engine's own store keeps nothing (its folders are in the private
  // one).
  auto* data = static_cast<WebKitWebsiteDataManager*>(g_object_new(
      webkit_website_data_manager_get_type(), "base-data-directory", (folder + "/data").c_str(),
      "base-cache-directory", (folder + "/cache").c_str(), nullptr));
  // The pages' connections go through the app's proxy, which resolves their host names itself
  // and refuses local addresses (the content rules see only the addresses as written).
  WebKitNetworkProxySettings* proxySettings =
      webkit_network_proxy_settings_new(proxyAddress.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxySettings);
  webkit_network_proxy_settings_free(proxySettings);
  // A page's process that grows past the limit is ended (the page goes, the app stays).
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(
      memory, static_cast<unsigned>(gEngine.memoryLimitBytes >> 20));
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
  gEngine.context = static_cast<WebKitWebContext*>(
      g_object_new(webkit_web_context_get_type(), "website-data-manager", data,
                   "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(gEngine.context, TRUE);
  // Pages are shown once each: the engine keeps no copies of what they loaded for later ones (its
  // processes would fill with every ad's markup and pictures).
  webkit_web_context_set_cache_model(gEngine.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_user_agent(settings, gEngine.userAgent.c_str());
  gEngine.settings = settings;

  Writer ready(Kind::Ready);
  send(ready);
}

}  // namespace

// zorvik-pagehost <app's process>: the socket to the app on descriptor 3.
int main(int argc, char** argv) {
  // Ends with the app however the app ends; an app that ended before this line ran is gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A crash of the engine's (its processes inherit this) writes no core: each would hold the
  // whole of its address space.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (argc != 2 || std::strtol(argv[1], nullptr, 10) != ::getppid()) return 2;
  g_log_set_writer_func(&writeEngineLog, nullptr, nullptr);
  auto start = readStart();
  if (!start) endAll();
  Reader r(*start);
  auto kind = r.kind();
  auto folder = r.text();
  auto userAgent = r.text();
  auto memoryLimit = r.number();
  auto display = r.text();
  auto authority = r.text();
  auto proxy = r.text();
  if (!r.whole() || kind != Kind::Start || folder->empty() || *memoryLimit <= 0) endAll();
  gEngine.folder = *folder;
  gEngine.userAgent = *userAgent;
  gEngine.memoryLimitBytes = static_cast<std::size_t>(*memoryLimit);
  startEngine(*display, *authority, *proxy);
  g_unix_fd_add(kSocket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onSocket,
                nullptr);
  // Requests that came while the engine started.
  bool unreadable = false;
  while (auto body = gIncoming.next(unreadable)) gWaiting.push_back(std::move(*body));
  if (unreadable) endAll();
  runWaitingRequests();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  endAll();
}
