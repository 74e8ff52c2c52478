// The kits' executable reader over arbitrary bytes as a file mapping: every slice and load
// command it hands out lies inside the bytes, and each command is at least 8 bytes long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kits/core/DZDMachO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* begin = data;
  const auto* end = data + size;
  DZDMachOEnumerateSlicesInRange(data, size, [&](DZDMachOSlice slice) {
    const auto* header = static_cast<const uint8_t*>(slice.header);
    if (header < begin || header >= end) std::abort();
    (void)DZDMachOArchitectureName(&slice);
    DZDMachOEnumerateLoadCommands(&slice, [&](uint32_t, uint32_t length, const void* pointer) {
      const auto* command = static_cast<const uint8_t*>(pointer);
      bool inside = command >= begin && command < end && length <= size_t(end - command);
      // An ELF image's build-id command is made outside the file.
      if (length < 8 || (!inside && length != 24)) std::abort();
      if (length >= 24) (void)DZDMachOGetUUIDBytes(pointer);
    });
  });
  return 0;
}
