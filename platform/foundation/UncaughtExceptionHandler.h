#pragma once

#include "platform/foundation/Exception.h"

namespace platform {

// The process-wide handler of uncaught exceptions. The first setUncaughtExceptionHandler()
// installs one terminate hook for the process (std::set_terminate); when an exception leaves a
// thread uncaught, the hook calls the current handler on that thread with it (an Exception as
// thrown; any other exception wrapped in one named after its type), then ends the process through
// the terminate handler that was in force before the hook. Handlers chain by remembering the one
// they replaced. A handler may end the process itself. Thread-safe.
using UncaughtExceptionHandler = void (*)(const Exception* exception);

UncaughtExceptionHandler getUncaughtExceptionHandler();
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
// Installs the terminate hook now (once per process) without changing the handler, so that a
// terminate handler installed afterwards runs in front of it and can hand over to it.
void installUncaughtExceptionHook();

}  // namespace platform
