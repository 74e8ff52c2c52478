#pragma once

#include <cstddef>
#include <cstdint>

// One anonymous mapping laid out as guard page, read-write region, guard page, read-only region,
// guard page. Blocks are handed out by moving a cursor with compare-and-swap and are never
// freed; the read-only region can be write-protected once filled. Whatever cannot be served
// falls back to malloc, so allocation never fails.

struct CRKAllocatorRegion {
  std::size_t size = 0;
  std::uintptr_t start = 0;
  std::uintptr_t cursor = 0;
};

struct CRKAllocator {
  void* base = nullptr;
  std::uint8_t isProtected = 0;
  CRKAllocatorRegion readWrite;
  CRKAllocatorRegion readOnly;
};

enum CRKAllocationRegion : int { CRKAllocationRegionReadOnly = 0, CRKAllocationRegionReadWrite = 1 };

CRKAllocator* CRKAllocatorCreate(std::size_t readWriteSize, std::size_t readOnlySize);
void* CRKAllocatorSafeAllocate(CRKAllocator* allocator, std::size_t size, int region);
bool CRKAllocatorProtect(CRKAllocator* allocator);
