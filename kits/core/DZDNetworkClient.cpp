/*
 * Sends data, download and upload requests through one session and calls the completion when an
 * attempt settles or retrying ends. The public start methods lead to startTask, which creates the
 * task, judges the answer through DZDNetworkResponseHandler and, for a retry, calls itself later
 * with tries raised by one. Delays run on timers made by schedule and kept in retryTimers_.
 * Uploads follow stricter rules: they need background time and a share of the launch's upload
 * budget, and they respect waits the service asked for. mutex_ guards the timer list and the
 * random generator.
 */
#include "kits/core/DZDNetworkClient.h"

#include <stdlib.h>

#include <cstdint>

#include "kits/core/DZDLog.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "platform/app/BackgroundTime.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/RequestedWaits.h"
#include "platform/net/UploadBudget.h"

namespace {

// The session's delegate: forwards to the client without keeping it alive.
class ClientDelegate : public CRKURLSessionDelegate {
 public:
  // The client owns the session and the session is given this delegate, so a strong pointer back
  // would close a cycle and keep the client from being destroyed.
  explicit ClientDelegate(std::weak_ptr<DZDNetworkClient> client) : client_(std::move(client)) {}
  bool respondsTo(Selector selector) const override {
    return selector == Selector::DidBecomeInvalid || selector == Selector::DidReceiveChallenge;
  }
  void didBecomeInvalidWithError(CRKURLSession&, const platform::OptionalError&) override {}
  void didReceiveChallenge(
      CRKURLSession&, const platform::net::ServerTrust& trust,
      const std::function<void(platform::net::TrustDisposition)>& completionHandler) override {
    if (auto client = client_.lock()) return client->didReceiveChallenge(trust, completionHandler);
    // With the client gone nobody can judge the server's certificate, so the connection is refused
    // and the challenge still gets its answer.
    completionHandler(platform::net::TrustDisposition::CancelChallenge);
  }

 private:
  std::weak_ptr<DZDNetworkClient> client_;
};

}  // namespace

std::shared_ptr<DZDNetworkClient> DZDNetworkClient::init() { return initWithQueue(nullptr); }

std::shared_ptr<DZDNetworkClient> DZDNetworkClient::initWithQueue(
    std::shared_ptr<platform::OperationQueue> queue) {
  return initWithQueue(std::move(queue), std::nullopt);
}

std::shared_ptr<DZDNetworkClient> DZDNetworkClient::initWithQueue(
    std::shared_ptr<platform::OperationQueue> queue,
    std::optional<std::vector<platform::Data>> pinnedCertificates) {
  return initWithSessionConfiguration(CRKURLSessionConfiguration::defaultSessionConfiguration(),
                                      std::move(queue), std::move(pinnedCertificates));
}

std::shared_ptr<DZDNetworkClient> DZDNetworkClient::initWithSessionConfiguration(
    std::shared_ptr<CRKURLSessionConfiguration> configuration,
    std::shared_ptr<platform::OperationQueue> queue,
    std::optional<std::vector<platform::Data>> pinnedCertificates) {
  // The client exists before its session because the delegate needs a weak pointer to it.
  std::shared_ptr<DZDNetworkClient> client(new DZDNetworkClient());
  // An empty list still creates a pinner; leaving the argument out is what selects the default
  // handling in didReceiveChallenge.
  if (pinnedCertificates) {
    client->certPinner_ = std::make_shared<DZDCertificatePinner>(std::move(*pinnedCertificates));
  }
  // Fills in a limit just where the caller set none. The change is made in the caller's own
  // configuration object, and before the session is created from it.
  if (configuration && !configuration->settings().maximumResponseBodyLength) {
    configuration->settings().maximumResponseBodyLength =
        platform::Limits::current().replies.kitReplyBytes;
  }
  client->session_ = CRKURLSession::sessionWithConfiguration(
      std::move(configuration), std::make_shared<ClientDelegate>(client), std::move(queue));
  if (!client->session_) return nullptr;
  return client;
}

DZDNetworkClient::~DZDNetworkClient() {
  // The session is missing when initWithSessionConfiguration gave up on the client. Task handlers
  // hold the client, so it is not destroyed while one of them is still kept.
  if (session_) session_->finishTasksAndInvalidate();
}

