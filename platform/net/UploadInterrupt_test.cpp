#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/PendingRecords.h"
#include "platform/foundation/ProcessSignals.h"
#include "platform/net/URLSession.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

std::atomic<bool> gInterrupted{false};
void noteInterrupt(int, siginfo_t*, void*) { gInterrupted.store(true); }
void survive(int) {}

// An interrupt that comes while an upload is in flight lets it take the answer that comes within
// the interrupt's wait, and record it, before the process would end: what the service took is not
// sent again by a later launch. The answer here is written once the interrupt has begun.
TEST(UploadInterruptTest, AnUploadInFlightTakesItsAnswerBeforeTheProcessEnds) {
  zvtest::TempHome home;
  URLSessionConfiguration configuration;
  configuration.answerFromHead = AnswerBody::none();
  auto session =
      URLSession::sessionWithConfiguration(configuration, nullptr, DispatchQueue::global());
  const ProcessSignals::RoleScope role(ProcessSignals::Role::kInterrupt, &noteInterrupt);
  struct Case {
    const char* name;
    int signal;
  };
  const Case cases[] = {
      {"Ctrl-C", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Ctrl-\\", SIGQUIT}};
  int doubles = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zvtest::LoopbackServer server;
    zvtest::Reply accepted = zvtest::Reply::text("", 202);
    accepted.hold = true;
    server.on("POST", "/upload", accepted);
    URLRequest request(*URL::fromString(server.url("/upload")));
    request.setHTTPMethod("POST");
    request.setHTTPBody(Data::fromString("package"));
    auto waiting = std::make_shared<std::atomic<bool>>(true);  // the package, until taken
    auto task = session->dataTaskWithRequest(request, nullptr);
    task->setAnswerHook([waiting](const ResponsePtr& response, const OptionalError&) {
      if (response && response->statusCode() == 202) waiting->store(false);
    });
    task->resume();
    const auto giveUp = zvtest::hangDeadline();
    while (server.requestCount() == 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(server.requestCount(), 1u);
    gInterrupted = false;
    std::thread answer([&server, giveUp] {
      while (!gInterrupted && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
      server.releaseHeldReplies();
    });
    {
      const ProcessSignals::EndScope end(c.signal, &survive);
      ::raise(c.signal);
    }
    answer.join();
    // Still waiting here, the package would be sent again by the next launch.
    if (waiting->load()) ++doubles;
    EXPECT_FALSE(waiting->load());
  }
  EXPECT_EQ(doubles, 0);
  EXPECT_EQ(PendingRecords::count(), 0);
  session->invalidateAndCancel();
}

}  // namespace
}  // namespace platform::net
