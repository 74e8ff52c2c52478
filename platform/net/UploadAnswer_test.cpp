/*
 * Checks the verdicts on upload answers, the bounds on their waits and the counting of tries. A
 * table drives the status overload with a fixed date, so that waits given as dates come out as
 * exact seconds. The smaller tests cover delays set by the caller, a request without a response,
 * and tries counted per key.
 */
#include "platform/net/UploadAnswer.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

using D = UploadDecision;

// 2026-12-16 06:00:00 GMT.
const Date kNow = Date::fromUnix(1797400800);

// Each row runs through the status overload with default delays, so the expected waits rest on a
// standard of 300, a shortest of 1 and a longest of 86400 seconds. The last comes from the current
// Limits, so a change of requestedWaitSeconds changes the rows that reach the cap.
TEST(UploadAnswerTest, StatusAndHeadersGiveOneVerdict) {
  struct Case {
    int status;
    HTTPHeaders headers;
    bool transportError;
    UploadVerdict expected;
  };
  // A Retry-After date counts as its distance from kNow: 06:02:00 on the same day gives 120. A
  // date a day in the past is raised to the shortest wait, 1, and one a year ahead is cut to
  // 86400. The 413 row carries a Retry-After of 5 yet expects a delay of 0, because a refused
  // upload is set aside before the header is read.
  const Case cases[] = {
      // Any 2xx to the request itself, whatever it carries.
      {200, {}, false, {D::Accept, 0, 200}},
      {200, {{"Content-Type", "application/json;charset=utf-8"}}, false, {D::Accept, 0, 200}},
      {201, {{"Content-Type", "text/html"}}, false, {D::Accept, 0, 201}},
      {202, {{"Content-Type", "text/plain"}}, false, {D::Accept, 0, 202}},
      {203, {}, false, {D::Accept, 0, 203}},
      {204, {}, false, {D::Accept, 0, 204}},
      {206, {}, false, {D::Accept, 0, 206}},
      // The answer's headers came: a cut in its body does not undo it.
      {200, {}, true, {D::Accept, 0, 200}},
      // Redirects: 307/308 send the body again, the others keep the upload.
      {307, {{"Location", "/again"}}, false, {D::Follow, 0, 307}},
      {308, {{"Location", "/again"}}, false, {D::Follow, 0, 308}},
      {307, {}, false, {D::KeepForLater, 300, 307}},
      {301, {{"Location", "/x"}}, false, {D::KeepForLater, 300, 301}},
      {302, {{"Location", "/x"}}, false, {D::KeepForLater, 300, 302}},
      {303, {{"Location", "/x"}}, false, {D::KeepForLater, 300, 303}},
      {304, {}, false, {D::KeepForLater, 300, 304}},
      // The service is not ready, not reachable or not willing now.
      {401, {}, false, {D::KeepForLater, 300, 401}},
      {403, {}, false, {D::KeepForLater, 300, 403}},
      {404, {}, false, {D::KeepForLater, 300, 404}},
      {408, {}, false, {D::KeepForLater, 300, 408}},
      {420, {}, false, {D::KeepForLater, 300, 420}},
      {429, {{"Retry-After", "5"}}, false, {D::KeepForLater, 5, 429}},
      {429, {{"Retry-After", "0"}}, false, {D::KeepForLater, 1, 429}},
      {429, {{"Retry-After", "999999999999"}}, false, {D::KeepForLater, 86400, 429}},
      {500, {}, false, {D::KeepForLater, 300, 500}},
      {502, {}, false, {D::KeepForLater, 300, 502}},
      {503, {{"Retry-After", "Wed, 16 Dec 2026 06:02:00 GMT"}}, false, {D::KeepForLater, 120, 503}},
      {503,
       {{"Retry-After", "Wednesday, 16-Dec-26 06:00:30 GMT"}},
       false,
       {D::KeepForLater, 30, 503}},
      {503, {{"Retry-After", "Wed Dec 16 06:00:10 2026"}}, false, {D::KeepForLater, 10, 503}},
      {503, {{"Retry-After", "Tue, 15 Dec 2026 06:00:00 GMT"}}, false, {D::KeepForLater, 1, 503}},
      {503,
       {{"Retry-After", "Thu, 16 Dec 2027 06:00:00 GMT"}},
       false,
       {D::KeepForLater, 86400, 503}},
      // Not understood: never sooner than the standard wait.
      {503, {{"Retry-After", "soon"}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", "-5"}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", "1.5"}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", ""}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", "12abc"}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", "+12"}}, false, {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", "Tue, 31 Nov 2026 06:02:00 GMT"}}, false, {D::KeepForLater, 300, 503}},
      {503,
       {{"Retry-After", "Wed, 16 Dec 2026 06:02:00 GMT+1"}},
       false,
       {D::KeepForLater, 300, 503}},
      {503, {{"Retry-After", " 12\t"}}, false, {D::KeepForLater, 12, 503}},
      {599, {}, false, {D::KeepForLater, 300, 599}},
      {100, {}, false, {D::KeepForLater, 300, 100}},
      {405, {}, false, {D::KeepForLater, 300, 405}},
      {410, {}, false, {D::KeepForLater, 300, 410}},
      {431, {}, false, {D::KeepForLater, 300, 431}},
      {0, {}, true, {D::KeepForLater, 300, 0}},
      {500, {}, true, {D::KeepForLater, 300, 500}},
      // The upload itself can never be taken.
      {400, {}, false, {D::SetAside, 0, 400}},
      {413, {{"Retry-After", "5"}}, false, {D::SetAside, 0, 413}},
      {415, {}, false, {D::SetAside, 0, 415}},
      {422, {}, false, {D::SetAside, 0, 422}},
  };
  for (const Case& c : cases) {
    // Passing kNow keeps the date rows independent of the day the test runs; the default argument
    // would read the current clock.
    const UploadVerdict got = classifyUploadAnswer(c.status, c.headers, c.transportError, {}, kNow);
    // The fields are compared one by one, with the status added to the message, so that a failure
    // tells which row and which part of the verdict is wrong.
    EXPECT_EQ(got.decision, c.expected.decision) << c.status << " " << toString(got.decision);
    EXPECT_DOUBLE_EQ(got.delay, c.expected.delay) << c.status;
    EXPECT_EQ(got.status, c.expected.status);
  }
}