void DZDNetworkClient::startDataTaskWithRequest(const platform::net::URLRequest& request,
                                                DataCompletion completion) {
  // The limit counts retries and not sends: with 10, tries runs from 0 to 10, which is up to 11
  // sends.
  startDataTaskWithRequest(request, 10, std::move(completion));
}

void DZDNetworkClient::startDataTaskWithRequest(const platform::net::URLRequest& request,
                                                int retryLimit, DataCompletion completion) {
  startDataTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

void DZDNetworkClient::startDownloadTaskWithRequest(const platform::net::URLRequest& request,
                                                    DownloadCompletion completion) {
  startDownloadTaskWithRequest(request, 10, std::move(completion));
}

void DZDNetworkClient::startDownloadTaskWithRequest(const platform::net::URLRequest& request,
                                                    int retryLimit, DownloadCompletion completion) {
  startDownloadTaskWithRequest(request, retryLimit, 0, std::move(completion));
}

// Makes one attempt. The make argument turns the request and a handler into a task, which lets
// data and download tasks share this code, and the presence of upload switches on the upload
// rules. An attempt refused before sending calls the completion on the calling thread, before this
// method returns. The client must be owned by a shared_ptr, as shared_from_this requires.
template <class Completion, class Make>
void DZDNetworkClient::startTask(const platform::net::URLRequest& request, int retryLimit,
                                 int tries, Completion completion, Make make,
                                 std::optional<Upload> upload) {
  auto self = shared_from_this();
  // Several closures below can end the attempt, so they share one completion. A retry moves it
  // into the next attempt, after which this attempt must not call it.
  auto owed = std::make_shared<Completion>(std::move(completion));
  if (upload && !upload->waitChannel.empty()) {
    const double wait =
        platform::net::RequestedWaits::remaining(upload->waitChannel, request.url());
    if (wait > 0) {
      DZDLogDebug("[Dazudi] The service asked to wait " + std::to_string(wait) +
                  " s more; not sending " + request.url().absoluteString());
      // The remaining seconds travel with the error, so the caller can tell how long to hold the
      // request back. Nothing has been reserved yet, so there is nothing to release.
      return (*owed)(std::nullopt, nullptr,
                     DZDNetworkResponseHandler::errorForCode(
                         kDZDNetworkErrorRetry, platform::Value::map({{"wait", wait}})));
    }
  }
  // An upload on its way holds the app's background time until its answer is taken.
  auto held = std::make_shared<std::shared_ptr<void>>(
      upload
          ? platform::holdBackgroundTime("kit upload", platform::Application::sharedApplication())
          : nullptr);
  // It starts only where it fits in what the launch gives its channel, and holds that time too.
  auto spending =
      upload && *held ? platform::net::UploadBudget::spend(upload->waitChannel, request) : nullptr;
  if (upload && !spending) {
    // The end of the run closed the background time (it would not wait for this upload), or the
    // launch has no time for it.
    DZDLogDebug(
        "[Dazudi] " +
        std::string(*held ? "The launch's time for uploads is spent" : "The run is ending") +
        "; not sending " + request.url().absoluteString());
    return (*owed)(std::nullopt, nullptr,
                   DZDNetworkResponseHandler::errorForCode(kDZDNetworkErrorRetry,
                                                           platform::Value::map({{"wait", 0}})));
  }
  // Both reservations go into one object behind held, so a single reset gives them back. The pair
  // destroys its second member first, which releases the budget before the background time.
  if (spending)
    *held = std::make_shared<std::pair<decltype(spending), decltype(spending)>>(
        std::move(*held), std::move(spending));
  auto task = make(request, [self, request, retryLimit, tries, owed, make, upload, held](
                                auto result,
                                std::shared_ptr<const platform::net::HTTPURLResponse> response,
                                platform::OptionalError error) mutable {
    // Runs before the answer is judged, so neither the completion nor a retry delay uses up
    // reserved time. The answer hook may have released it already, and a second reset does
    // nothing.
    held->reset();
    // Ends with the limit's error or plans the next attempt. The planned closure leaves held out
    // on purpose, since each attempt reserves its own time.
    auto retryAfter = [&](double delay, int limit) {
      if (tries >= limit) {
        return (*owed)(std::nullopt, nullptr,
                       DZDNetworkResponseHandler::errorForCode(kDZDNetworkErrorRetryLimit, {}));
      }
      self->runAfter(delay, tries, platform::DispatchQueue::global(),
                     [self, request, retryLimit, tries, owed, make, upload] {
                       self->startTask(request, retryLimit, tries + 1, std::move(*owed), make,
                                       upload);
                     });
    };
    if (upload) {
      auto outcome = DZDNetworkResponseHandler::outcomeForUpload(response.get(), error);
      // A transport error is handed over, never retried; so is a refusal.
      const bool keep = outcome.verdict.decision != platform::net::UploadDecision::Accept &&
                        outcome.verdict.decision != platform::net::UploadDecision::SetAside;
      // A wait the service asked for is kept for later launches, and the upload waits with it
      // rather than behind a timer of this one.
      const bool waiting =
          keep && !upload->waitChannel.empty() &&
          platform::net::RequestedWaits::remaining(upload->waitChannel, request.url()) > 0;
      // These cases are final for this launch. A missing response or a transport error ends here
      // even if the verdict was to keep the upload, and so does a wait recorded for the channel.
      if (!keep || !response || error || waiting)
        return (*owed)(std::move(result), response, outcome.error);
      // The launch's allowance counts the first send and tries starts at 0, hence the minus one.
      // If three attempts were allowed, tries 0, 1 and 2 would be sent and the third failure would
      // end it, unless retryLimit is lower.
      const int limit = std::min(retryLimit, platform::net::kUploadAttemptsPerLaunch - 1);
      if (tries >= limit) return retryAfter(0, limit);  // the limit's error
      // Both closures hold the completion: the first passes it on to the next attempt, the second
      // answers with the last response and error. retryUpload runs just one of them.
      return self->retryUpload(
          outcome.verdict.delay, tries,
          [self, request, retryLimit, tries, owed, make, upload] {
            self->startTask(request, retryLimit, tries + 1, std::move(*owed), make, upload);
          },
          [owed, response, error = outcome.error] { (*owed)(std::nullopt, response, error); });
    }
    // The callback borrows result, response and retryAfter from this call by reference, so it has
    // to run before handleCompletedResponse returns.
    DZDNetworkResponseHandler::handleCompletedResponse(
        response.get(), request, error, [&](bool retry, platform::OptionalError outcome) {
          if (!retry) return (*owed)(std::move(result), response, outcome);
          retryAfter(DZDNetworkResponseHandler::retryValueForResponse(response.get()), retryLimit);
        });
  });
  // Without a task the handler will not run, so the reservation is released and the completion
  // called here.
  if (!task) {
    held->reset();
    return (*owed)(std::nullopt, nullptr,
                   DZDNetworkResponseHandler::errorForCode(kDZDNetworkErrorNoTask, {}));
  }
  if (upload) {
    // An upload is judged by its status and headers, so the body of the answer is not asked for.
    task->setAnswerFromHead(platform::net::AnswerBody::none());
    // The answer is taken here, as its head arrives: the wait it asks for is kept, and what it
    // accepts is marked.
    task->setAnswerHook(
        [upload = *upload, url = request.url(), held](const auto& response, const auto& error) {
          // What was sent is marked first: nothing it needs waits on another thread.
          if (upload.accepted &&
              !DZDNetworkResponseHandler::outcomeForUpload(response.get(), error).error)
            upload.accepted();
          // The wait stored here is what the completion handler looks up to set waiting, and what
          // a later startTask checks before it sends.
          if (response && !upload.waitChannel.empty())
            platform::net::RequestedWaits::takeFromAnswer(
                upload.waitChannel, url, response->statusCode(), response->allHeaderFields());
          held->reset();
        });
  }
  // Started last, so the hook is in place before an answer can arrive.
  task->resume();
}

void DZDNetworkClient::startUploadTaskWithRequest(const platform::net::URLRequest& request,
                                                  int retryLimit, DataCompletion completion,
                                                  std::function<void()> accepted,
                                                  std::string waitChannel) {
  // An upload is an ordinary data task; the Upload value is what makes startTask treat it
  // differently. An empty waitChannel turns off the looking up and storing of waits.
  startTask(
      request, retryLimit, 0, std::move(completion),
      [session = session_](const platform::net::URLRequest& request, auto handler) {
        return session->dataTaskWithRequest(request, std::move(handler));
      },
      Upload{std::move(accepted), std::move(waitChannel)});
}

void DZDNetworkClient::startDataTaskWithRequest(const platform::net::URLRequest& request,
                                                int retryLimit, int tries,
                                                DataCompletion completion) {
  startTask(request, retryLimit, tries, std::move(completion),
            [session = session_](const platform::net::URLRequest& request, auto handler) {
              return session->dataTaskWithRequest(request, std::move(handler));
            });
}

void DZDNetworkClient::startDownloadTaskWithRequest(const platform::net::URLRequest& request,
                                                    int retryLimit, int tries,
                                                    DownloadCompletion completion) {
  startTask(request, retryLimit, tries, std::move(completion),
            [session = session_](const platform::net::URLRequest& request, auto handler) {
              return session->downloadTaskWithRequest(request, std::move(handler));
            });
}

void DZDNetworkClient::invalidateAndCancel() { session_->invalidateAndCancel(); }

double DZDNetworkClient::randomDoubleWithMin(double min, double max) {
  // The generator is copied under the lock and called outside it, so it may use this client
  // without blocking on mutex_.
  std::function<double()> generator;
  {
    std::lock_guard lock(mutex_);
    generator = random_;
  }
  double r;
  if (generator) {
    r = generator();
  } else {
    // 48 random bits as a fraction of 2^48; the system source keeps no state in each thread.
    std::uint64_t bits = 0;
    arc4random_buf(&bits, sizeof bits);
    // Shifting out 16 of the 64 bits leaves 48, so the result is at least 0 and below 1, and a
    // double holds it exactly. The value returned therefore stays below max when max is above min.
    r = static_cast<double>(bits >> 16) / 0x1p48;
  }
  return min + r * (max - min);
}

double DZDNetworkClient::generateRandomJitter() {
  // Spreads a delay by about ten percent either way. The bounds are float values widened to
  // double, so they are close to 0.9 and 1.1 but not equal to them.
  return randomDoubleWithMin(static_cast<double>(0.9f), static_cast<double>(1.1f));
}

double DZDNetworkClient::computeDelayForResponse(const platform::net::HTTPURLResponse* response,
                                                 int retryCount) {
  // The delay grows in step with the count. With a retry value of 5 and a jitter of 1, counts 0
  // and 1 both give 5 and count 3 gives 15; without the lower bound of 1 the first retry would not
  // wait at all.
  return DZDNetworkResponseHandler::retryValueForResponse(response) * std::max(retryCount, 1) *
         generateRandomJitter();
}

void DZDNetworkClient::runAfterRetryValueFromResponse(
    const platform::net::HTTPURLResponse* response, int attempts, platform::QueuePtr queue,
    std::function<void()> block) {
  runAfter(DZDNetworkResponseHandler::retryValueForResponse(response), attempts, std::move(queue),
           std::move(block));
}

// Waits for the next try and watches for the app going to the background meanwhile. A timer and a
// notification observer share one Wait, and whichever claims it first stops the other.
void DZDNetworkClient::retryUpload(double retryValue, int attempts, std::function<void()> again,
                                   std::function<void()> keep) {
  // Exactly one of the two ends runs: the next try, or the upload kept for a later launch.
  struct Wait {
    std::atomic<bool> taken{false};
    std::mutex mutex;
    platform::NotificationToken observer;
    std::shared_ptr<platform::QueueTimer> timer;
    // exchange returns the old value, so the first caller gets true and later ones get false, even
    // from different threads.
    bool take() { return !taken.exchange(true); }
    // Removing the observer also breaks a cycle, since its block holds this Wait and the Wait
    // holds the observer's token.
    void stop() {
      std::lock_guard lock(mutex);
      platform::NotificationCenter::defaultCenter().removeObserver(observer);
      if (timer) timer->cancel();
    }
  };
  const double delay = retryValue * std::max(attempts, 1) * generateRandomJitter();
  auto clock = platform::Clock::current();
  // A fixed due time lets the check be repeated later with what is left of the delay. If 20
  // seconds were planned and 5 have passed, 15 are compared with the background time remaining.
  const double due = clock->uptime() + delay;
  // Once the app's end has begun (it went to the background), a try that falls after what is
  // left of the end's time is not waited for: the upload stays for a later launch at once.
  std::weak_ptr<platform::Application> application = platform::Application::sharedApplication();
  // An app that is gone or not in the background gives false, and the timer simply goes on.
  auto afterTheEnd = [application, clock, due] {
    auto app = application.lock();
    return app && app->applicationState() == platform::ApplicationState::Background &&
           due - clock->uptime() > app->backgroundTimeRemaining();
  };
  auto kept = [keep = std::move(keep)] {
    DZDLogDebug("[Dazudi] The next try falls after the end of the run; kept for a later launch");
    keep();
  };
  // An app already in the background may send no further notification, so the condition is tested
  // once before waiting for one.
  if (afterTheEnd()) return kept();
  auto wait = std::make_shared<Wait>();
  // Held until both the observer and the timer are stored. An end that comes early waits in stop
  // for this lock and so finds both to remove.
  std::lock_guard lock(wait->mutex);
  wait->observer = platform::NotificationCenter::defaultCenter().addObserverForName(
      platform::kApplicationDidEnterBackgroundNotification, nullptr, nullptr,
      [wait, afterTheEnd, kept](const platform::Notification&) {
        // The condition comes before take: a notification that leaves enough time must not claim
        // the wait, or the timer would find it taken and the upload would never be answered.
        if (!afterTheEnd() || !wait->take()) return;
        wait->stop();
        kept();
      });
  wait->timer = schedule(delay, platform::DispatchQueue::global(), [wait, again] {
    if (!wait->take()) return;
    wait->stop();
    again();
  });
}

void DZDNetworkClient::runAfter(double retryValue, int attempts, platform::QueuePtr queue,
                                std::function<void()> block) {
  // The returned timer can be dropped because retryTimers_ keeps it until it fires.
  schedule(retryValue * std::max(attempts, 1) * generateRandomJitter(), std::move(queue),
           std::move(block));
}

std::shared_ptr<platform::QueueTimer> DZDNetworkClient::schedule(double delay,
                                                                 platform::QueuePtr queue,
                                                                 std::function<void()> block) {
  // The block may hold the client (a retry keeps it alive until it is sent), so a fired timer
  // leaves the client's list before the block runs: nothing keeps the client afterwards.
  auto fired = std::make_shared<std::weak_ptr<platform::QueueTimer>>();
  // The block has to recognise its own timer, which does not exist until this call returns. It
  // therefore looks through fired, filled in just afterwards, and the weak pointer there keeps the
  // timer from owning itself.
  auto timer = std::make_shared<platform::QueueTimer>(
      std::move(queue), [weakSelf = weak_from_this(), fired, block = std::move(block)] {
        if (auto self = weakSelf.lock()) {
          std::lock_guard lock(self->mutex_);
          std::erase_if(self->retryTimers_,
                        [&](const auto& entry) { return entry == fired->lock(); });
        }
        // Called after the lock is released, because the block may start an attempt that schedules
        // again and needs mutex_.
        block();
      });
  *fired = timer;
  // Covers both adding and starting. A timer that fires at once has to wait for the lock, so it
  // finds its entry in the list and removes it.
  std::lock_guard lock(mutex_);
  retryTimers_.push_back(timer);
  timer->start(delay, false);
  return timer;
}

void DZDNetworkClient::runAfterRetryValueFromResponse(
    const platform::net::HTTPURLResponse* response, int attempts, std::function<void()> block) {
  runAfterRetryValueFromResponse(response, attempts, platform::DispatchQueue::global(),
                                 std::move(block));
}

void DZDNetworkClient::setRandomGenerator(std::function<double()> generator) {
  std::lock_guard lock(mutex_);
  random_ = std::move(generator);
}

void DZDNetworkClient::didReceiveChallenge(
    const platform::net::ServerTrust& trust,
    const std::function<void(platform::net::TrustDisposition)>& completionHandler) {
  // certPinner_ is null unless certificates were given at creation, and the platform's own check
  // then decides. The same happens whenever DZDDebugEnabled() is true, even if certificates were
  // given.
  if (DZDDebugEnabled() || !certPinner_) {
    return completionHandler(platform::net::TrustDisposition::PerformDefaultHandling);
  }
  certPinner_->handleChallenge(trust, completionHandler);
}
