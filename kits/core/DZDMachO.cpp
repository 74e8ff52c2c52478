/*
 * Reads executable headers from a mapped file, a given range of memory or a bare address. The
 * usual path maps a file, walks its slices, walks each slice's load commands, and gives a
 * command's pointer to the small getters at the end. Slices and command pointers refer into the
 * mapping, so they must not be used after DZDMachOFileDestruct. Throughout, a size of 0 or a null
 * `end` means that no bound is known and the range checks are skipped.
 */
#include "kits/core/DZDMachO.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/app/LoadedImages.h"

namespace {

// Each pair is one magic number in both byte orders: the file bytes CA FE BA BE load as 0xBEBAFECA
// on a little-endian machine.
constexpr std::uint32_t kFatMagic = 0xCAFEBABE;
constexpr std::uint32_t kFatCigam = 0xBEBAFECA;
constexpr std::uint32_t kMagic32 = 0xFEEDFACE;
constexpr std::uint32_t kCigam32 = 0xCEFAEDFE;
constexpr std::uint32_t kMagic64 = 0xFEEDFACF;
constexpr std::uint32_t kCigam64 = 0xCFFAEDFE;
constexpr std::size_t kFatEntrySize = 20;

// A flag joined to the 32-bit type: ARM's 12 becomes 0x0100000C for ARM64.
constexpr std::int32_t kCpuArch64 = 0x01000000;
constexpr std::int32_t kCpuTypeX86 = 7;
constexpr std::int32_t kCpuTypeARM = 12;
constexpr std::int32_t kCpuTypeARM64 = kCpuTypeARM | kCpuArch64;
constexpr std::int32_t kCpuTypeX86_64 = kCpuTypeX86 | kCpuArch64;

// Copies instead of casting the pointer, since a word in a file may lie at an unaligned address.
std::uint32_t word(const void* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A universal file's table is big-endian. On a little-endian machine the bytes 00 00 00 02 load as
// 0x02000000 and swap to 2.
std::uint32_t bigEndianWord(const void* at) { return __builtin_bswap32(word(at)); }

const std::uint8_t* bytesAt(const void* base, std::size_t offset) {
  return static_cast<const std::uint8_t*>(base) + offset;
}

bool isThin(std::uint32_t magic) {
  return magic == kMagic32 || magic == kCigam32 || magic == kMagic64 || magic == kCigam64;
}

bool isELF(const void* header) { return std::memcmp(header, ELFMAG, SELFMAG) == 0; }

// The Mach-O cpu type and subtype of an ELF machine.
std::pair<std::int32_t, std::int32_t> cpuOfELFMachine(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return {kCpuTypeX86_64, 3};
    case EM_AARCH64:
      return {kCpuTypeARM64, 0};
    case EM_386:
      return {kCpuTypeX86, 3};
    case EM_ARM:
      return {kCpuTypeARM, 9};
    default:
      return {0, 0};
  }
}

// The build-id of an ELF image: its note segments are read at their file offsets, which lie
// in the first segment both in a file and in a loaded image. `size` 0 means unbounded.
template <class Ehdr, class Phdr, class Nhdr>
std::vector<std::uint8_t> elfBuildId(const std::uint8_t* image, std::size_t size) {
  auto inside = [&](std::uint64_t offset, std::uint64_t length) {
    // Comparing with what is left after `offset` avoids a sum that could wrap. With size 100 and
    // offset 90, a length of 20 is refused because only 10 bytes remain.
    return size == 0 || (offset <= size && length <= size - offset);
  };
  if (!inside(0, sizeof(Ehdr))) return {};
  Ehdr header;
  std::memcpy(&header, image, sizeof header);
  // The loop steps by sizeof(Phdr), so a table with entries of another size cannot be read.
  if (header.e_phentsize != sizeof(Phdr)) return {};
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    std::uint64_t at = header.e_phoff + std::uint64_t{i} * sizeof(Phdr);
    if (!inside(at, sizeof(Phdr))) return {};
    Phdr segment;
    std::memcpy(&segment, image + at, sizeof segment);
    // A note segment reaching outside the image is passed over, while a program header outside it
    // ends the search.
    if (segment.p_type != PT_NOTE || !inside(segment.p_offset, segment.p_filesz)) continue;
    std::uint64_t offset = 0;
    while (offset + sizeof(Nhdr) <= segment.p_filesz) {
      Nhdr note;
      std::memcpy(&note, image + segment.p_offset + offset, sizeof note);
      std::uint64_t name = offset + sizeof(Nhdr);
      // Name and contents are each padded to 4 bytes. A note at 0 with a 12-byte header, a 4-byte
      // name and 20 bytes of contents has them at 16 and the next note at 36. The 64-bit sums keep
      // large sizes from wrapping.
      std::uint64_t desc = name + ((note.n_namesz + 3ull) & ~3ull);
      std::uint64_t next = desc + ((note.n_descsz + 3ull) & ~3ull);
      // Checked before the name is compared or the contents copied, so both lie inside the
      // segment.
      if (next > segment.p_filesz) break;
      const std::uint8_t* base = image + segment.p_offset;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(base + name, "GNU", 4) == 0) {
        return {base + desc, base + desc + note.n_descsz};
      }
      offset = next;
    }
  }
  return {};
}

