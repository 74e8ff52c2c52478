#pragma once

#include <functional>

namespace platform {

// Runs the task at once when called on the main thread, else queues it on the main queue.
void runOnMainThread(std::function<void()> task);

}  // namespace platform
