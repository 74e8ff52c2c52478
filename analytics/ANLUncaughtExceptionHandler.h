#pragma once

#include "platform/foundation/UncaughtExceptionHandler.h"

// Makes the process's first uncaught exception a fatal "exception" hit on the default tracker,
// asks the dispatcher to send it and waits up to 5 seconds for "ANLThread" to have done that
// work (the process is terminating: the main run loop cannot be spun safely, so the request
// itself may not finish), then hands the exception to the handler installed before. Later
// exceptions are only logged.
void ANLUncaughtExceptionHandler(const platform::Exception* exception);

// Installs the handler, remembering the current one; does nothing when it is installed already.
void ANLInstallUncaughtExceptionHandler();
// Puts the remembered handler back when this one is current; otherwise does nothing.
void ANLUninstallUncaughtExceptionHandler();
