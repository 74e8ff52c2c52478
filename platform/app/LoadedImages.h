#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One executable file mapped into the process: the program itself or a shared library.
struct LoadedImage {
  // The file's path (the program's is resolved through /proc/self/exe).
  std::string path;
  // Where the file's ELF header lies in memory.
  std::uintptr_t header = 0;
  // The loader's offset of the image's addresses from the ones the file names.
  std::uintptr_t loadBias = 0;
  // The executable segment.
  std::uintptr_t textAddress = 0;
  std::uint64_t textSize = 0;
  // The GNU build-id note's bytes (empty when the file has none).
  std::vector<std::uint8_t> buildId;
  bool isMainExecutable = false;
};

// The images the dynamic loader has mapped, and loads through it that others may watch (the
// crash recorder keeps its list of images current this way). Thread-safe.
class LoadedImages {
 public:
  // Every mapped image, the program first.
  static std::vector<LoadedImage> list();
  static std::optional<LoadedImage> mainExecutable();
  // The image whose executable segment holds the address.
  static std::optional<LoadedImage> containing(std::uintptr_t address);

  using Observer = std::function<void(const LoadedImage&)>;
  // `added` is called at once for every image mapped now, then for each image open() maps;
  // `removed` for each image close() unmaps. Either may be empty. Answers a token.
  static int addObserver(Observer added, Observer removed);
  static void removeObserver(int token);

  // dlopen and dlclose, telling the observers what they mapped and unmapped.
  static void* open(const std::string& path, int flags);
  static int close(void* handle);
};

}  // namespace platform
