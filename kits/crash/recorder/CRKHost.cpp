#include "kits/crash/recorder/CRKHost.h"

#include <unistd.h>

#include <cstring>

#include "kits/core/DZDHost.h"
#include "platform/app/Sandbox.h"

std::uint32_t CRKHostGetPageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  if (size < 0) CRKSDKLog("%s: sysctlbyname failed while trying to get hw.pagesize\n", __func__);
  return 4096;
}

std::uint32_t CRKHostOSVersionCode() {
  long major = DZDHostGetOSVersion().major;
  return major >= 4 && major <= 9 ? static_cast<std::uint32_t>(major) * 10000 : 0;
}

void CRKHostInitialize(CRKHostContext* context) {
  context->pageSize = CRKHostGetPageSize();
  std::string documents = platform::Sandbox::documents();
  context->documentsPath = documents.empty() ? nullptr : CRKDuplicateString(documents.c_str());
}
