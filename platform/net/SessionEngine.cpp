// How a session moves bytes: every task becomes a Transfer owned by the network thread, which
// drives all of them through one libcurl multi handle. Redirects are followed here, not by
// libcurl, so each hop is checked (no HTTPS-to-HTTP downgrade, plain HTTP only where allowed)
// and offered to the delegate. Only http and https are spoken, for a request as for every hop of
// a redirect. A reply body larger than the session's limit (counted after decoding) ends the task
// with kURLErrorDataLengthExceedsMaximum. Time-outs are measured on Clock::current(), so a fake
// clock moves them: a transfer that makes no progress for its request time-out fails with -1001.
// The network thread sleeps until libcurl has work, a command arrives, the next time-out falls
// due on the system clock, or the fake clock it measures on moves (the clock wakes it).
// Results go to the delegate queue; a download's file is removed once its handler has run.
// A hop that sends a streamed body again asks the delegate for a new stream; a data task whose
// response is answered BecomeDownload goes on as a new download task.

#include "platform/net/SessionEngine.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/app/PartialFile.h"
#include "platform/dispatch/SignalStack.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/net/HTTPCookie.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/TLSLibrary.h"
#include "platform/net/URLErrors.h"
#include "platform/net/URLSession.h"
#include "platform/net/UnfinishedTasks.h"

namespace platform::net {

namespace {

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool validHeaderName(const std::string& name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == ':' || c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t';
  });
}

std::string origin(const URL& url) {
  return asciiLowercase(url.scheme().value_or("")) + "://" +
         asciiLowercase(url.host().value_or("")) + ":" + std::to_string(url.port().value_or(-1));
}

}  // namespace

// One task's transfer. Touched only on the network thread.
struct Transfer {
  std::shared_ptr<URLSessionTask> task;
  std::shared_ptr<URLSession> session;
  SessionEngine::State* engine = nullptr;
  // The session's own part; lives as long as `session`.
  SessionEngine::Session* own = nullptr;
  // Where the transfer holds (or waits for) one of its session's connection slots.
  std::string slotOrigin;
  bool holdsSlot = false;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  URLRequest request;
  std::string urlText;
  int redirects = 0;
  bool inMulti = false;
  bool paused = false;
  bool awaitingRedirectAnswer = false;
  // A request sent again waits for the delegate's new body stream.
  bool awaitingBodyStream = false;
  // The body waits for the delegate's answer to the response; a transfer that ends meanwhile
  // keeps its result here.
  bool awaitingResponseAnswer = false;
  std::optional<CURLcode> finishedWhileAwaiting;
  // An upload whose answer is its head: what it reads of the body, and, once a final head came,
  // when (uptime of `clock`) the transfer ends with it and how much of the body it took in.
  std::optional<AnswerBody> answerBody;
  std::optional<double> answerEndsAt;
  std::uint64_t answerBodyRead = 0;
  // An upload's head: when (uptime of `clock`) it must be complete, counted once its final
  // status line came and the request was sent whole, and the bytes it took so far.
  std::optional<double> headEndsAt;
  std::uint64_t headBytes = 0;
  bool finalHeadBegan = false;
  bool requestSent = false;
  // Held while an upload is in flight, until its answer was taken: an interrupt waits for it
  // (PendingRecords), so that an answer already there is read and recorded.
  std::shared_ptr<void> inFlight;

  int status = 0;
  HTTPHeaders headers;
  // The reply's "Set-Cookie" lines one by one (headers joins them with commas, and cookie dates
  // hold commas).
  std::vector<std::string> setCookieLines;
  bool headersDone = false;
  std::optional<URL> redirectTarget;
  ResponsePtr response;
  Data body;
  std::FILE* file = nullptr;
  std::string filePath;
  std::unique_ptr<InputStream> upload;
  OptionalError uploadError;
  OptionalError writeError;
  // Why the download's file could not be opened (errno), 0 when it was.
  int openErrno = 0;

  const Clock* clock = nullptr;
  double startedAt = 0;
  double lastActivity = 0;
  curl_off_t lastDown = -1, lastUp = -1;
  bool keepFile = false;  // a partial download kept for resuming
  ServerTrustCheck trust;
  char errorText[CURL_ERROR_SIZE] = {0};
};

// Read-only once made, except the pools and the slots, which are the network thread's own.
struct SessionEngine::Session {
  URLSessionConfiguration configuration;
  std::string anchorsPEM;
  // The session's own connection pools, made when a transfer first needs one: `pool` for
  // servers trusted in the session's own way, `cookieJar` (with its own connections too) for
  // transfers that keep cookies in the session.
  CURLSH* pool = nullptr;
  CURLSH* cookieJar = nullptr;
  // Transfers in the multi handle by origin, against HTTPMaximumConnectionsPerHost, and those
  // waiting for a slot in the order they came.
  std::map<std::string, int> slotsInUse;
  std::deque<Transfer*> waitingForSlot;
};

// A network thread with its multi handle: the one every session shares, or one a session keeps
// for itself.
struct SessionEngine::State : std::enable_shared_from_this<SessionEngine::State> {
  // The process's shared network thread: made on first use, never stopped, since tasks may
  // still run while the process exits. A child made by fork() has no copy of the thread, so its
  // first session starts one of its own (the parent's stays behind unused).
  static std::shared_ptr<State> shared() {
    static std::atomic<bool> forked{false};
    static std::mutex guard;
    static std::shared_ptr<State>* state = nullptr;
    std::lock_guard lock(guard);
    if (!state) pthread_atfork(nullptr, nullptr, [] { forked = true; });
    if (!state || forked.exchange(false))
      state = new std::shared_ptr<State>(std::make_shared<State>());
    return *state;
  }

  CURLM* multi = nullptr;
  // Guards commands, stopping and the start of the thread (the rest is the network thread's own).
  std::mutex mutex;
  std::vector<std::function<void()>> commands;
  bool started = false;
  bool stopping = false;
  std::thread thread;  // holds this State while it runs
  std::unordered_map<URLSessionTask*, std::unique_ptr<Transfer>> transfers;
  std::thread::id networkThread;  // set as the thread starts
  // The clock whose moves wake the network thread, and its listener token.
  std::shared_ptr<Clock> listenedClock;
  int clockListener = 0;

