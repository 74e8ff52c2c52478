#pragma once

#include <signal.h>

#include <functional>

#include "kits/crash/recorder/CRKContext.h"

// The signal catcher: the crash recorder's role in the process's signal handler
// (platform::ProcessSignals), for seven crash signals, on the preallocated alternate stack. The
// first crash is recorded; then the process's handler puts back the actions found before it and
// the signal ends the process through them. A thread that crashes while the first one records
// waits in the handler until the process ends; a crash of the recording thread itself ends it
// with status 1.
//
// Signal numbers in records, in the mask and in the delegate's question are the recorder's own
// (SIGBUS 10, SIGSYS 12); the host's numbers are used only with the system calls.
inline constexpr int kCRKSignalILL = 4;
inline constexpr int kCRKSignalTRAP = 5;
inline constexpr int kCRKSignalABRT = 6;
inline constexpr int kCRKSignalFPE = 8;
inline constexpr int kCRKSignalBUS = 10;
inline constexpr int kCRKSignalSEGV = 11;
inline constexpr int kCRKSignalSYS = 12;

int CRKSignalToHost(int signal);
int CRKSignalFromHost(int hostSignal);
// "SIGSEGV", ... ("UNKNOWN" outside the handled set) and "ABORT" for SIGABRT (else null).
const char* CRKSignalName(int signal);
const char* CRKSignalCodeName(int signal);

// Set-up job: the file, then the recorder's role (and the capture's).
void CRKSignalInitialize(CRKSignalContext* context);
// The preallocated stack as the calling thread's alternate signal stack (the previous one is
// kept). Alternate stacks belong to a thread: the launch installs it on the thread that starts
// crash reporting, the app's main thread.
void CRKSignalInstallAltStack(CRKSignalContext* context);
// The recorder's role: records the crash and returns (the process's handler then ends it).
void CRKSignalHandler(int hostSignal, siginfo_t* info, void* userContext);
// Leaves the recorder's role out: crash signals take their course unrecorded.
void CRKSignalSafeRemoveHandlers();
void CRKSignalEnumerateHandledSignals(const std::function<void(int index, int signal)>& block);
// Warns in the log (written under --verbose) about each handled signal whose handler does not
// run the kit's role: one that replaced the process's own.
void CRKSignalCheckHandlers();