std::vector<std::uint8_t> elfBuildId(const void* header, std::size_t size) {
  const auto* image = static_cast<const std::uint8_t*>(header);
  // The class byte read next lies within the first EI_NIDENT bytes.
  if (size != 0 && size < EI_NIDENT) return {};
  if (image[EI_CLASS] == ELFCLASS64) {
    return elfBuildId<Elf64_Ehdr, Elf64_Phdr, Elf64_Nhdr>(image, size);
  }
  if (image[EI_CLASS] == ELFCLASS32) {
    return elfBuildId<Elf32_Ehdr, Elf32_Phdr, Elf32_Nhdr>(image, size);
  }
  return {};
}

void enumerateSlices(const void* address, std::size_t size, const DZDMachOSliceBlock& block) {
  if (!address || !block) return;
  bool bounded = size != 0;
  const void* end = bounded ? bytesAt(address, size) : nullptr;
  if (bounded && size < 8) return;
  std::uint32_t magic = word(address);
  if (magic == kFatMagic || magic == kFatCigam) {
    std::uint32_t count = bigEndianWord(bytesAt(address, 4));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::size_t entry = 8 + std::size_t{i} * kFatEntrySize;
      // A cut-off table ends the walk. The third entry, for instance, starts at 48 and needs 68
      // bytes.
      if (bounded && entry + kFatEntrySize > size) break;
      const std::uint8_t* fields = bytesAt(address, entry);
      std::uint32_t offset = bigEndianWord(fields + 8);
      // A slice must hold at least a magic word inside the file.
      if (bounded && (offset > size || size - offset < 8)) continue;
      // The offset counts from the start of the universal header. `end` is the end of the whole
      // file, not of this slice.
      block({bytesAt(address, offset), static_cast<std::int32_t>(bigEndianWord(fields)),
             static_cast<std::int32_t>(bigEndianWord(fields + 4)), end});
    }
    return;
  }
  // Data of an unknown format is still passed on as one slice, with cpu type and subtype 0.
  DZDMachOSlice slice{address, 0, 0, end};
  if (isThin(magic) && (!bounded || size >= 12)) {
    slice.cputype = static_cast<std::int32_t>(word(bytesAt(address, 4)));
    slice.cpusubtype = static_cast<std::int32_t>(word(bytesAt(address, 8)));
  } else if ((!bounded || size >= EI_NIDENT + 4) && isELF(address)) {
    // The machine field is at offset 18 in both the 32- and 64-bit ELF headers, after 16
    // identification bytes and a 2-byte type; the check above asks for 20 bytes.
    std::uint16_t machine;
    std::memcpy(&machine, bytesAt(address, 18), sizeof machine);
    std::tie(slice.cputype, slice.cpusubtype) = cpuOfELFMachine(machine);
  }
  block(slice);
}

}  // namespace

// The cpu type comes from the architecture this code was built for, not from the header, and stays
// 0 on others. `end` stays null, so later walks over this slice are unbounded.
bool DZDMachOInitWithMainExecutable(DZDMachOSlice* slice) {
  if (!slice) return false;
  auto program = platform::LoadedImages::mainExecutable();
  if (!program || !program->header) return false;
  *slice = {};
  slice->header = reinterpret_cast<const void*>(program->header);
#if defined(__x86_64__)
  slice->cputype = kCpuTypeX86_64;
  slice->cpusubtype = 3;
#elif defined(__aarch64__)
  slice->cputype = kCpuTypeARM64;
  slice->cpusubtype = 0;
#endif
  return true;
}

