#pragma once

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// The exception-port catcher. This system has no exception ports (every hardware fault arrives as
// a signal), so its set-up installs nothing; the mask arithmetic, the names and the section
// writer are kept for the records and the delegate's question.

inline constexpr std::uint32_t kCRKMachMaskBadAccess = 0x2;
inline constexpr std::uint32_t kCRKMachMaskBadInstruction = 0x4;
inline constexpr std::uint32_t kCRKMachMaskArithmetic = 0x8;
inline constexpr std::uint32_t kCRKMachMaskBreakpoint = 0x40;
inline constexpr std::uint32_t kCRKMachMaskCrash = 0x400;
inline constexpr std::uint32_t kCRKMachMaskGuard = 0x1000;

// The exception mask bit that stands for a (recorder-numbered) signal; 0 for others.
std::uint32_t CRKMachExceptionMaskForSignal(int signal);
// The mask the catcher would take: 0x4E (0x104E from OS code 60000 on) minus the mask to keep.
std::uint32_t CRKMachExceptionMask(std::uint32_t osVersionCode, std::uint32_t maskToKeep);
// "name" and "code_name" of an exception (either may be null).
void CRKMachExceptionNames(std::int32_t exception, std::int64_t firstCode, const char** name,
                           const char** codeName);
// The "mach_exception" section.
bool CRKMachExceptionRecordSection(CRKFile* file, std::int32_t exception, const std::int64_t* codes,
                                   int codeCount, std::uint32_t originalPorts);
// Set-up job: removes the last file, then reports that no handler can be registered.
void CRKMachExceptionInit(CRKMachContext* context, std::uint32_t maskToKeep);
