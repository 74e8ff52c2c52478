/*
 * Tracks each reported image twice: in the node table of the writable context and as a line in the
 * log file. CRKBinaryImageInit resets both, then either registers loader callbacks or takes one
 * snapshot. Each image goes through CRKBinaryImageStoreDetails, which updates the table at once on
 * the calling thread and leaves the line to the binary-images queue. During set-up the lines
 * collect in a batch; afterwards each change queues its own job, which reopens the file if needed
 * and closes it again. The table and the file are independent, so a change that finds no node
 * still gets its line.
 */
#include "kits/crash/recorder/CRKBinaryImage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "kits/core/DZDHost.h"
#include "kits/crash/recorder/CRKHost.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

// Guards the token and keeps two set-ups from swapping observers at the same time. It is taken
// before gBatchMutex when both are held, because the callbacks run by CRKBinaryImageInit take that
// one; keep this order.
std::mutex gObserverMutex;
// Negative while no observer is registered.
int gObserverToken = -1;

using CRKBinaryImageChange = std::pair<CRKBinaryImageDetails, bool>;  // details, loaded

// While the loaded images are first listed, their records (and those of any change reported on
// another thread meanwhile) are gathered here and written by one job, in the order they came:
// one queued job and a few writes for the lot instead of one job and one write per image.
std::mutex gBatchMutex;
// Points at a vector local to CRKBinaryImageInit, so it must be null again before that function
// returns.
std::vector<CRKBinaryImageChange>* gBatch = nullptr;  // guarded by gBatchMutex

CRKFile* binaryImageFile() {
  CRKWritableContext* writable = gCRKContext.writable;
  return writable == nullptr ? nullptr : &writable->binaryImage.file;
}

std::string versionText(const DZDMachOVersion& version) {
  // Three 32-bit numbers of up to 10 digits, two dots and the terminator need 33 characters.
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", version.major, version.minor, version.bugfix);
  return text;
}

void writeBinaryImageSlice(CRKFile* file, const CRKBinaryImageDetails& details, bool loaded);

// Bundle values of a framework image: its parent folder's Info.plist.
void recordBundleValues(CRKFile* file, const std::string& path) {
  if (path.rfind("/System", 0) == 0 || path.find(".framework") == std::string::npos) return;
  // "/a/Kit.framework/Kit" gives "/a/Kit.framework". An image directly under the root gives an
  // empty folder and is skipped.
  std::string folder = path.substr(0, path.rfind('/'));
  struct stat status {};
  if (folder.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  auto bundle = platform::Bundle::open(folder);
  if (!bundle.ok()) return;
  CRKFileWriteHashEntryNSString(file, "bundle_id", (*bundle)->bundleIdentifier());
  CRKFileWriteHashEntryNSString(file, "build_version", (*bundle)->bundleVersion());
  CRKFileWriteHashEntryNSString(file, "display_version", (*bundle)->shortVersionString());
}

}  // namespace

CRKBinaryImageDetails CRKBinaryImageReadDetails(const platform::LoadedImage& image) {
  CRKBinaryImageDetails details;
  details.path = image.path;
  details.loadAddress = image.header;
  // The size counts from the header to the end of the executable code, so every code address of
  // the image lies within base + size (the code segment does not start at the header on Linux).
  details.textSize = image.textAddress >= image.header
                         ? image.textAddress + image.textSize - image.header
                         : image.textSize;
  // The hex conversion is given no length, so a shorter build ID must not reach it; the UUID text
  // then stays empty. Sixteen bytes make 32 digits, and the 33rd character keeps its initial zero
  // as the terminator.
  if (image.buildId.size() >= 16) {
    std::string uuid = DZDUUIDHexString(image.buildId.data());
    std::memcpy(details.uuidString, uuid.c_str(), 32);
  }
  DZDMachOSliceSetHeader(&details.slice, reinterpret_cast<const void*>(image.header));
  return details;
}