std::optional<std::string> DZDMachOGetImagePath(const DZDMachOSlice* slice) {
  if (!slice || !slice->header) return std::nullopt;
  for (const auto& image : platform::LoadedImages::list()) {
    // Images are matched by address, not by content, so a separately mapped copy of the same file
    // finds no path.
    if (image.header == reinterpret_cast<std::uintptr_t>(slice->header)) return image.path;
  }
  return std::nullopt;
}

bool DZDMachOFileInitWithPath(DZDMachOFile* file, const char* path) {
  if (!file || !path) return false;
  *file = {};
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  // The upper limit is there because DZDMachOFile keeps the size in 32 bits. Only success returns
  // from inside; every other outcome falls through to the close.
  if (fstat(fd, &status) == 0 && status.st_size >= 16 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) <= UINT32_MAX) {
    auto size = static_cast<std::size_t>(status.st_size);
    void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address && address != MAP_FAILED) {
      file->fd = fd;
      file->size = static_cast<std::uint32_t>(size);
      file->address = address;
      return true;
    }
  }
  ::close(fd);
  return false;
}

bool DZDMachOFileInitWithCurrentExecutable(DZDMachOFile* file) {
  // On Linux this link leads to the running program's file, so its path need not be known.
  return DZDMachOFileInitWithPath(file, "/proc/self/exe");
}

void DZDMachOFileDestruct(DZDMachOFile* file) {
  if (!file) return;
  // The fields are reset afterwards, so a second call finds no address and a descriptor of -1 and
  // does nothing.
  if (file->address) munmap(const_cast<void*>(file->address), file->size);
  if (file->fd >= 0) ::close(file->fd);
  *file = {};
}

void DZDMachOFileEnumerateSlices(const DZDMachOFile* file, const DZDMachOSliceBlock& block) {
  if (!file || !file->address) return;
  enumerateSlices(file->address, file->size, block);
}

void DZDMachOEnumerateSlicesAtAddress(const void* address, const DZDMachOSliceBlock& block) {
  enumerateSlices(address, 0, block);
}

void DZDMachOEnumerateSlicesInRange(const void* address, std::size_t size,
                                    const DZDMachOSliceBlock& block) {
  // enumerateSlices takes 0 as "no bound", so an empty range has to stop here.
  if (size == 0) return;
  enumerateSlices(address, size, block);
}

std::optional<std::string> DZDMachOPlatformArchitectureName(std::int32_t cputype,
                                                            std::int32_t cpusubtype) {
  struct Name {
    std::int32_t type;
    std::int32_t subtype;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {kCpuTypeX86, 3, "i386"},
      {kCpuTypeX86_64, 3, "x86_64"},
      {kCpuTypeX86_64, 8, "x86_64h"},
      {kCpuTypeARM, 0, "arm"},
      {kCpuTypeARM, 5, "armv4t"},
      {kCpuTypeARM, 6, "armv6"},
      {kCpuTypeARM, 7, "armv5"},
      {kCpuTypeARM, 8, "xscale"},
      {kCpuTypeARM, 9, "armv7"},
      {kCpuTypeARM, 10, "armv7f"},
      {kCpuTypeARM, 11, "armv7s"},
      {kCpuTypeARM, 12, "armv7k"},
      {kCpuTypeARM, 14, "armv6m"},
      {kCpuTypeARM, 15, "armv7m"},
      {kCpuTypeARM, 16, "armv7em"},
      {kCpuTypeARM64, 0, "arm64"},
      {kCpuTypeARM64, 1, "arm64v8"},
      {kCpuTypeARM64, 2, "arm64e"},
      {18, 0, "ppc"},
      {18 | kCpuArch64, 0, "ppc64"},
  };
  for (const Name& name : kNames) {
    // The subtype's top byte holds capability flags and is masked off: 0x80000002 is looked up as
    // 2, which with the ARM64 type gives "arm64e".
    if (name.type == cputype && name.subtype == (cpusubtype & 0x00FFFFFF)) return name.name;
  }
  return std::nullopt;
}

