/*
 * Runs one request through a shared session and reports its end once. Creation queues start() on
 * the ANL thread, which either answers by itself in a dry run or creates and resumes a task. The
 * task's completion, cancel() and the destructor all end in finish(), where the first caller wins
 * and posts the handler to the completion queue. The lock covers only the state: hooks, tasks and
 * the handler are called without it.
 */
#include "analytics/ANLURLConnection.h"

#include <atomic>

#include "analytics/ANL.h"
#include "platform/foundation/Limits.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/RequestedWaits.h"
#include "platform/net/URLSession.h"

namespace {

// Read in start(), so a change still reaches connections that are created but not yet started.
std::atomic<bool> gDryRun{false};

// Nothing of the collection traffic is cached or keeps cookies. A request is an upload of hits,
// decided by its answer's head: the body, which nothing reads, is neither read nor waited for (the
// session's reply limit, the limits' replies.analyticsReplyBytes in force as the request starts,
// bounds any other reply). A wait the collector asks for is kept as the answer's head arrives.
std::shared_ptr<platform::net::URLSession> session() {
  // Made on first use and not destroyed, so it stays usable while other statics are torn down at
  // exit.
  static auto* sessions = [] {
    auto configuration = platform::net::URLSessionConfiguration::ephemeralSessionConfiguration();
    configuration.answerFromHead = platform::net::AnswerBody::none();
    configuration.answerHook = [](platform::net::URLSessionTask& task, const auto& response,
                                  const platform::OptionalError&) {
      // Kept under the address the hits were sent to, where the next dispatch looks.
      if (response)
        platform::net::RequestedWaits::takeFromAnswer(
            platform::net::RequestedWaits::kAnalyticsHits, task.originalRequest().url(),
            response->statusCode(), response->allHeaderFields());
    };
    return new platform::net::LimitedURLSession(std::move(configuration));
  }();
  return sessions->sessionFor(platform::Limits::current().replies.analyticsReplyBytes);
}

}  // namespace

std::shared_ptr<ANLURLConnection> ANLURLConnection::initWithRequest(
    platform::net::URLRequest request, platform::QueuePtr completionQueue,
    CompletionHandler completionHandler) {
  std::shared_ptr<ANLURLConnection> connection(new ANLURLConnection(
      std::move(request), std::move(completionQueue), std::move(completionHandler)));
  // The block holds a reference, so the connection lives at least until start() has run. After
  // that the caller must keep it, since the task refers to it only weakly.
  ANL::thread().perform([connection] { connection->start(); });
  return connection;
}

ANLURLConnection::ANLURLConnection(platform::net::URLRequest request,
                                   platform::QueuePtr completionQueue,
                                   CompletionHandler completionHandler)
    : request_(std::move(request)),
      completionQueue_(completionQueue ? std::move(completionQueue)
                                       : platform::DispatchQueue::main()),
      completionHandler_(std::move(completionHandler)) {}

// The handler is still queued if the request had not finished. finish() works here because the
// block it posts captures no pointer to the connection.
ANLURLConnection::~ANLURLConnection() { cancel(); }

void ANLURLConnection::setDryRun(bool dryRun) { gDryRun = dryRun; }

bool ANLURLConnection::dryRun() { return gDryRun; }

void ANLURLConnection::start() {
  {
    std::lock_guard lock(mutex_);
    // A second start, or one after cancel(), does nothing.
    if (finished_ || task_) return;
  }
  std::function<void(const platform::net::ResponsePtr&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = answerHook_;
  }
  // The hook runs before finish(), the same order as with a real answer.
  if (dryRun()) {
    auto taken = std::make_shared<platform::net::HTTPURLResponse>(platform::URL(), 200,
                                                                  platform::net::HTTPHeaders());
    if (hook) hook(taken);
    finish(taken, platform::Data(), std::nullopt);
    return;
  }
  // A strong reference in the callback would keep the connection alive until the reply, and
  // releasing it would no longer cancel the request.
  std::weak_ptr<ANLURLConnection> weak = weak_from_this();
  auto task = session()->dataTaskWithRequest(
      request_, [weak](std::optional<platform::Data> data, platform::net::ResponsePtr response,
                       platform::OptionalError error) {
        if (auto self = weak.lock()) self->finish(std::move(response), std::move(data), error);
      });
  if (hook) {
    // Set before resume(), so even a fast answer finds the hook in place. It was copied above: one
    // set later does not reach this request.
    task->setAnswerHook(
        [hook](const platform::net::ResponsePtr& response, const platform::OptionalError&) {
          if (response) hook(response);
        });
  }
  {
    std::lock_guard lock(mutex_);
    // cancel() may have run since the first check. It found no task to stop, so the new one is
    // dropped here without being resumed.
    if (finished_) return;
    task_ = task;
  }
  task->resume();
}

void ANLURLConnection::cancel() {
  std::shared_ptr<platform::net::URLSessionDataTask> task;
  platform::net::ResponsePtr response;
  {
    std::lock_guard lock(mutex_);
    // Taken before finish(), which clears task_.
    task = task_;
    response = response_;
  }
  // Finishing first makes the result without an error win over whatever the cancelled task
  // reports. If the request had already finished, this does nothing and there is no task left to
  // cancel.
  finish(response, std::nullopt, std::nullopt);
  if (task) task->cancel();
}

void ANLURLConnection::setAnswerHook(std::function<void(const platform::net::ResponsePtr&)> hook) {
  std::lock_guard lock(mutex_);
  answerHook_ = std::move(hook);
}

bool ANLURLConnection::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

platform::net::ResponsePtr ANLURLConnection::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

void ANLURLConnection::finish(platform::net::ResponsePtr response,
                              std::optional<platform::Data> data, platform::OptionalError error) {
  std::function<void(platform::net::ResponsePtr, std::optional<platform::Data>,
                     platform::OptionalError)>
      handler;
  {
    std::lock_guard lock(mutex_);
    // An answer and a cancel can race; the later one is ignored, along with its response and data.
    if (finished_) return;
    finished_ = true;
    response_ = response;
    // The handler leaves the connection and runs later from the queue, outside the lock, so it may
    // call back into the connection or release it.
    handler = std::move(completionHandler_).share();
    task_.reset();
  }
  // Without a handler the connection still counts as finished and keeps its response.
  if (!handler) return;
  completionQueue_->async([handler = std::move(handler), response = std::move(response),
                           data = std::move(data), error = std::move(error)]() mutable {
    handler(std::move(response), std::move(data), std::move(error));
  });
}
