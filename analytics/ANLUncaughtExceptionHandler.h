#pragma once

#include "platform/foundation/UncaughtExceptionHandler.h"

// Makes the process's first uncaught exception a fatal "exception" hit on the default tracker,
// asks the dispatcher to send it and waits up to 5 seconds in all until its request has started
// and its answer has been handled (the sent hits deleted; on the main thread, whose run loop is
// not spun while the process terminates, only until the answer has arrived), then hands the
// exception to the handler installed before. Later exceptions are only logged.
void ANLUncaughtExceptionHandler(const platform::Exception* exception);

// Installs the handler, remembering the current one; does nothing when it is installed already.
void ANLInstallUncaughtExceptionHandler();
// Puts the remembered handler back when this one is current; otherwise does nothing.
void ANLUninstallUncaughtExceptionHandler();
