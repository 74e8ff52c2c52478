#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::net {

// The URL session tasks of the process that were started (after `mark`, when given) and whose
// handler (or delegate) has not returned yet: what is still on its way, for a host that waits for
// the app to settle. Thread-safe.
std::size_t unfinishedTaskCount(std::uint64_t mark = 0);

// The hosts ("host" or "host:port") those tasks are talking to, each once, for a host that says
// what it waits for.
std::vector<std::string> unfinishedTaskHosts(std::uint64_t mark = 0);

// The last task started after `mark` that ended with an error: its host, the error, and when it
// ended (kept for the last few failures). For a host that waits in vain to say what happened,
// and when.
struct TaskFailure {
  std::string host;
  Error error;
  std::chrono::steady_clock::time_point when;
};
std::optional<TaskFailure> lastTaskFailure(std::uint64_t mark = 0);

// A mark of the tasks started so far, for unfinishedTaskCount: a host waiting for what one step
// started is not held up by a request of an earlier step that is still on its way.
std::uint64_t taskStartMark();

// Kept by URLSessionTask and URLSession: a task is counted from its start until it ended (its
// handler returned, or it was released), with the error it ended with.
void taskStarted(std::uint64_t taskIdentifier, std::string host = {});
void taskEnded(std::uint64_t taskIdentifier, const OptionalError& failure = std::nullopt);
// Called from a task's handler when the reply that came cannot be taken (its reader refused it):
// the task, its transfer done, ends with this failure.
void taskReplyRefused(std::uint64_t taskIdentifier, const Error& error);

}  // namespace platform::net
