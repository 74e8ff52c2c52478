#include "platform/foundation/ProcessHeap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace platform {

namespace {

void* gKept = nullptr;  // the small block that stays allocated

bool populate(void* block, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  // Whole pages: the ones a block shares with its neighbours are the heap's too.
  const auto start = reinterpret_cast<std::uintptr_t>(block) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size + kPage - 1) & ~(kPage - 1);
  return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
}

}  // namespace

// The heap is taken in pieces small enough that the allocator carves them from the heap rather
// than mapping each on its own, one after the other at the heap's top. The last piece shrinks
// to a small block that stays allocated: the others, freed, join into one free block that later
// allocations are cut from, instead of joining the heap's top, which the allocator would give
// back to the system at once.
bool ProcessHeap::reserve(std::size_t bytes) {
  static const bool reserved = [bytes] {
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr std::size_t kMostPieces = 64;
    void* pieces[kMostPieces];
    const std::size_t wanted = std::min(kMostPieces, bytes / kPiece + 1);
    std::size_t count = 0;
    bool populated = true;
    while (count < wanted) {
      void* piece = std::malloc(kPiece);
      if (!piece) break;
      pieces[count++] = piece;
      populated = populate(piece, kPiece) && populated;
    }
    if (count > 1) gKept = std::realloc(pieces[--count], 16);
    for (std::size_t i = 0; i < count; ++i) std::free(pieces[i]);
    return populated && count > 0;
  }();
  return reserved;
}

}  // namespace platform
