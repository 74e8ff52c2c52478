/*
 * Serves memory blocks from a guarded mapping that is created once, filled and then sealed.
 * CRKAllocatorCreate puts the allocator's own record at the start of the read-only region, so the
 * cursors of both regions live in memory that CRKAllocatorProtect makes unwritable. Blocks must
 * therefore be requested before the protect call to land in a region; later requests get malloc
 * memory, even those for the read-write region.
 */
#include "kits/crash/recorder/CRKAllocator.h"

#include <errno.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "kits/crash/recorder/CRKFile.h"
#include "kits/crash/recorder/CRKHost.h"

namespace {

// Threads share the cursor without a lock: the exchange succeeds only while the cursor still holds
// the value the bounds check used, otherwise the loop reloads and checks again. With 100 bytes
// left, a request for 100 fits and one for 101 goes to malloc.
void* allocateFromRegion(CRKAllocatorRegion* region, std::size_t size) {
  while (true) {
    std::uintptr_t cursor = __atomic_load_n(&region->cursor, __ATOMIC_SEQ_CST);
    if (cursor + size - region->start > region->size) {
      CRKSDKLog("%s: Unable to allocate sufficient memory, falling back to malloc\n", __func__);
      return std::malloc(size);
    }
    if (__atomic_compare_exchange_n(&region->cursor, &cursor, cursor + size, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      return reinterpret_cast<void*>(cursor);
    }
  }
}

// The failure text is a printf format taking two strings: the function name and the errno text.
bool guard(void* page, std::size_t pageSize, const char* failure) {
  if (::mprotect(page, pageSize, PROT_NONE) == 0) return true;
  CRKSDKLog(failure, "CRKAllocatorCreate", std::strerror(errno));
  return false;
}

}  // namespace

CRKAllocator* CRKAllocatorCreate(std::size_t readWriteSize, std::size_t readOnlySize) {
  const std::size_t page = CRKHostGetPageSize();
  // With 4096-byte pages, sizes 10000 and 5000 become 12288 and 8192, and the three guards bring
  // the total to 32768. An exact multiple gains a whole extra page. Zero stays zero, so any
  // read-write request of a byte or more then goes to malloc.
  const std::size_t readWrite = readWriteSize != 0 ? (readWriteSize / page + 1) * page : 0;
  const std::size_t readOnly = ((readOnlySize + 32) / page + 1) * page;
  const std::size_t total = readWrite + readOnly + 3 * page;
  void* mapping = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE, -1, 0);
  if (mapping == MAP_FAILED) {
    CRKSDKLog("%s: Mapping failed %s\n", __func__, std::strerror(errno));
    return nullptr;
  }
  auto base = reinterpret_cast<std::uintptr_t>(mapping);
  // In that example the guards sit at offsets 0, 16384 and 28672, and the regions start at 4096
  // and 20480.
  const std::uintptr_t readWriteStart = base + page;
  const std::uintptr_t middleGuard = readWriteStart + readWrite;
  const std::uintptr_t readOnlyStart = middleGuard + page;
  const std::uintptr_t lastGuard = readOnlyStart + readOnly;
  if (!guard(mapping, page, "%s: First guard protection failed %s\n") ||
      !guard(reinterpret_cast<void*>(middleGuard), page, "%s: Middle guard protection failed %s\n") ||
      !guard(reinterpret_cast<void*>(lastGuard), page, "%s: Last guard protection failed %s\n")) {
    return nullptr;
  }
  CRKSDKLog("%s: Mapping: %p %p %p, total: %zu K\n", __func__, mapping,
            reinterpret_cast<void*>(readWriteStart), reinterpret_cast<void*>(readOnlyStart));
  // The allocator's own record is the read-only region's first block.
  auto* allocator = reinterpret_cast<CRKAllocator*>(readOnlyStart);
  *allocator = CRKAllocator{};
  allocator->base = mapping;
  allocator->readWrite = {readWrite, readWriteStart, readWriteStart};
  // The cursor starts past the record, or the first block would overwrite it.
  allocator->readOnly = {readOnly, readOnlyStart, readOnlyStart + sizeof(CRKAllocator)};
  CRKSDKLog("%s: Allocator successfully created %p", __func__, static_cast<void*>(allocator));
  return allocator;
}

void* CRKAllocatorSafeAllocate(CRKAllocator* allocator, std::size_t size, int region) {
  if (allocator == nullptr) {
    CRKSDKLog("%s: Allocator invalid, falling back to malloc\n", __func__);
    return std::malloc(size);
  }
  if (allocator->isProtected) {
    CRKSDKLog("%s: Allocator already protected, falling back to malloc\n", __func__);
    return std::malloc(size);
  }
  // A value outside the enum gets null, not a malloc block.
  switch (region) {
    case CRKAllocationRegionReadWrite:
      return allocateFromRegion(&allocator->readWrite, size);
    case CRKAllocationRegionReadOnly:
      return allocateFromRegion(&allocator->readOnly, size);
    default:
      return nullptr;
  }
}

bool CRKAllocatorProtect(CRKAllocator* allocator) {
  if (reinterpret_cast<std::uintptr_t>(allocator) < 4096) {
    CRKSDKLog("%s: Invalid allocator", __func__);
    return false;
  }
  if (allocator->isProtected) {
    CRKSDKLog("%s: Write protection already enabled", __func__);
    return true;
  }
  // Must be set before mprotect: the flag lies inside the region that becomes read-only, so
  // writing it afterwards would fault.
  allocator->isProtected = 1;
  return ::mprotect(reinterpret_cast<void*>(allocator->readOnly.start), allocator->readOnly.size,
                    PROT_READ) == 0;
}
