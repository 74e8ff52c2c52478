#include "kits/crash/recorder/CRKProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

int gDebuggerAttachedOverride = -1;

}  // namespace

void CRKProcessSetDebuggerAttachedForTesting(int attached) { gDebuggerAttachedOverride = attached; }

bool CRKProcessDebuggerAttached() {
  if (gDebuggerAttachedOverride >= 0) return gDebuggerAttachedOverride != 0;
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char buffer[4096];
  ssize_t length = fd < 0 ? -1 : ::read(fd, buffer, sizeof(buffer) - 1);
  if (fd >= 0) ::close(fd);
  if (length <= 0) {
    CRKSDKLog("%s: sysctl failed while trying to get kinfo_proc\n", __func__);
    return false;
  }
  buffer[length] = '\0';
  const char* tracer = std::strstr(buffer, "TracerPid:");
  if (tracer == nullptr) return false;
  tracer += std::strlen("TracerPid:");
  while (*tracer == ' ' || *tracer == '\t') ++tracer;
  return *tracer != '0';
}