std::string DZDMachOArchitectureName(const DZDMachOSlice* slice) {
  if (!slice) return "unknown";
  if (slice->cputype == kCpuTypeARM64 && slice->cpusubtype == 0) return "arm64";
  if (slice->cputype == kCpuTypeARM && slice->cpusubtype == 11) return "armv7s";
  return DZDMachOPlatformArchitectureName(slice->cputype, slice->cpusubtype).value_or("unknown");
}

void DZDMachOEnumerateLoadCommands(DZDMachOSlice* slice, const DZDMachOLoadCommandBlock& block) {
  if (!slice || !block || !slice->header) return;
  const auto* header = static_cast<const std::uint8_t*>(slice->header);
  const auto* end = static_cast<const std::uint8_t*>(slice->end);
  auto available = [&](const std::uint8_t* at, std::size_t length) {
    return !end || (at <= end && static_cast<std::size_t>(end - at) >= length);
  };
  if (!available(header, 4)) return;
  if (!isThin(word(header))) {
    if (!isELF(header) || !available(header, EI_NIDENT + 4)) return;
    // An ELF image: its build-id stands in as the UUID command.
    auto id = elfBuildId(header, end ? static_cast<std::size_t>(end - header) : 0);
    // A shorter build-id gives no command at all; of a longer one, such as 20 bytes, the first 16
    // are used.
    if (id.size() < 16) return;
    // Laid out like a real UUID command, with number, size and 16 bytes of id, so
    // DZDMachOGetUUIDBytes finds the id at offset 8. It lives on the stack, so the block must copy
    // what it wants to keep.
    std::uint8_t command[24];
    std::uint32_t fields[2] = {kDZDMachOLoadCommandUUID, sizeof command};
    std::memcpy(command, fields, sizeof fields);
    std::memcpy(command + 8, id.data(), 16);
    block(kDZDMachOLoadCommandUUID, sizeof command, command);
    return;
  }
  std::uint32_t magic = word(header);
  // The 64-bit header has eight words, the 32-bit one seven; the commands follow directly.
  std::size_t headerSize = (magic == kMagic64 || magic == kCigam64) ? 32 : 28;
  if (!available(header, headerSize)) return;
  // These replace whatever the slice held, for example the values from a universal file's table.
  slice->cputype = static_cast<std::int32_t>(word(header + 4));
  slice->cpusubtype = static_cast<std::int32_t>(word(header + 8));
  std::uint32_t count = word(header + 16);
  const std::uint8_t* command = header + headerSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!available(command, 8)) return;
    std::uint32_t size = word(command + 4);
    // A size below 8 cannot cover the command's own two words, and 0 would keep the walk on the
    // spot. As this comes before the block, a bounded walk passes on only commands that lie wholly
    // inside.
    if (size < 8 || !available(command, size)) return;
    block(word(command), size, command);
    command += size;
  }
}

void DZDMachOSliceSetHeader(DZDMachOSlice* slice, const void* header) {
  if (slice) slice->header = header;
}

// This getter and those below check only for null, not the command's number; the caller must pass
// the kind of command whose layout they read.
const std::uint8_t* DZDMachOGetUUIDBytes(const void* command) {
  return command ? bytesAt(command, 8) : nullptr;
}

// In an encryption-info command the word at 16 is the encryption id, and 0 means not encrypted.
bool DZDMachOIsEncrypted(const void* command) { return command && word(bytesAt(command, 16)) != 0; }

namespace {
DZDMachOVersion versionOfWord(std::uint32_t value) {
  // 0x00080100 splits into 8, 1 and 0.
  return {value >> 16, (value >> 8) & 0xFF, value & 0xFF};
}
}  // namespace

// In a version-minimum command the minimum system version is the word at 8 and the SDK version the
// one at 12. A null command gives 0.0.0.
DZDMachOVersion DZDMachOGetMinimumOSVersion(const void* command) {
  return command ? versionOfWord(word(bytesAt(command, 8))) : DZDMachOVersion{};
}

DZDMachOVersion DZDMachOGetSDKVersion(const void* command) {
  return command ? versionOfWord(word(bytesAt(command, 12))) : DZDMachOVersion{};
}

std::optional<std::string> DZDMachOVersionString(const DZDMachOVersion* version) {
  if (!version) return std::nullopt;
  // Three ints of at most 11 characters, two dots and the terminator need 36 bytes.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%d.%d.%d", static_cast<int>(version->major),
                static_cast<int>(version->minor), static_cast<int>(version->bugfix));
  return buffer;
}