  State() {
    // The TLS library is prepared by the first transfer that may speak TLS (see launch()).
    static const bool curlReady = [] {
      bool ready = false;
      TLSLibrary::holdingBackSetUp(
          [&ready] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
      return ready;
    }();
    (void)curlReady;
    multi = curl_multi_init();
  }
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Runs work on the network thread, starting it with the first work; work that comes once the
  // thread stops is dropped.
  void post(std::function<void()> work);
  // Ends the thread; joins it unless called from it.
  void stop();
  void run();

  // Runs `work` on the network thread of `weak` if it still runs.
  static void postTo(const std::weak_ptr<State>& weak, std::function<void(State&)> work) {
    auto loop = weak.lock();
    if (!loop) return;
    State* raw = loop.get();
    loop->post([raw, work = std::move(work)] { work(*raw); });
  }

  // --- helpers run on the network thread ---

  bool onNetworkThread() const { return std::this_thread::get_id() == networkThread; }

  std::shared_ptr<URLSessionDelegate> delegateOf(const Transfer& t) const {
    return t.session ? t.session->delegate() : nullptr;
  }
  bool hasCompletion(const Transfer& t) const {
    std::lock_guard lock(t.task->mutex_);
    return t.task->dataCompletion_ || t.task->downloadCompletion_;
  }
  QueuePtr queueOf(const Transfer& t) const { return t.session->delegateQueue(); }

  void touch(Transfer& t) {
    auto clock = Clock::current();
    t.clock = clock.get();
    t.lastActivity = clock->uptime();
  }

  double requestTimeout(const Transfer& t) const {
    return t.request.timeoutInterval().value_or(t.own->configuration.timeoutIntervalForRequest);
  }
  double resourceTimeout(const Transfer& t) const {
    return t.request.timeoutIntervalForResource().value_or(
        t.own->configuration.timeoutIntervalForResource);
  }

  // The refusal of a request t's session may not send, if any.
  static OptionalError policyError(const Transfer& t, const URLRequest& request,
                                   const std::optional<URL>& from) {
    const URL& url = request.url();
    std::string scheme = asciiLowercase(url.scheme().value_or(""));
    std::string text = url.absoluteString();
    // Only web addresses: a URL from a server reply must never reach the device's own files.
    if (scheme != "http" && scheme != "https") return makeURLError(kURLErrorUnsupportedURL, text);
    std::string host = url.host().value_or("");
    if (host.empty()) return makeURLError(kURLErrorBadURL, text);
    bool loopback = NetworkLinkMonitor::isLoopbackHost(host);
    if (scheme == "http") {
      bool downgrade = from && asciiLowercase(from->scheme().value_or("")) == "https";
      if (downgrade || (!loopback && !t.own->configuration.allowsInsecureHTTP))
        return makeURLError(kURLErrorAppTransportSecurityRequiresSecureConnection, text);
    }
    if (!loopback && NetworkLinkMonitor::current()->linkStatus() == NetworkStatus::NotReachable)
      return makeURLError(kURLErrorNotConnectedToInternet, text);
    return std::nullopt;
  }

  Error errorFor(Transfer& t, CURLcode code) {
    if (code == CURLE_WRITE_ERROR && t.writeError) return *t.writeError;
    Error error = urlErrorForCurl(code, t.urlText, t.request.url().host().value_or(""), t.errorText,
                                  t.trust.refused());
    if (t.uploadError && error.code == kURLErrorRequestBodyStreamExhausted)
      error.userInfo.set(kUnderlyingErrorKey, t.uploadError->toString());
    return error;
  }

  // --- libcurl callbacks ---

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t.answerBody && !t.engine->headWithinBounds(t, n)) return 0;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
      size_t space = line.find(' ');
      t.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
      t.headers = HTTPHeaders();
      t.setCookieLines.clear();
      t.headersDone = false;
      // An interim answer (100 Continue, 103) is not the head: the body may still be on its way.
      if (t.answerBody && (t.status < 100 || t.status >= 200)) {
        t.finalHeadBegan = true;
        t.engine->startHeadBound(t);
      }
    } else if (line.empty()) {
      if (t.status >= 200) t.engine->headersComplete(t);
    } else {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        if (HTTPHeaders::namesEqual(line.substr(0, colon), "Set-Cookie"))
          t.setCookieLines.push_back(value);
        t.headers.add(line.substr(0, colon), value);
      }
    }
    t.engine->touch(t);
    return n;
  }

  // An upload's answer is its head, which must come whole within its bound of bytes (Limits'
  // replies.uploadAnswerBytes; interim answers, such as 100 Continue, count in it) and of time
  // (startHeadBound, checked in checkTimeouts). The time counts from the later of the
  // final head's first line and the end of the request: an interim answer that comes while the
  // body is still being sent, or a server that reads the body slowly, takes nothing from it.
  // False, with the failure kept, for a head over its bytes.
  bool headWithinBounds(Transfer& t, std::size_t arrived) {
    const Limits& limits = Limits::current();
    t.headBytes += arrived;
    if (t.headBytes <= limits.replies.uploadAnswerBytes) return true;
    t.writeError = makeURLError(kURLErrorBadServerResponse, t.urlText,
                                "The answer's head is longer than the limit of " +
                                    std::to_string(limits.replies.uploadAnswerBytes) + " bytes.");
    return false;
  }

  // A head that began is the service's answer on its way: it is waited for as long as the
  // request's own time-out (at least waits.uploadAnswerSeconds), so a service slow to end its head
  // has the upload taken rather than sent again, and a head that trickles or never ends is no
  // answer by then.
  void startHeadBound(Transfer& t) {
    if (t.headEndsAt || !t.finalHeadBegan || !t.requestSent) return;
    touch(t);
    t.headEndsAt =
        t.lastActivity + std::max(static_cast<double>(Limits::current().waits.uploadAnswerSeconds),
                                  requestTimeout(t));
  }
  void requestSentWhole(Transfer& t) {
    if (t.requestSent) return;
    t.requestSent = true;
    if (t.answerBody) startHeadBound(t);
  }

  // Makes room at once for the body the reply announces, within the reply limit (or, for a
  // session without one, the uncapped reply limit): a long reply is then held once, not grown by
  // copies that each need the old and the new buffer.
  static void reserveBody(Transfer& t) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        announced <= 0)
      return;
    const std::uint64_t room =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(announced),
                                t.own->configuration.maximumResponseBodyLength.value_or(
                                    Limits::current().replies.uncappedReplyBytes));
    t.body.vector().reserve(room);
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t arrived = size * count;
    size_t n = arrived;
    // An answer taken from its head reads no more of the body than it was given room for; then
    // the transfer stands still until it ends with the head.
    bool answerComplete = false;
    if (t.answerEndsAt) {
      const std::uint64_t room = t.redirectTarget ? 0 : t.answerBody->bytes - t.answerBodyRead;
      if (n >= room) {
        n = static_cast<size_t>(room);
        answerComplete = true;
        t.answerEndsAt = -1e300;
      }
      t.answerBodyRead += n;
      if (n == 0) return CURL_WRITEFUNC_PAUSE;
    }
    if (t.redirectTarget) return n;
    if (t.awaitingResponseAnswer) return CURL_WRITEFUNC_PAUSE;
    t.engine->touch(t);
    t.task->received_ += static_cast<std::int64_t>(n);
    if (auto limit = t.own->configuration.maximumResponseBodyLength;
        limit && static_cast<std::uint64_t>(t.task->received_) > *limit) {
      t.writeError = makeURLError(
          kURLErrorDataLengthExceedsMaximum, t.urlText,
          "The reply is larger than the limit of " + std::to_string(*limit) + " bytes.");
      return 0;
    }
    if (t.task->kind_ == URLSessionTask::Kind::Download) {
      if (!t.file || std::fwrite(data, 1, n, t.file) != n) {
        t.writeError = cannotWrite(t, t.file ? errno : 0);
        return 0;
      }
    } else if (t.engine->hasCompletion(t)) {
      if (t.body.empty()) reserveBody(t);
      t.body.append(data, n);
    } else if (auto delegate = t.engine->delegateOf(t)) {
      auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
      Data chunk(data, n);
      t.engine->queueOf(t)->async(
          [delegate, task, chunk = std::move(chunk)] { delegate->didReceiveData(*task, chunk); });
    }
    t.engine->queueProgress(t, false);
    return answerComplete ? CURL_WRITEFUNC_PAUSE : arrived;
  }

  static size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.upload) return 0;
    long n = t.upload->read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (n < 0) {
      t.uploadError =
          t.upload->error().value_or(makeURLError(kURLErrorRequestBodyStreamExhausted, t.urlText));
      return CURL_READFUNC_ABORT;
    }
    if (n == 0) t.engine->requestSentWhole(t);
    return static_cast<size_t>(n);
  }

  static int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    if (dlnow != t.lastDown || ulnow != t.lastUp) {
      bool sentMore = ulnow > t.lastUp && t.lastUp >= 0;
      t.lastDown = dlnow;
      t.lastUp = ulnow;
      t.engine->touch(t);
      if (ultotal > 0 && ulnow >= ultotal) t.engine->requestSentWhole(t);
      t.task->sent_ = static_cast<std::int64_t>(ulnow);
      if (ultotal > 0) t.task->expectedToSend_ = static_cast<std::int64_t>(ultotal);
      if (sentMore) t.engine->queueProgress(t, true);
    }
    return 0;
  }

  static CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (addsTrustAnchors(*t.own)) addTrustAnchorsPEM(sslctx, t.own->anchorsPEM);
    auto delegate = t.engine->delegateOf(t);
    if (delegate && delegate->handlesServerTrust()) t.trust.installOn(sslctx);
    return CURLE_OK;
  }

  // --- transfer steps ---

  void headersComplete(Transfer& t) {
    t.headersDone = true;
    touch(t);
    if (usesCookieStorage(t) && !t.setCookieLines.empty()) {
      t.own->configuration.HTTPCookieStorage->setCookies(
          HTTPCookie::cookiesWithSetCookieLines(t.setCookieLines, t.request.url()), t.request.url(),
          std::nullopt);
    }
    if (isRedirectStatus(t.status) && t.headers.contains("Location")) {
      auto target = URL::fromString(*t.headers.value("Location"), t.request.url());
      t.redirectTarget = target ? target : std::optional<URL>(URL());
      // An upload follows (or ends with) the redirect at once: its body is nothing to wait for.
      if (t.answerBody) t.answerEndsAt = t.lastActivity;
      return;
    }
    auto response = std::make_shared<HTTPURLResponse>(t.request.url(), t.status, t.headers);
    t.response = response;
    t.task->expectedToReceive_ = response->expectedContentLength();
    {
      std::lock_guard lock(t.task->mutex_);
      t.task->response_ = response;
    }
    if (t.answerBody) {
      // The head is the answer: it is taken now, and the body has its room and its wait.
      t.session->takeAnswerFromHead(*t.task, response);
      t.inFlight.reset();
      t.answerEndsAt = t.lastActivity + (t.answerBody->bytes > 0 ? t.answerBody->seconds : 0);
    }
    if (t.task->kind_ == URLSessionTask::Kind::Download) openDownloadFile(t);
    if (!hasCompletion(t) && t.task->kind_ != URLSessionTask::Kind::Download) {
      if (auto delegate = delegateOf(t)) {
        auto task = std::static_pointer_cast<URLSessionDataTask>(t.task);
        if (delegate->wantsResponseDisposition()) {
          t.awaitingResponseAnswer = true;
          queueOf(t)->async([loop = weak_from_this(), delegate, task, response] {
            delegate->didReceiveResponseWithDisposition(
                *task, *response, [loop, task](ResponseDisposition disposition) {
                  postTo(loop, [task, disposition](State& state) {
                    state.responseAnswered(task.get(), disposition);
                  });
                });
          });
        } else {
          queueOf(t)->async(
              [delegate, task, response] { delegate->didReceiveResponse(*task, *response); });
        }
      }
    }
  }

  // A download's file is private to the user whatever the umask, and a link in its place is
  // not written through.
  static void openFile(Transfer& t, const char* mode) {
    const bool append = mode[0] == 'a';
    const int fd =
        FileIO::openPrivateFile(t.filePath.c_str(), O_CREAT | (append ? O_APPEND : O_TRUNC));
    t.file = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
    t.openErrno = t.file ? 0 : errno;
    if (fd >= 0 && !t.file) ::close(fd);
  }

  // The download's file could not be written: the system's reason (errno) is the failure reason
  // and the underlying error.
  static Error cannotWrite(const Transfer& t, int code) {
    Error error = makeURLError(kURLErrorCannotWriteToFile, t.urlText);
    if (!t.file && t.openErrno) code = t.openErrno;
    if (code) {
      const std::string reason = std::strerror(code);
      error.userInfo.set(kLocalizedFailureReasonErrorKey, reason);
      error.userInfo.set(kUnderlyingErrorKey,
                         Error::withDescription(kPOSIXErrorDomain, code, reason).toString());
    }
    return error;
  }

  void openDownloadFile(Transfer& t) {
    if (t.file) {
      // A new response after a redirect starts the file over.
      std::fclose(t.file);
      openFile(t, "wb");
      return;
    }
    std::optional<std::string> resumeFile;
    std::uint64_t resumeOffset = 0;
    {
      std::lock_guard lock(t.task->mutex_);
      resumeFile = t.task->resumeFile_;
      resumeOffset = t.task->resumeOffset_;
    }
    if (resumeFile && t.status == 206) {
      // The server sends the rest: append to what arrived before.
      t.filePath = *resumeFile;
      openFile(t, "ab");
      t.task->received_ = static_cast<std::int64_t>(resumeOffset);
      if (t.task->expectedToReceive_ >= 0)
        t.task->expectedToReceive_ += static_cast<std::int64_t>(resumeOffset);
      reportResumed(t, static_cast<std::int64_t>(resumeOffset));
    } else {
      if (resumeFile) {
        (void)HomeFolder::unlink(resumeFile->c_str());  // the whole file comes again
        reportResumed(t, 0);
      }
      std::string folder = Sandbox::tmp() + "/" + SessionEngine::kDownloadFolder;
      (void)FileIO::makeFolder(folder);  // a folder that cannot be made fails the open below
      t.filePath = folder + "/download-" + UUID().UUIDString() + std::string(PartialFile::kSuffix);
      openFile(t, "wb");
    }
    if (t.file) std::setvbuf(t.file, nullptr, _IOFBF, 256 * 1024);
  }

  // Tells the delegate of a download made from resume data where its file goes on.
  void reportResumed(Transfer& t, std::int64_t offset) {
    auto delegate = hasCompletion(t) ? nullptr : delegateOf(t);
    if (!delegate) return;
    auto task = std::static_pointer_cast<URLSessionDownloadTask>(t.task);
    std::int64_t expected = task->countOfBytesExpectedToReceive();
    queueOf(t)->async([delegate, task, offset, expected] {
      delegate->didResumeAtOffset(*task, offset, expected);
    });
  }

  void queueProgress(Transfer& t, bool upload) {
    auto delegate = hasCompletion(t) ? nullptr : delegateOf(t);
    URLSessionTask::ProgressHandler handler;
    {
      std::lock_guard lock(t.task->mutex_);
      handler = upload ? t.task->uploadProgress_ : t.task->downloadProgress_;
    }
    bool delegateWants = delegate && (upload || t.task->kind_ == URLSessionTask::Kind::Download);
    if (!handler && !delegateWants) return;
    auto& flag = upload ? t.task->uploadProgressQueued_ : t.task->progressQueued_;
    if (flag.exchange(true)) return;
    auto task = t.task;
    queueOf(t)->async([task, handler, delegate, upload, &flag] {
      flag = false;
      if (handler) handler(*task);
      if (!delegate) return;
      std::int64_t total = upload ? task->countOfBytesSent() : task->countOfBytesReceived();
      std::int64_t delta;
      {
        std::lock_guard lock(task->mutex_);
        auto& reported = upload ? task->reportedSent_ : task->reportedReceived_;
        delta = total - reported;
        reported = total;
      }
      if (delta <= 0) return;
      if (upload) {
        delegate->didSendBodyData(*task, delta, total, task->countOfBytesExpectedToSend());
      } else {
        delegate->didWriteData(static_cast<URLSessionDownloadTask&>(*task), delta, total,
                               task->countOfBytesExpectedToReceive());
      }
    });
  }

  static bool usesCookieStorage(const Transfer& t) {
    const URLSessionConfiguration& configuration = t.own->configuration;
    return configuration.HTTPCookieStorage && configuration.HTTPShouldSetCookies &&
           t.request.HTTPShouldHandleCookies();
  }

  // Cookies kept in the session's own jar (no cookie storage given).
  static bool usesCookieJar(const Transfer& t) {
    return t.own->configuration.HTTPShouldSetCookies && t.request.HTTPShouldHandleCookies() &&
           !usesCookieStorage(t);
  }

  // The session's extra roots are trusted on top of the system's: the TLS library's context is
  // changed behind libcurl's back, so libcurl cannot tell such connections apart.
  static bool addsTrustAnchors(const SessionEngine::Session& own) {
    return !own.anchorsPEM.empty() && own.configuration.trustsSystemRoots;
  }

  // Whether t may speak TLS: it asks for https, or a proxy from the environment may carry it
  // (loopback hosts bypass those, but the list is libcurl's to read).
  static bool mayUseTLS(const Transfer& t) {
    if (asciiLowercase(t.request.url().scheme().value_or("")) != "http") return true;
    for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
      const char* proxy = std::getenv(name);
      if (proxy && *proxy) return true;
    }
    return false;
  }

  // Whether t must use its session's own pool of connections and TLS sessions rather than the
  // one all sessions share: a server another session accepted may not be trusted here, and a
  // cookie jar belongs to one session.
  bool needsOwnPool(const Transfer& t) const {
    if (usesCookieJar(t)) return true;
    if (asciiLowercase(t.request.url().scheme().value_or("")) != "https") return false;
    auto delegate = delegateOf(t);
    return addsTrustAnchors(*t.own) || (delegate && delegate->handlesServerTrust());
  }

  // The delegate's decision on the server a handshake of t reached (on the network thread, which
  // waits for it).
  TrustDisposition decideTrust(Transfer& t, const ServerTrust& seen) {
    auto delegate = delegateOf(t);
    if (!delegate) return TrustDisposition::PerformDefaultHandling;
    if (!delegate->wantsTaskChallenges()) return delegate->evaluateServerTrust(*t.session, seen);
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace.host = seen.host;
    challenge.protectionSpace.port = t.request.url().port().value_or(443);
    challenge.protectionSpace.protocol = "https";
    challenge.protectionSpace.authenticationMethod = kURLAuthenticationMethodServerTrust;
    challenge.protectionSpace.serverTrust = seen;
    struct Answer {
      // Guards decision.
      std::mutex mutex;
      std::condition_variable ready;
      std::optional<TrustDisposition> decision;
    };
    auto answer = std::make_shared<Answer>();
    auto task = t.task;
    queueOf(t)->async([delegate, task, challenge, answer] {
      delegate->didReceiveChallenge(
          *task, challenge,
          [answer](URLSessionAuthChallengeDisposition disposition,
                   const std::optional<URLCredential>& credential) {
            TrustDisposition decision = TrustDisposition::CancelChallenge;
            if (disposition == URLSessionAuthChallengeDisposition::PerformDefaultHandling ||
                (disposition == URLSessionAuthChallengeDisposition::UseCredential &&
                 !(credential && credential->acceptsServerTrust)))
              decision = TrustDisposition::PerformDefaultHandling;
            else if (disposition == URLSessionAuthChallengeDisposition::UseCredential)
              decision = TrustDisposition::UseCredential;
            std::lock_guard lock(answer->mutex);
            if (!answer->decision) answer->decision = decision;
            answer->ready.notify_all();
          });
    });
    std::unique_lock lock(answer->mutex);
    if (!answer->ready.wait_for(lock, std::chrono::duration<double>(requestTimeout(t)),
                                [&] { return answer->decision.has_value(); }))
      return TrustDisposition::CancelChallenge;
    return *answer->decision;
  }

  // Whether sending t.request again needs a new body stream: its body is not bytes or a file
  // but came from a stream, which was read already.
  bool needsNewBodyStream(const Transfer& t) const {
    std::string method = asciiUppercase(t.request.HTTPMethod());
    if (method == "GET" || method == "HEAD") return false;
    if (t.request.HTTPBody() || t.request.HTTPBodyFile()) return false;
    std::lock_guard lock(t.task->mutex_);
    if (t.task->uploadFile_ || t.task->uploadData_) return false;
    return t.request.HTTPBodyStream() || t.task->original_.HTTPBodyStream();
  }

  // Sends t.request again (after a redirect), with a new body stream where one is needed.
  void relaunch(Transfer& t) {
    auto delegate = delegateOf(t);
    if (!delegate || !needsNewBodyStream(t)) return launch(t);
    {
      std::lock_guard lock(t.task->mutex_);
      t.task->current_ = t.request;
    }
    t.awaitingBodyStream = true;
    auto task = t.task;
    queueOf(t)->async([loop = weak_from_this(), delegate, task] {
      delegate->needNewBodyStream(*task, [loop, task](std::unique_ptr<InputStream> stream) {
        auto held = std::make_shared<std::unique_ptr<InputStream>>(std::move(stream));
        postTo(loop, [task, held](State& state) {
          state.bodyStreamAnswered(task.get(), std::move(*held));
        });
      });
    });
  }

  void bodyStreamAnswered(URLSessionTask* task, std::unique_ptr<InputStream> stream) {
    auto it = transfers.find(task);
    if (it == transfers.end() || !it->second->awaitingBodyStream) return;
    Transfer& t = *it->second;
    t.awaitingBodyStream = false;
    if (!stream) {
      return complete(t, makeURLError(kURLErrorRequestBodyStreamExhausted, t.urlText,
                                      "The request's body must be sent again and no new "
                                      "stream was given."));
    }
    launch(t, std::move(stream));
  }

  // Prepares the easy handle for t.request and adds it to the multi handle; the body comes from
  // `body` when given.
  void launch(Transfer& t, std::unique_ptr<InputStream> body = nullptr) {
    if (!t.easy) {
      t.easy = curl_easy_init();
    } else {
      curl_easy_reset(t.easy);
    }
    if (t.headerList) {
      curl_slist_free_all(t.headerList);
      t.headerList = nullptr;
    }
    t.status = 0;
    t.headers = HTTPHeaders();
    t.headersDone = false;
    t.redirectTarget.reset();
    t.awaitingResponseAnswer = false;
    t.finishedWhileAwaiting.reset();
    t.answerEndsAt.reset();
    t.answerBodyRead = 0;
    t.headEndsAt.reset();
    t.headBytes = 0;
    t.finalHeadBegan = false;
    t.requestSent = false;
    t.body = Data();
    t.errorText[0] = 0;
    t.trust.start(t.request.url().host().value_or(""),
                  [&t](const ServerTrust& seen) { return t.engine->decideTrust(t, seen); });
    t.lastDown = t.lastUp = -1;
    t.urlText = t.request.url().absoluteString();
    t.engine = this;
    if (mayUseTLS(t)) TLSLibrary::prepare();

    const URLSessionConfiguration& configuration = t.own->configuration;
    std::string& anchorsPEM = t.own->anchorsPEM;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, t.urlText.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // An upload's answer is its head: a body it takes in comes as sent, never inflated.
    if (t.answerBody) {
      curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    } else {
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &State::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &State::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &State::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Loopback traffic never goes through a proxy from the environment, and a proxy's own
    // CONNECT reply is not the server's response.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    if (auto minimum = configuration.TLSMinimumSupportedProtocol) {
      long version = *minimum == SSLProtocol::TLSv13   ? CURL_SSLVERSION_TLSv1_3
                     : *minimum == SSLProtocol::TLSv12 ? CURL_SSLVERSION_TLSv1_2
                     : *minimum == SSLProtocol::TLSv11 ? CURL_SSLVERSION_TLSv1_1
                                                       : CURL_SSLVERSION_TLSv1_0;
      curl_easy_setopt(e, CURLOPT_SSLVERSION, version);
    }
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &State::onSSLContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &t);
    auto delegate = delegateOf(t);
    if (delegate && delegate->handlesServerTrust()) {
      // The delegate decides; the host name is checked in onVerify and handed to it.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    } else {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (!anchorsPEM.empty() && !configuration.trustsSystemRoots) {
      curl_blob blob{anchorsPEM.data(), anchorsPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(e, CURLOPT_SHARE, shareFor(t));
    if (usesCookieJar(t)) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

    // Method and body.
    std::string method = asciiUppercase(t.request.HTTPMethod());
    t.upload = std::move(body);
    t.uploadError.reset();
    if (!t.upload) {
      std::lock_guard lock(t.task->mutex_);
      if (t.task->uploadFile_) {
        t.upload = std::make_unique<FileInputStream>(*t.task->uploadFile_);
      } else if (t.task->uploadData_) {
        t.upload = std::make_unique<DataInputStream>(*t.task->uploadData_);
      }
    }
    if (!t.upload && method != "GET" && method != "HEAD") t.upload = t.request.makeBodyStream();
    HTTPHeaders headers = t.request.allHTTPHeaderFields();
    for (const auto& [name, value] : configuration.HTTPAdditionalHeaders)
      if (!headers.contains(name)) headers.set(name, value);
    if (usesCookieStorage(t) && !headers.contains("Cookie")) {
      if (auto cookies = configuration.HTTPCookieStorage->cookiesForURL(t.request.url()))
        headers.set("Cookie", HTTPCookie::requestHeaderValue(*cookies));
    }
    // A request without a body is sent whole with its head; one with a body once it is read out.
    t.requestSent = true;
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (t.upload || method == "POST" || method == "PUT" || method == "PATCH") {
      std::optional<std::uint64_t> length = t.upload ? t.upload->length() : std::uint64_t{0};
      t.requestSent = length == std::uint64_t{0};
      // The length comes from the body itself; a caller's Content-Length only stands in for a
      // stream that cannot tell its length.
      if (auto declared = headers.value("Content-Length")) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(declared->c_str(), &end, 10);
        if (!length && end && *end == '\0' && !declared->empty()) length = n;
        headers.remove("Content-Length");
      }
      if (t.upload && t.upload->error()) t.uploadError = t.upload->error();
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &State::onRead);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       length ? static_cast<curl_off_t>(*length) : curl_off_t{-1});
      if (!length && !headers.contains("Transfer-Encoding"))
        headers.set("Transfer-Encoding", "chunked");
      if (length) t.task->expectedToSend_ = static_cast<std::int64_t>(*length);
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // libcurl would add a form Content-Type and wait for "100 Continue"; the platform does
      // neither.
      if (!headers.contains("Content-Type"))
        t.headerList = curl_slist_append(t.headerList, "Content-Type:");
      t.headerList = curl_slist_append(t.headerList, "Expect:");
    } else if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    for (const auto& [name, value] : headers) {
      if (!validHeaderName(name)) continue;
      std::string clean = HTTPHeaders::sanitized(value);
      std::string line = clean.empty() ? name + ";" : name + ": " + clean;
      t.headerList = curl_slist_append(t.headerList, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    {
      std::lock_guard lock(t.task->mutex_);
      t.task->current_ = t.request;
    }
    touch(t);
    admit(t);
  }

  // The share handle whose connections, TLS sessions and cookies t uses: one of its session's
  // own, or none for the pool every session shares.
  CURLSH* shareFor(const Transfer& t) {
    SessionEngine::Session& own = *t.own;
    if (usesCookieJar(t)) {
      if (!own.cookieJar) own.cookieJar = makeShare(true);
      return own.cookieJar;
    }
    if (!needsOwnPool(t)) return nullptr;
    if (!own.pool) own.pool = makeShare(false);
    return own.pool;
  }

  static CURLSH* makeShare(bool cookies) {
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    return share;
  }

  // Adds t to the multi handle once its session has a connection slot free for t's origin;
  // until then t waits its turn.
  void admit(Transfer& t) {
    t.slotOrigin = origin(t.request.url());
    const int limit = std::max(1, t.own->configuration.HTTPMaximumConnectionsPerHost);
    int& inUse = t.own->slotsInUse[t.slotOrigin];
    if (inUse >= limit) {
      t.own->waitingForSlot.push_back(&t);
      return;
    }
    ++inUse;
    t.holdsSlot = true;
    curl_multi_add_handle(multi, t.easy);
    t.inMulti = true;
    if (t.paused) curl_easy_pause(t.easy, CURLPAUSE_ALL);
  }

  // Takes t out of the multi handle (or the wait for a slot); the slot it frees goes to the
  // next transfer of its session waiting for that origin.
  void detach(Transfer& t) {
    if (t.inMulti) curl_multi_remove_handle(multi, t.easy);
    t.inMulti = false;
    auto& waiting = t.own->waitingForSlot;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), &t), waiting.end());
    if (!t.holdsSlot) return;
    t.holdsSlot = false;
    if (--t.own->slotsInUse[t.slotOrigin] == 0) t.own->slotsInUse.erase(t.slotOrigin);
    auto next = std::find_if(waiting.begin(), waiting.end(),
                             [&t](const Transfer* w) { return w->slotOrigin == t.slotOrigin; });
    if (next == waiting.end()) return;
    Transfer& admitted = **next;
    waiting.erase(next);
    admit(admitted);
  }

  void followRedirect(Transfer& t) {
    URL target = *t.redirectTarget;
    if (target.empty()) return complete(t, makeURLError(kURLErrorBadURL, t.urlText));
    if (++t.redirects > t.own->configuration.maximumRedirects)
      return complete(t, makeURLError(kURLErrorHTTPTooManyRedirects, t.urlText));
    URLRequest next = t.request;
    next.setURL(target);
    std::string method = asciiUppercase(t.request.HTTPMethod());
    const bool bodyDropped = (t.status == 303 && method != "HEAD") ||
                             ((t.status == 301 || t.status == 302) && method == "POST");
    if (bodyDropped && sendsBody(t)) {
      // Following would send a GET without the body, and its answer would read as the answer to
      // a body the server never received: the redirect itself is the answer.
      return endWithRedirect(t);
    }
    if (bodyDropped) {
      next.setHTTPMethod("GET");
      next.setHTTPBody(std::nullopt);
      next.setValue(std::nullopt, "Content-Type");
      next.setValue(std::nullopt, "Content-Length");
    }
    if (origin(target) != origin(t.request.url())) {
      // Credentials meant for one server are not handed to another.
      std::vector<std::string> credentials;
      for (const auto& [name, value] : next.allHTTPHeaderFields())
        if (HTTPHeaders::isCredential(name)) credentials.push_back(name);
      for (const std::string& name : credentials) next.setValue(std::nullopt, name);
    }
    if (auto refused = policyError(t, next, t.request.url())) return complete(t, *refused);
    auto delegate = delegateOf(t);
    if (!delegate) {
      t.request = std::move(next);
      return relaunch(t);
    }
    auto redirectResponse = std::make_shared<HTTPURLResponse>(t.request.url(), t.status, t.headers);
    t.awaitingRedirectAnswer = true;
    auto task = t.task;
    queueOf(t)->async([loop = weak_from_this(), delegate, task, redirectResponse, next] {
      delegate->willPerformHTTPRedirection(
          *task, *redirectResponse, next,
          [loop, task, redirectResponse](std::optional<URLRequest> answer) {
            postTo(loop, [task, redirectResponse, answer = std::move(answer)](State& state) {
              state.redirectAnswered(task.get(), redirectResponse, answer);
            });
          });
    });
  }

  // Whether the transfer's request carries a body (bytes, a file or a stream).
  bool sendsBody(const Transfer& t) const {
    if (t.request.hasBody()) return true;
    std::lock_guard lock(t.task->mutex_);
    return t.task->uploadFile_ || t.task->uploadData_ || t.task->original_.hasBody();
  }

  // Ends an upload whose answer is its head once the room and the wait for its body are spent:
  // with its answer, or by following its redirect on a new connection (the old one stands still
  // in the body).
  void endWithHead(Transfer& t) {
    if (!t.redirectTarget) return complete(t, std::nullopt);
    detach(t);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    followRedirect(t);
  }

  // Ends the task with the redirect response as its answer.
  void endWithRedirect(Transfer& t, ResponsePtr redirectResponse = nullptr) {
    if (!redirectResponse)
      redirectResponse = std::make_shared<HTTPURLResponse>(t.request.url(), t.status, t.headers);
    t.response = redirectResponse;
    {
      std::lock_guard lock(t.task->mutex_);
      t.task->response_ = redirectResponse;
    }
    complete(t, std::nullopt);
  }

  void redirectAnswered(URLSessionTask* task, const ResponsePtr& redirectResponse,
                        const std::optional<URLRequest>& answer) {
    auto it = transfers.find(task);
    if (it == transfers.end() || !it->second->awaitingRedirectAnswer) return;
    Transfer& t = *it->second;
    t.awaitingRedirectAnswer = false;
    if (answer) {
      if (auto refused = policyError(t, *answer, t.request.url())) return complete(t, *refused);
      t.request = *answer;
      return relaunch(t);
    }
    // The redirect response itself ends the task.
    endWithRedirect(t, redirectResponse);
  }

  void responseAnswered(URLSessionTask* task, ResponseDisposition disposition) {
    auto it = transfers.find(task);
    if (it == transfers.end() || !it->second->awaitingResponseAnswer) return;
    Transfer& t = *it->second;
    t.awaitingResponseAnswer = false;
    if (disposition == ResponseDisposition::Cancel)
      return complete(t, makeURLError(kURLErrorCancelled, t.urlText));
    if (disposition == ResponseDisposition::BecomeDownload &&
        t.task->kind_ == URLSessionTask::Kind::Data)
      becomeDownload(t);
    if (auto code = t.finishedWhileAwaiting) return finished(t, *code);
    if (!t.paused && t.easy) curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  // Hands the transfer of a data task to a new download task that writes the body to a file and
  // reports from now on; the data task ends without a further call.
  void becomeDownload(Transfer& t) {
    auto dataTask = std::static_pointer_cast<URLSessionDataTask>(t.task);
    auto download = std::make_shared<URLSessionDownloadTask>(t.session, dataTask->original_);
    {
      std::scoped_lock lock(dataTask->mutex_, download->mutex_);
      download->current_ = dataTask->current_;
      download->response_ = dataTask->response_;
      download->description_ = dataTask->description_;
      download->started_ = true;
    }
    download->priority_ = dataTask->priority();
    download->expectedToReceive_ = dataTask->expectedToReceive_.load();
    download->sent_ = dataTask->sent_.load();
    download->expectedToSend_ = dataTask->expectedToSend_.load();
    download->state_ = dataTask->state();
    taskStarted(download->identifier_);
    {
      std::lock_guard lock(t.session->mutex_);
      t.session->tasks_.push_back(download);
    }
    dataTask->state_ = URLSessionTaskState::Completed;
    auto owned = std::move(transfers[dataTask.get()]);
    transfers.erase(dataTask.get());
    t.task = download;
    transfers[download.get()] = std::move(owned);
    openDownloadFile(t);
    auto session = t.session;
    auto delegate = delegateOf(t);
    queueOf(t)->async([delegate, session, dataTask, download] {
      if (delegate) delegate->didBecomeDownloadTask(*dataTask, *download);
      session->taskEnded(*dataTask);
    });
  }

  void finished(Transfer& t, CURLcode code) {
    if (t.awaitingResponseAnswer) {
      t.finishedWhileAwaiting = code;
      return;
    }
    detach(t);
    if (code == CURLE_OK && t.redirectTarget) return followRedirect(t);
    // An answer taken from its head stands however its body ended.
    if (t.answerEndsAt && !t.redirectTarget) return complete(t, std::nullopt);
    if (code != CURLE_OK) return complete(t, errorFor(t, code));
    if (t.task->kind_ == URLSessionTask::Kind::Download) {
      if (!t.file) openDownloadFile(t);
      if (!t.file || std::fflush(t.file) != 0)
        return complete(t, cannotWrite(t, t.file ? errno : 0));
    }
    complete(t, std::nullopt);
  }

  // Ends the task and hands the outcome to the delegate queue; the Transfer is destroyed.
  void complete(Transfer& t, OptionalError error) {
    detach(t);
    std::unique_ptr<Transfer> owned = std::move(transfers[t.task.get()]);
    transfers.erase(t.task.get());
    if (t.easy) curl_easy_cleanup(t.easy);
    if (t.headerList) curl_slist_free_all(t.headerList);
    t.easy = nullptr;
    t.headerList = nullptr;
    if (t.file) std::fclose(t.file);
    t.file = nullptr;
    std::optional<std::string> downloaded;
    if (!t.filePath.empty()) {
      if (error) {
        if (!t.keepFile) (void)HomeFolder::unlink(t.filePath.c_str());
      } else {
        downloaded = t.filePath;
      }
    }
    t.session->handOver(t.task, t.response, std::move(t.body), downloaded, std::move(error));
  }

  void start(std::shared_ptr<URLSessionTask> task) {
    ZV_DCHECK(onNetworkThread());
    auto session = task->session_;
    if (!session || transfers.count(task.get())) return;
    if (task->state_ == URLSessionTaskState::Canceling) {
      return session->handOver(
          task, nullptr, {}, std::nullopt,
          makeURLError(kURLErrorCancelled, task->original_.url().absoluteString()));
    }
    auto owned = std::make_unique<Transfer>();
    Transfer& t = *owned;
    t.task = task;
    t.session = session;
    t.engine = this;
    t.own = session->engine_->session_.get();
    OptionalError failsAtStart;
    {
      std::lock_guard lock(task->mutex_);
      t.request = task->resumeRequest_.value_or(task->original_);
      failsAtStart = task->failsAtStart_;
      t.answerBody = task->answerFromHead_;
    }
    if (!t.answerBody && task->kind_ != URLSessionTask::Kind::Download)
      t.answerBody = t.own->configuration.answerFromHead;
    if (t.answerBody) t.inFlight = PendingRecords::hold();
    if (failsAtStart) {
      t.urlText = t.request.url().absoluteString();
      transfers[task.get()] = std::move(owned);
      return complete(t, *failsAtStart);
    }
    t.paused = task->state_ == URLSessionTaskState::Suspended;
    transfers[task.get()] = std::move(owned);
    touch(t);
    t.startedAt = t.lastActivity;
    if (auto refused = policyError(t, t.request, std::nullopt)) return complete(t, *refused);
    launch(t);
  }

  void cancel(const std::shared_ptr<URLSessionTask>& task) {
    ZV_DCHECK(onNetworkThread());
    auto it = transfers.find(task.get());
    if (it != transfers.end()) {
      return complete(*it->second, makeURLError(kURLErrorCancelled, it->second->urlText));
    }
    // Never started: it still reports its cancellation once.
    if (task->state_ != URLSessionTaskState::Completed && task->session_) {
      bool started;
      {
        std::lock_guard lock(task->mutex_);
        started = task->started_;
        task->started_ = true;
      }
      if (!started)
        task->session_->handOver(
            task, nullptr, {}, std::nullopt,
            makeURLError(kURLErrorCancelled, task->original_.url().absoluteString()));
    }
  }

  void cancelProducingResumeData(const std::shared_ptr<URLSessionTask>& task,
                                 std::function<void(std::optional<Data>)> handler) {
    ZV_DCHECK(onNetworkThread());
    auto it = transfers.find(task.get());
    if (it == transfers.end()) {
      if (handler && task->session_)
        task->session_->delegateQueue()->async([handler] { handler(std::nullopt); });
      return cancel(task);
    }
    Transfer& t = *it->second;
    std::optional<Data> resumeData;
    const ResponsePtr& response = t.response;
    std::optional<std::string> validator;
    if (response) {
      validator = response->valueForHTTPHeaderField("ETag");
      if (!validator) validator = response->valueForHTTPHeaderField("Last-Modified");
    }
    bool resumable = response && (response->statusCode() == 200 || response->statusCode() == 206) &&
                     validator && t.file && std::fflush(t.file) == 0 &&
                     t.task->countOfBytesReceived() > 0;
    if (resumable) {
      Value info;
      info.set("url", t.request.url().absoluteString());
      info.set("file", t.filePath);
      info.set("received", t.task->countOfBytesReceived());
      info.set("validator", *validator);
      resumeData = Data::fromString(JSON::serialize(info));
      t.keepFile = true;
    }
    Error error = makeURLError(kURLErrorCancelled, t.urlText);
    if (resumeData) error.userInfo.set(kURLSessionDownloadTaskResumeData, *resumeData);
    if (handler) queueOf(t)->async([handler, resumeData] { handler(resumeData); });
    complete(t, error);
  }

  void setPaused(const std::shared_ptr<URLSessionTask>& task, bool paused) {
    ZV_DCHECK(onNetworkThread());
    auto it = transfers.find(task.get());
    if (it == transfers.end()) return;
    Transfer& t = *it->second;
    t.paused = paused;
    if (t.inMulti) curl_easy_pause(t.easy, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT);
    if (!paused) touch(t);
  }

  // Listens to the clock time-outs are measured on, so that moving a fake one wakes this thread.
  void listenTo(const std::shared_ptr<Clock>& clock) {
    if (clock == listenedClock) return;
    stopListening();
    listenedClock = clock;
    clockListener = clock->addListener([multi = multi] { curl_multi_wakeup(multi); });
  }
  void stopListening() {
    if (listenedClock) listenedClock->removeListener(clockListener);
    listenedClock.reset();
  }

  // Fails the transfers whose time-out has passed; answers the seconds until the next one falls
  // due (a large number when none will).
  double checkTimeouts(const Clock& clock) {
    ZV_DCHECK(onNetworkThread());
    const double now = clock.uptime();
    double next = 1e9;
    std::vector<Transfer*> expired;
    std::vector<Transfer*> answered;
    for (auto& [key, t] : transfers) {
      if (t->answerEndsAt) {
        if (now >= *t->answerEndsAt) {
          answered.push_back(t.get());
          continue;
        }
        next = std::min(next, *t->answerEndsAt - now);
      } else if (t->headEndsAt) {
        // An upload's head that began and did not end within its bound is no answer.
        if (now >= *t->headEndsAt) {
          expired.push_back(t.get());
          continue;
        }
        next = std::min(next, *t->headEndsAt - now);
      }
      // A task suspended on another thread counts as paused before its command arrives here.
      if (t->paused || t->awaitingRedirectAnswer || t->awaitingBodyStream ||
          t->task->state() == URLSessionTaskState::Suspended)
        continue;
      if (t->clock != &clock) {
        // The process clock was replaced: measure from now on the new one.
        touch(*t);
        t->startedAt = t->lastActivity;
      }
      const double left =
          std::min(t->lastActivity + requestTimeout(*t), t->startedAt + resourceTimeout(*t)) - now;
      if (left <= 0) {
        expired.push_back(t.get());
      } else {
        next = std::min(next, left);
      }
    }
    for (Transfer* t : expired) complete(*t, makeURLError(kURLErrorTimedOut, t->urlText));
    for (Transfer* t : answered) endWithHead(*t);
    return next;
  }
};

