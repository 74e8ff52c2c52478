/*
 * Asks the kernel to populate the pages of the program's executable segment before they run, and
 * keeps the outcome for later calls.
 */
#include "platform/foundation/ProgramCode.h"

#include <link.h>
#include <sys/mman.h>

#include <cstdint>

namespace platform {

bool ProgramCode::mapAll() {
  static const bool mapped = [] {
    bool done = false;
    // The first object the loader lists is the program; its executable segment is its code.
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* result) {
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
            // madvise refuses an unaligned start, so it is rounded down to a 4096-byte page:
            // 0x1234 becomes 0x1000.
            const std::uintptr_t start =
                (info->dlpi_addr + segment.p_vaddr) & ~std::uintptr_t{4095};
            const std::uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
            *static_cast<bool*>(result) =
                ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) == 0;
          }
          // Nonzero ends the walk after the first object, leaving shared libraries alone.
          return 1;
        },
        &done);
    return done;
  }();
  return mapped;
}

}  // namespace platform
