#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// A small reader of executable files: Mach-O (thin 32- and 64-bit, and universal files of
// several slices) and, for the program this process runs, ELF. An ELF file reads as one slice
// named by its machine whose only load command is a UUID command made from the first 16 bytes
// of its GNU build-id (it has no version-minimum command).
//
// Walks over a file mapping are bounded by the mapping: a load command whose size is below 8 or
// reaches past the end ends the walk, and slice entries outside the file are skipped. Walks from
// a bare address have no end to check against; they still stop at a size below 8.

// Load command numbers the kits read.
inline constexpr std::uint32_t kDZDMachOLoadCommandUUID = 27;
inline constexpr std::uint32_t kDZDMachOLoadCommandVersionMinMacOSX = 36;
inline constexpr std::uint32_t kDZDMachOLoadCommandVersionMinIPhoneOS = 37;

// A file mapped read-only; give it back to DZDMachOFileDestruct.
struct DZDMachOFile {
  int fd = -1;
  std::uint32_t size = 0;
  const void* address = nullptr;
};

struct DZDMachOSlice {
  const void* header = nullptr;
  std::int32_t cputype = 0;
  std::int32_t cpusubtype = 0;
  // The end of the mapping the slice lies in (null when unknown).
  const void* end = nullptr;
};

// A version word's parts: major = bits 16-31, minor = bits 8-15, bugfix = bits 0-7.
struct DZDMachOVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t bugfix = 0;
};

using DZDMachOSliceBlock = std::function<void(DZDMachOSlice slice)>;
using DZDMachOLoadCommandBlock =
    std::function<void(std::uint32_t command, std::uint32_t size, const void* pointer)>;

// The running program's header and the machine's cpu type and subtype.
bool DZDMachOInitWithMainExecutable(DZDMachOSlice* slice);
// The path of the loaded image whose header the slice holds.
std::optional<std::string> DZDMachOGetImagePath(const DZDMachOSlice* slice);

// Maps a regular file of at least 16 bytes; false (with nothing left open) otherwise.
bool DZDMachOFileInitWithPath(DZDMachOFile* file, const char* path);
bool DZDMachOFileInitWithCurrentExecutable(DZDMachOFile* file);
// Unmaps a mapping that exists and closes the descriptor.
void DZDMachOFileDestruct(DZDMachOFile* file);

void DZDMachOFileEnumerateSlices(const DZDMachOFile* file, const DZDMachOSliceBlock& block);
void DZDMachOEnumerateSlicesAtAddress(const void* address, const DZDMachOSliceBlock& block);
// The same for `size` bytes at `address`.
void DZDMachOEnumerateSlicesInRange(const void* address, std::size_t size,
                                    const DZDMachOSliceBlock& block);

// "arm64", "armv7s", the platform's name for other pairs, else "unknown".
std::string DZDMachOArchitectureName(const DZDMachOSlice* slice);
// The name of a cpu type and subtype pair, or none.
std::optional<std::string> DZDMachOPlatformArchitectureName(std::int32_t cputype,
                                                            std::int32_t cpusubtype);

// Calls the block for each load command of a thin header (and sets the slice's cpu type and
// subtype from the header).
void DZDMachOEnumerateLoadCommands(DZDMachOSlice* slice, const DZDMachOLoadCommandBlock& block);
void DZDMachOSliceSetHeader(DZDMachOSlice* slice, const void* header);

const std::uint8_t* DZDMachOGetUUIDBytes(const void* command);
bool DZDMachOIsEncrypted(const void* command);
DZDMachOVersion DZDMachOGetMinimumOSVersion(const void* command);
DZDMachOVersion DZDMachOGetSDKVersion(const void* command);
// "%d.%d.%d", or none for no version.
std::optional<std::string> DZDMachOVersionString(const DZDMachOVersion* version);