SessionEngine::State::~State() {
  if (thread.joinable()) thread.detach();
  stopListening();
  for (auto& [key, t] : transfers) {
    if (t->inMulti) curl_multi_remove_handle(multi, t->easy);
    if (t->easy) curl_easy_cleanup(t->easy);
    if (t->headerList) curl_slist_free_all(t->headerList);
    if (t->file) std::fclose(t->file);
  }
  curl_multi_cleanup(multi);
}

void SessionEngine::State::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    commands.push_back(std::move(work));
    if (!started) {
      started = true;
      thread = std::thread([self = shared_from_this()] { self->run(); });
    }
  }
  curl_multi_wakeup(multi);
}

void SessionEngine::State::stop() {
  {
    std::lock_guard lock(mutex);
    if (stopping) return;
    stopping = true;
  }
  // No thread starts once stopping is set.
  curl_multi_wakeup(multi);
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void SessionEngine::State::run() {
  platform::SignalStack signalStack;
  // Answers are taken and recorded here: an interrupt's wait for them runs elsewhere.
  PendingRecords::keepInterruptsOffThisThread();
  pthread_setname_np(pthread_self(), "URLSession");
  networkThread = std::this_thread::get_id();
  while (true) {
    std::vector<std::function<void()>> work;
    bool stop;
    {
      std::lock_guard lock(mutex);
      work.swap(commands);
      stop = stopping;
    }
    for (auto& command : work) command();
    work.clear();
    if (stop) break;
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode result = message->data.result;
      if (t) finished(*t, result);
    }
    auto clock = Clock::current();
    listenTo(clock);
    const double untilTimeout = checkTimeouts(*clock);
    // A fake clock wakes this thread when it moves; the system clock does not.
    long waitMs = clock->isFake() ? 60'000 : static_cast<long>(std::ceil(untilTimeout * 1000));
    long curlMs = -1;
    curl_multi_timeout(multi, &curlMs);
    if (curlMs >= 0) waitMs = std::min(waitMs, curlMs);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp(waitMs, 0L, 60'000L)), nullptr);
  }
}

std::shared_ptr<SessionEngine> SessionEngine::start(const URLSessionConfiguration& configuration,
                                                    const URLSessionDelegate* delegate) {
  // The network thread starts with the first command: a process that never sends costs none.
  return std::shared_ptr<SessionEngine>(new SessionEngine(configuration, delegate));
}

SessionEngine::SessionEngine(const URLSessionConfiguration& configuration,
                             const URLSessionDelegate* delegate)
    : session_(std::make_unique<Session>()) {
  session_->configuration = configuration;
  for (const auto& pem : configuration.trustAnchorsPEM) session_->anchorsPEM += pem + "\n";
  // A TLS handshake waits while such a delegate answers on its queue; on a thread of the
  // session's own, a slow answer holds up no other session.
  bool answersTrustOnItsQueue =
      delegate && delegate->handlesServerTrust() && delegate->wantsTaskChallenges();
  ownLoop_ = answersTrustOnItsQueue;
  loop_ = ownLoop_ ? std::make_shared<State>() : State::shared();
}

SessionEngine::~SessionEngine() {
  // No transfer of this session is left (each holds its session), so no handle uses its pools.
  // They are closed on the network thread, since closing a connection is libcurl work.
  if (ownLoop_) loop_->stop();
  CURLSH* pool = session_->pool;
  CURLSH* cookieJar = session_->cookieJar;
  auto close = [pool, cookieJar] {
    if (pool) curl_share_cleanup(pool);
    if (cookieJar) curl_share_cleanup(cookieJar);
  };
  if (ownLoop_) {
    close();
  } else {
    loop_->post(close);
  }
}

void SessionEngine::startTask(std::shared_ptr<URLSessionTask> task) {
  State::postTo(loop_,
                [task = std::move(task)](State& state) mutable { state.start(std::move(task)); });
}

void SessionEngine::cancelProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                              std::function<void(std::optional<Data>)> handler) {
  State::postTo(loop_, [task = std::move(task), handler = std::move(handler)](State& state) {
    state.cancelProducingResumeData(task, handler);
  });
}

void SessionEngine::setPaused(std::shared_ptr<URLSessionTask> task, bool paused) {
  State::postTo(loop_,
                [task = std::move(task), paused](State& state) { state.setPaused(task, paused); });
}

void SessionEngine::cancelTask(std::shared_ptr<URLSessionTask> task) {
  State::postTo(loop_, [task = std::move(task)](State& state) { state.cancel(task); });
}

}  // namespace platform::net
