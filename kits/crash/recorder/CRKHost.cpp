/*
 * Gathers facts about the device, the system and the app and writes them as sections of a record
 * file. CRKHostInitialize stores the page size and Documents path in the context at set-up, and
 * the storage section later reads that path from there. CRKContextRecordMetadata replaces the
 * metadata file and fills it with identity, host, application and executable, in that order. Each
 * section is opened, filled and closed by one function, so it ends as a line of its own.
 */
#include "kits/crash/recorder/CRKHost.h"

#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDHost.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "kits/crash/recorder/CRKBinaryImage.h"
#include "platform/app/DeviceFacts.h"
#include "platform/home/Sandbox.h"

std::uint32_t CRKHostGetPageSize() {
  long size = ::sysconf(_SC_PAGESIZE);
  if (size < 0) CRKSDKLog("%s: sysctlbyname failed while trying to get hw.pagesize\n", __func__);
  return 4096;
}

// Minor and patch numbers are dropped, so 9.3.5 gives 90000. A result of 0 lies below the 60000
// that CRKMachExceptionMask compares with.
std::uint32_t CRKHostOSVersionCode() {
  long major = DZDHostGetOSVersion().major;
  return major >= 4 && major <= 9 ? static_cast<std::uint32_t>(major) * 10000 : 0;
}

void CRKHostInitialize(CRKHostContext* context) {
  context->pageSize = CRKHostGetPageSize();
  std::string documents = platform::Sandbox::documents();
  // The local string dies with this call, so the context gets a copy. An empty path becomes null,
  // which CRKHostRecordStorageOfPath treats as unreadable.
  context->documentsPath = documents.empty() ? nullptr : CRKDuplicateString(documents.c_str());
}

namespace {

// The pointer belongs to the optional passed in. With a temporary it lasts until the end of the
// full expression, enough for a write call that takes it as an argument but not for keeping it.
const char* orNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// "hw.model", read into 128 bytes.
std::string machineHardwareModel() {
  std::string model = platform::DeviceFacts::shared().hardwareModel();
  // The longest name accepted has 127 characters, leaving room for the terminator in 128 bytes.
  return model.empty() || model.size() >= 128 ? "(failed)" : model;
}

bool recordIdentity(CRKFile* file, const CRKContextParameters* parameters) {
  CRKFileWriteSectionStart(file, "identity");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryString(file, "generator", "Redivoradad oVI VER/3.3.4");
  CRKFileWriteHashEntryString(file, "build_version", "82");
  CRKFileWriteHashEntryString(file, "display_version", "3.3.4");
  // The parameters' strings may be null; the writer then puts out null and the key stays.
  CRKFileWriteHashEntryString(file, "api_key", parameters->apiKey);
  CRKFileWriteHashEntryUint64(file, "started_at",
                              static_cast<std::uint64_t>(static_cast<std::int64_t>(::time(nullptr))));
  CRKFileWriteHashEntryString(file, "session_id", parameters->sessionIdentifier);
  CRKFileWriteHashEntryString(file, "install_id", parameters->installIdentifier);
  CRKFileWriteHashEntryString(file, "beta_token", parameters->betaToken);
  CRKFileWriteHashEnd(file);
  return CRKFileWriteSectionEnd(file);
}

bool recordApplication(CRKFile* file, const CRKContextParameters* parameters) {
  CRKFileWriteSectionStart(file, "application");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryString(file, "bundle_id", DZDApplicationGetBundleIdentifier().c_str());
  CRKFileWriteHashEntryString(file, "custom_bundle_id", parameters->customBundleIdentifier);
  CRKFileWriteHashEntryString(file, "build_version", DZDApplicationGetBuildVersion().c_str());
  CRKFileWriteHashEntryString(file, "display_version", DZDApplicationGetDisplayVersion().c_str());
  CRKFileWriteHashEntryString(file, "extension_id", orNull(CRKApplicationExtensionPointIdentifier()));
  CRKFileWriteHashEnd(file);
  return CRKFileWriteSectionEnd(file);
}

}  // namespace

bool CRKHostRecord(CRKFile* file) {
  CRKFileWriteSectionStart(file, "host");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryString(file, "model", orNull(DZDHostGetMachineModel()));
  CRKFileWriteHashEntryString(file, "machine", machineHardwareModel().c_str());
  CRKFileWriteHashEntryString(file, "os_build_version", orNull(DZDHostGetOSBuildVersion()));
  CRKFileWriteHashEntryString(file, "os_display_version", DZDHostGetOSDisplayVersion().c_str());
  CRKFileWriteHashEntryString(file, "platform", "ios");
  CRKFileWriteHashEntryString(file, "locale",
                              platform::DeviceFacts::shared().localeIdentifier().c_str());
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
  return true;
}

bool CRKHostRecordStorageOfPath(CRKFile* file, const char* path) {
  struct statfs status;
  // The null test comes first, so statfs is not called without a path, and status is read only
  // when the call filled it.
  bool readable = path != nullptr && ::statfs(path, &status) == 0;
  CRKFileWriteSectionStart(file, "storage");
  CRKFileWriteHashStart(file);
  if (readable) {
    auto blockSize = static_cast<std::uint64_t>(status.f_bsize);
    // f_bavail counts the blocks open to ordinary users, without those reserved for root. Both
    // factors are widened first: 2,000,000 blocks of 4096 bytes make 8,192,000,000, too much for
    // 32 bits.
    CRKFileWriteHashEntryUint64(file, "free", static_cast<std::uint64_t>(status.f_bavail) * blockSize);
    CRKFileWriteHashEntryUint64(file, "total", static_cast<std::uint64_t>(status.f_blocks) * blockSize);
  }
  // Reached in either case, so an unreadable volume still gives a complete but empty section.
  CRKFileWriteHashEnd(file);
  return CRKFileWriteSectionEnd(file);
}

bool CRKHostRecordStorage(CRKFile* file) {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  // Without a read-only context the path is null and the section comes out empty.
  return CRKHostRecordStorageOfPath(file, readonly ? readonly->host.documentsPath : nullptr);
}

void CRKContextRecordMetadata(const char* directory, const CRKContextParameters* parameters) {
  std::string path = std::string(directory) + "/metadata.crkrecord";
  // The file is opened for appending, so sections of an earlier launch would stay in front of the
  // new ones if it were not removed. A missing file is no failure.
  if (!CRKUnlinkIfExists(path.c_str())) {
    CRKSDKLog("%s: Unable to unlink existing metadata file %s\n", __func__, std::strerror(errno));
  }
  CRKFile file;
  if (!CRKFileInitWithPath(&file, path.c_str(), false)) {
    CRKSDKLog("%s: Unable to open metadata file %s\n", __func__, std::strerror(errno));
    CRKSDKLog("%s: Unable to record context metadata\n", __func__);
    return;
  }
  // Readers that go by position, as the tests do, rely on this order. A section that fails is
  // logged at most, and the later ones are still written.
  recordIdentity(&file, parameters);
  if (!CRKHostRecord(&file)) CRKSDKLog("%s: Unable to write out host metadata\n", __func__);
  recordApplication(&file, parameters);
  if (!CRKBinaryImageRecordExecutable(&file)) {
    CRKSDKLog("%s: Unable to write out executable metadata\n", __func__);
  }
  CRKFileClose(&file);
}