TEST(UploadAnswerTest, CallerDelaysBoundTheWait) {
  // The order is standard, longest, shortest. Without a header the wait is 600; an asked 2 is
  // raised to 10, and an asked 86400 is cut to 900.
  const UploadDelays delays{600, 900, 10};
  EXPECT_DOUBLE_EQ(classifyUploadAnswer(503, {}, false, delays, kNow).delay, 600);
  EXPECT_DOUBLE_EQ(classifyUploadAnswer(503, {{"Retry-After", "2"}}, false, delays, kNow).delay,
                   10);
  EXPECT_DOUBLE_EQ(classifyUploadAnswer(503, {{"Retry-After", "86400"}}, false, delays, kNow).delay,
                   900);
}

TEST(UploadAnswerTest, NoResponseKeepsTheUpload) {
  // A null response goes in as status 0 with no headers, so the standard wait applies. No date is
  // passed, and the current clock cannot affect the result, since there is no Retry-After to
  // measure from it.
  const UploadVerdict got = classifyUploadAnswer(nullptr, Error("NSURLErrorDomain", -1005));
  EXPECT_EQ(got.decision, D::KeepForLater);
  EXPECT_DOUBLE_EQ(got.delay, 300);
}

TEST(UploadAnswerTest, AttemptsStopAtTheLimitPerUpload) {
  UploadAttempts attempts(2);
  EXPECT_TRUE(attempts.take("a"));
  EXPECT_TRUE(attempts.take("a"));
  // The third try finds the count at the limit of 2 and is refused without being counted, which is
  // why the count below stays at 2.
  EXPECT_FALSE(attempts.take("a"));
  EXPECT_EQ(attempts.count("a"), 2);
  // Another key has its own count, so the spent tries of the first do not hold it back.
  EXPECT_TRUE(attempts.take("b"));
}

}  // namespace
}  // namespace platform::net
