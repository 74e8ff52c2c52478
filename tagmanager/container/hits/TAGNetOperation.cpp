#include "tagmanager/container/hits/TAGNetOperation.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Check.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/net/URLSession.h"
#include "tagmanager/container/hits/TAGDispatchUtil.h"
#include "tagmanager/core/TAGLog.h"

namespace {

// One session for all hit requests; its replies are delivered on the hit thread. The session
// keeps no cache, so every request goes to the server. A hit is decided by its answer's head: the
// body, which nothing reads, is neither asked compressed, read nor waited for.
const std::shared_ptr<platform::net::URLSession>& hitSession() {
  static auto* session = [] {
    auto configuration = platform::net::URLSessionConfiguration::defaultSessionConfiguration();
    configuration.answerFromHead = platform::net::AnswerBody::none();
    return new std::shared_ptr<platform::net::URLSession>(
        platform::net::URLSession::sessionWithConfiguration(std::move(configuration), nullptr,
                                                            TAGDispatchUtil::queue()));
  }();
  return *session;
}

}  // namespace

std::shared_ptr<TAGNetOperation> TAGNetOperation::operationWithRequest(
    platform::net::URLRequest request, Completion completion) {
  return std::shared_ptr<TAGNetOperation>(
      new TAGNetOperation(std::move(request), std::move(completion)));
}

TAGNetOperation::~TAGNetOperation() {
  if (!executing_ && !finished_) completion_.drop();  // never started
}

bool TAGNetOperation::isSendableURL(const platform::URL& url) {
  std::string scheme = url.scheme().value_or("");
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto host = url.host();
  return (scheme == "http" || scheme == "https") && host && !host->empty();
}

void TAGNetOperation::start() {
  executing_ = true;
  // An interrupt waits for the hit's answer and for what it decides to be written.
  record_ = platform::PendingRecords::hold();
  auto self = shared_from_this();
  if (!isSendableURL(request_.url())) {
    TAGLog::warning("Hit request refused, only http and https URLs are sent: " +
                    request_.url().absoluteString());
    // Queued rather than run here, so the caller has the operation before it finishes.
    TAGDispatchUtil::thread().perform([self] {
      if (self->isFinished()) return;
      self->error_ = platform::Error::withDescription(
          platform::kURLErrorDomain, platform::kURLErrorUnsupportedURL, "unsupported URL");
      self->finish();
    });
    return;
  }
  TAGDispatchUtil::background(
      [self] {
        if (self->isFinished()) return;
        std::weak_ptr<TAGNetOperation> weak = self;
        self->connection_ = hitSession()->dataTaskWithRequest(
            self->request_,
            [weak](std::optional<platform::Data> data, platform::net::ResponsePtr response,
                   platform::OptionalError error) {
              auto operation = weak.lock();
              if (!operation || operation->isFinished()) return;
              operation->response_ = std::move(response);
              operation->data_ = std::move(data);
              operation->error_ = std::move(error);
              operation->finish();
            });
        self->connection_->resume();
      },
      false);
}

void TAGNetOperation::cancel() {
  TAGDispatchUtil::background(
      [self = shared_from_this()] {
        if (self->connection_) self->connection_->cancel();
        self->data_.reset();
        self->response_.reset();
        self->cancelled_ = true;
        self->finish();
      },
      false);
}

void TAGNetOperation::finish() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  if (finished_.load()) return;
  connection_.reset();
  executing_ = false;
  finished_ = true;
  Completion completion = std::move(completion_);
  completion(*this);
  if (auto onFinished = std::exchange(onFinished_, nullptr)) onFinished();
  record_.reset();
}