// Posts up to three jobs whose order matters: reset and open the file, write the batch, close the
// file. The jobs keep the raw path and writable pointers, so both must outlive them when they run
// asynchronously.
void CRKBinaryImageInit(CRKBinaryImageContext* context, CRKBinaryImageWritableContext* writable,
                        bool here) {
  *writable = CRKBinaryImageWritableContext{};
  writable->file.fd = -1;
  auto queue = CRKBinaryImagesQueue();
  auto post = [&](platform::DispatchQueue::Task task) {
    if (here)
      queue->sync(task);
    else
      queue->async(std::move(task));
  };
  const char* path = context->path;
  post([path, writable] {
    // A failed unlink is only logged; opening the file is still tried.
    if (!CRKUnlinkIfExists(path)) {
      CRKSDKLog("%s: Unable to reset the binary image log file %s\n", "CRKBinaryImageInit",
                std::strerror(errno));
    }
    if (!CRKFileInitWithPath(&writable->file, path, false)) {
      CRKSDKLog("%s: Error: Unable to open the binary image log file during init\n",
                "CRKBinaryImageInit");
    }
  });
  std::vector<CRKBinaryImageChange> batch;
  {
    // The batch must be in place before any image is reported, or the first images would each
    // queue a job of their own.
    std::lock_guard lock(gBatchMutex);
    gBatch = &batch;
  }
  {
    std::lock_guard lock(gObserverMutex);
    // A repeated set-up drops the earlier observer first; with two registered, each event would be
    // stored twice.
    if (gObserverToken >= 0) platform::LoadedImages::removeObserver(gObserverToken);
    gObserverToken = -1;
    // System 8.4 takes the callback branch and 9.3 the snapshot. The callback branch does no
    // listing itself: it relies on addObserver reporting the images already loaded. After a
    // snapshot, later loads and unloads go unnoticed.
    if (CRKHostOSVersionCode() < 90000) {
      gObserverToken = platform::LoadedImages::addObserver(
          [](const platform::LoadedImage& image) { CRKBinaryImageStoreNode(true, image); },
          [](const platform::LoadedImage& image) { CRKBinaryImageStoreNode(false, image); });
    } else {
      platform::Log::warning(
          "[Vovudivirez:Crash] Warning: iOS 9 workaround for binary image loading issue in place.");
      for (const auto& image : platform::LoadedImages::list()) CRKBinaryImageStoreNode(true, image);
    }
  }
  {
    // The batch is posted with the lock still held, so a change arriving on another thread waits
    // and queues its line behind the batch. When `here` is set the job runs under this lock, so
    // nothing it calls may reach CRKBinaryImageStoreDetails.
    std::lock_guard lock(gBatchMutex);
    gBatch = nullptr;
    if (!batch.empty())
      post([batch = std::move(batch)] { CRKBinaryImageRecordSlices(batch); });
  }
  // The batch job finds the file already open and leaves it open, so closing it falls to this last
  // job. Later records reopen it.
  post([writable] { CRKFileClose(&writable->file); });
}

void CRKBinaryImageStoreNode(bool loaded, const platform::LoadedImage& image) {
  CRKBinaryImageStoreDetails(loaded, CRKBinaryImageReadDetails(image));
}

