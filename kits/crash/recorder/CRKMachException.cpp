/*
 * Maps signals and system versions to Mach exception masks, turns exception numbers into names and
 * writes the section that describes one exception. The mask for a signal can serve as the set to
 * keep, which CRKMachExceptionMask then takes out of the exceptions to handle. The set-up call
 * registers nothing: it clears the old file and leaves the context with an empty mask.
 */
#include "kits/crash/recorder/CRKMachException.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kits/crash/recorder/CRKHost.h"
#include "kits/crash/recorder/CRKSignal.h"

std::uint32_t CRKMachExceptionMaskForSignal(int signal) {
  switch (signal) {
    case kCRKSignalILL:
      return kCRKMachMaskBadInstruction;
    case kCRKSignalTRAP:
      return kCRKMachMaskBreakpoint;
    case kCRKSignalABRT:
    case kCRKSignalSYS:
      return kCRKMachMaskCrash;
    case kCRKSignalFPE:
      return kCRKMachMaskArithmetic;
    case kCRKSignalBUS:
    case kCRKSignalSEGV:
      return kCRKMachMaskBadAccess;
    // A signal with no matching exception gives 0, which takes nothing out of a mask.
    default:
      return 0;
  }
}

std::uint32_t CRKMachExceptionMask(std::uint32_t osVersionCode, std::uint32_t maskToKeep) {
  std::uint32_t mask = kCRKMachMaskBadAccess | kCRKMachMaskBadInstruction | kCRKMachMaskArithmetic |
                       kCRKMachMaskBreakpoint;
  if (osVersionCode >= 60000) mask |= kCRKMachMaskGuard;
  // With version 90000 and the mask for SIGSEGV to keep, guard is added and bad access removed;
  // the other three stay. Bits to keep that were not in the mask change nothing.
  return mask & ~maskToKeep;
}

void CRKMachExceptionNames(std::int32_t exception, std::int64_t firstCode, const char** name,
                           const char** codeName) {
  *name = nullptr;
  *codeName = nullptr;
  // Both names start as null, so an unknown exception or code leaves null and the record shows
  // null for it.
  switch (exception) {
    case 1:
      *name = "EXC_BAD_ACCESS";
      if (firstCode == 1) *codeName = "KERN_INVALID_ADDRESS";
      if (firstCode == 2) *codeName = "KERN_PROTECTION_FAILURE";
      break;
    case 2:
      *name = "EXC_BAD_INSTRUCTION";
      break;
    case 3:
      *name = "EXC_ARITHMETIC";
      break;
    case 6:
      *name = "EXC_BREAKPOINT";
      break;
    case 12:
      *name = "EXC_GUARD";
      break;
    default:
      break;
  }
}

bool CRKMachExceptionRecordSection(CRKFile* file, std::int32_t exception, const std::int64_t* codes,
                                   int codeCount, std::uint32_t originalPorts) {
  const char* name = nullptr;
  const char* codeName = nullptr;
  // Without codes, -1 stands in for the first one. It matches neither 1 nor 2, so no code name is
  // chosen and codes[0] is not read.
  CRKMachExceptionNames(exception, codeCount > 0 ? codes[0] : -1, &name, &codeName);
  CRKFileWriteSectionStart(file, "mach_exception");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryUint64(file, "exception", static_cast<std::uint64_t>(static_cast<std::int64_t>(exception)));
  CRKFileWriteHashKey(file, "codes");
  CRKFileWriteArrayStart(file);
  // Codes are written as unsigned, so -1 appears as 18446744073709551615.
  for (int i = 0; i < codeCount; ++i) CRKFileWriteArrayEntryUint64(file, static_cast<std::uint64_t>(codes[i]));
  CRKFileWriteArrayEnd(file);
  CRKFileWriteHashEntryString(file, "name", name);
  CRKFileWriteHashEntryString(file, "code_name", codeName);
  CRKFileWriteHashEntryUint64(file, "original_ports", originalPorts);
  CRKFileWriteHashEntryUint64(file, "time", static_cast<std::uint64_t>(static_cast<std::int64_t>(::time(nullptr))));
  CRKFileWriteHashEnd(file);
  return CRKFileWriteSectionEnd(file);
}

void CRKMachExceptionInit(CRKMachContext* context, std::uint32_t maskToKeep) {
  // Removes the record of an earlier run, so that it cannot be taken for one of this run. A
  // failure is logged and the set-up goes on.
  if (!CRKUnlinkIfExists(context->path)) {
    CRKSDKLog("%s: Unable to reset the mach exception file %s\n", __func__, std::strerror(errno));
  }
  context->mask = 0;
  context->originalCount = 0;
  CRKSDKLog("%s: Unable to register mach exception handler\n", __func__);
}
