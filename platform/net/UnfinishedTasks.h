#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::net {

// The URL session tasks of the process that were started (after `mark`, when given) and whose
// handler (or delegate) has not returned yet: what is still on its way, for a host that waits for
// the app to settle. Thread-safe.
std::size_t unfinishedTaskCount(std::uint64_t mark = 0);

// A mark of the tasks started so far, for unfinishedTaskCount: a host waiting for what one step
// started is not held up by a request of an earlier step that is still on its way.
std::uint64_t taskStartMark();

// Kept by URLSessionTask and URLSession: a task is counted from its start until it ended (its
// handler returned, or it was released).
void taskStarted(std::uint64_t taskIdentifier);
void taskEnded(std::uint64_t taskIdentifier);

}  // namespace platform::net