void CRKBinaryImageStoreDetails(bool loaded, const CRKBinaryImageDetails& details) {
  CRKWritableContext* writable = gCRKContext.writable;
  if (writable == nullptr) {
    CRKSDKLog("%s: Error: Writable context is NULL\n", __func__);
  } else {
    bool stored = false;
    // A load takes the first node whose address is zero, and an unload looks for the node holding
    // its address. No lock is taken: the exchange decides which thread gets a free node, and a
    // loser moves on to the next one.
    for (CRKBinaryImageNode& node : writable->binaryImage.nodes) {
      std::uintptr_t key = __atomic_load_n(&node.baseAddress, __ATOMIC_SEQ_CST);
      if (loaded) {
        if (key != 0) continue;
        if (__atomic_compare_exchange_n(&node.baseAddress, &key, details.loadAddress, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
          node.size = details.textSize;
          node.crashInfo = details.crashInfoAddress;
          stored = true;
          break;
        }
      } else if (key == details.loadAddress) {
        // Swaps the address for itself, so the key stays and only size and crashInfo are cleared.
        // An unloaded node is thus not free again, and the table's capacity counts loads rather
        // than images present at one time.
        if (__atomic_compare_exchange_n(&node.baseAddress, &key, details.loadAddress, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
          node.size = 0;
          node.crashInfo = 0;
          stored = true;
        } else {
          CRKSDKLog("%s: Error: Failed to swap during image unload\n", __func__);
        }
        break;
      }
    }
    if (!stored) {
      CRKSDKLog("%s: Error: Unable to track a %s node %p\n", __func__,
                loaded ? "loaded" : "unloaded", reinterpret_cast<void*>(details.loadAddress));
    }
  }
  // Held until the function returns, so choosing between batch and queue and acting on that choice
  // are one step. The queued job copies the details because the caller's reference may be gone
  // when it runs.
  std::lock_guard lock(gBatchMutex);
  if (gBatch != nullptr) {
    gBatch->emplace_back(details, loaded);
    return;
  }
  CRKBinaryImagesQueue()->async([details, loaded] { CRKBinaryImageRecordSlice(details, loaded); });
}

// Reports through openedHere whether this call did the opening, so that the caller closes only
// what it opened. A file that is already open gives true with openedHere false; missing contexts
// give false without a log.
bool CRKBinaryImageOpenIfNeeded(bool* openedHere) {
  CRKFile* file = binaryImageFile();
  if (openedHere != nullptr) *openedHere = false;
  if (file == nullptr || gCRKContext.readonly == nullptr) return false;
  if (CRKFileIsValid(file)) return true;
  if (!CRKFileInitWithPath(file, gCRKContext.readonly->binaryimage.path, false)) {
    CRKSDKLog("%s: Error: unable to open binary image log file\n", __func__);
    return false;
  }
  if (openedHere != nullptr) *openedHere = true;
  return true;
}

void CRKBinaryImageRecordSlice(const CRKBinaryImageDetails& details, bool loaded) {
  CRKBinaryImageRecordSlices({{details, loaded}});
}

void CRKBinaryImageRecordSlices(
    const std::vector<std::pair<CRKBinaryImageDetails, bool>>& changes) {
  bool openedHere = false;
  // When the file can't be opened these changes are dropped from the log; the table already has
  // its own update.
  if (!CRKBinaryImageOpenIfNeeded(&openedHere)) return;
  CRKFile* file = binaryImageFile();
  // The lines go out together at the end rather than one write each.
  const bool buffered = file->buffered;
  file->buffered = true;
  for (const auto& [details, loaded] : changes) writeBinaryImageSlice(file, details, loaded);
  // The previous mode is restored before the flush, which pushes the lines out even when the file
  // stays open for another job.
  file->buffered = buffered;
  CRKFileFlush(file);
  if (openedHere) CRKFileClose(file);
}

namespace {

void writeBinaryImageSlice(CRKFile* file, const CRKBinaryImageDetails& details, bool loaded) {
  CRKFileWriteSectionStart(file, loaded ? "load" : "unload");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryString(file, "path", details.path.c_str());
  // Bundle values are looked up on load only; an unload line carries just the path, UUID, base and
  // size.
  if (loaded) recordBundleValues(file, details.path);
  CRKBinaryImageRecordDetails(file, &details);
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
}

}  // namespace

// The result tells whether the file was valid at the start, not whether each write succeeded. It
// writes bare entries, so the caller must have a hash open.
bool CRKBinaryImageRecordDetails(CRKFile* file, const CRKBinaryImageDetails* details) {
  if (!CRKFileIsValid(file)) {
    CRKSDKLog("%s: Error: file is invalid\n", __func__);
    return false;
  }
  CRKFileWriteHashEntryString(file, "uuid", details->uuidString);
  CRKFileWriteHashEntryUint64(file, "base", details->loadAddress);
  CRKFileWriteHashEntryUint64(file, "size", details->textSize);
  return true;
}

bool CRKBinaryImageRecordExecutable(CRKFile* file) {
  auto image = platform::LoadedImages::mainExecutable();
  DZDMachOSlice slice;
  // Both lookups must succeed before the section starts, so a failure leaves no half-written
  // section behind.
  if (!image || !DZDMachOInitWithMainExecutable(&slice)) return false;
  CRKBinaryImageDetails details = CRKBinaryImageReadDetails(*image);
  CRKFileWriteSectionStart(file, "executable");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryString(file, "architecture", DZDMachOArchitectureName(&slice).c_str());
  CRKBinaryImageRecordDetails(file, &details);
  CRKFileWriteHashEntryBoolean(file, "encrypted", details.encrypted);
  CRKFileWriteHashEntryString(file, "minimum_sdk_version",
                              versionText(details.minimumOSVersion).c_str());
  CRKFileWriteHashEntryString(file, "built_sdk_version", versionText(details.sdkVersion).c_str());
  CRKFileWriteHashEnd(file);
  return CRKFileWriteSectionEnd(file);
}

bool CRKBinaryImageFindImageForUUID(const char* uuid, CRKBinaryImageDetails* details) {
  if (uuid == nullptr || details == nullptr) {
    CRKSDKLog("%s: null input\n", __func__);
    return false;
  }
  for (const auto& image : platform::LoadedImages::list()) {
    CRKBinaryImageDetails candidate = CRKBinaryImageReadDetails(image);
    // Comparing 33 characters includes the terminator, so a longer text that merely begins with
    // the 32 digits does not match. The output is written only on a match.
    if (std::strncmp(candidate.uuidString, uuid, 33) == 0) {
      *details = std::move(candidate);
      return true;
    }
  }
  return false;
}
