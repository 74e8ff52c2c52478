/*
 * Turns the dynamic loader's list of mapped ELF files into LoadedImage records and tells observers
 * which records appear or vanish around a dlopen or dlclose. Nothing is cached: each query walks
 * the loader's list anew. open and close take a snapshot on either side of the loader call and
 * report the difference. Observers are called with the loader mutex held, so an observer must not
 * call open, close or addObserver; where both locks are needed, the loader mutex is taken before
 * the observers' one.
 */
#include "platform/app/LoadedImages.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::string executablePath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives an empty path.
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

// The GNU build-id of a note segment, if it holds one.
std::vector<std::uint8_t> buildIdInNotes(const std::uint8_t* notes, std::size_t size) {
  std::size_t offset = 0;
  // Name and descriptor are each padded to four bytes, so 5 becomes 8 and 4 stays 4. With a
  // 12-byte header, a 4-byte name and a 20-byte descriptor, the descriptor starts at 16 and the
  // next note at 36.
  auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(notes + offset);
    std::size_t name = offset + sizeof(ElfW(Nhdr));
    std::size_t desc = name + align4(note->n_namesz);
    std::size_t next = desc + align4(note->n_descsz);
    // A note that runs past the segment, or would not move the offset forward, ends the walk
    // before its bytes are read.
    if (next > size || next <= offset) break;
    // The name size of 4 counts the closing zero, which the comparison covers as well.
    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
        std::equal(notes + name, notes + name + 4, "GNU")) {
      return {notes + desc, notes + desc + note->n_descsz};
    }
    offset = next;
  }
  return {};
}

int collect(dl_phdr_info* info, std::size_t, void* context) {
  auto& images = *static_cast<std::vector<LoadedImage>*>(context);
  LoadedImage image;
  image.loadBias = info->dlpi_addr;
  // The loader reports the program first, so an empty list marks it. Its reported name is usually
  // empty, hence the path from executablePath.
  image.isMainExecutable = images.empty();
  image.path = image.isMainExecutable ? executablePath() : std::string(info->dlpi_name);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    std::uintptr_t address = info->dlpi_addr + segment.p_vaddr;
    // The segment mapped from file offset 0 begins with the ELF header, so its address is the
    // header's.
    if (segment.p_type == PT_LOAD && segment.p_offset == 0 && !image.header) {
      image.header = address;
    }
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && !image.textAddress) {
      image.textAddress = address;
      image.textSize = segment.p_memsz;
    }
    // A file can have several note segments; they are searched until one yields a build-id.
    if (segment.p_type == PT_NOTE && image.buildId.empty()) {
      image.buildId =
          buildIdInNotes(reinterpret_cast<const std::uint8_t*>(address), segment.p_memsz);
    }
  }
  images.push_back(std::move(image));
  return 0;
}

struct Observers {
  std::mutex mutex;
  int nextToken = 1;
  std::map<int, std::pair<LoadedImages::Observer, LoadedImages::Observer>> entries;
};

Observers& observers() {
  // Never destroyed, so it stays usable while other static objects are torn down.
  static auto* shared = new Observers();
  return *shared;
}

// Copies the callbacks out so they run without this mutex. An observer may therefore call
// removeObserver, though a copy already taken can still be called.
std::vector<LoadedImages::Observer> observersOf(bool added) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  std::vector<LoadedImages::Observer> result;
  for (auto& [token, pair] : all.entries) {
    const auto& observer = added ? pair.first : pair.second;
    if (observer) result.push_back(observer);
  }
  return result;
}

// Calls the observers for each image of `after` not in `before` (by header address).
void tell(const std::vector<LoadedImage>& before, const std::vector<LoadedImage>& after,
          bool added) {
  std::vector<LoadedImages::Observer> list;
  for (const LoadedImage& image : after) {
    bool known = std::any_of(before.begin(), before.end(),
                             [&](const LoadedImage& old) { return old.header == image.header; });
    if (known) continue;
    // Fetched at the first difference, so reopening a library that is already mapped copies
    // nothing.
    if (list.empty()) list = observersOf(added);
    for (auto& observer : list) observer(image);
  }
}

// Serialises open and close so that each change is told once.
std::mutex& loaderMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

std::vector<LoadedImage> LoadedImages::list() {
  std::vector<LoadedImage> images;
  dl_iterate_phdr(collect, &images);
  return images;
}

std::optional<LoadedImage> LoadedImages::mainExecutable() {
  auto images = list();
  if (images.empty()) return std::nullopt;
  return images.front();
}

std::optional<LoadedImage> LoadedImages::containing(std::uintptr_t address) {
  for (LoadedImage& image : list()) {
    // Subtracting avoids overflow at the end of the address space. For text at 0x1000 of size
    // 0x200, 0x11ff matches and 0x1200 does not; an image without an executable segment has size 0
    // and never matches.
    if (address >= image.textAddress && address - image.textAddress < image.textSize) {
      return std::move(image);
    }
  }
  return std::nullopt;
}

int LoadedImages::addObserver(Observer added, Observer removed) {
  // Held from registration to the end of the replay, so an open on another thread cannot be missed
  // or told twice to the new observer.
  std::lock_guard loader(loaderMutex());
  int token;
  {
    auto& all = observers();
    std::lock_guard lock(all.mutex);
    token = all.nextToken++;
    all.entries[token] = {added, std::move(removed)};
  }
  if (added) {
    for (const LoadedImage& image : list()) added(image);
  }
  return token;
}

void LoadedImages::removeObserver(int token) {
  auto& all = observers();
  std::lock_guard lock(all.mutex);
  all.entries.erase(token);
}

void* LoadedImages::open(const std::string& path, int flags) {
  std::lock_guard loader(loaderMutex());
  auto before = list();
  void* handle = dlopen(path.c_str(), flags);
  if (handle) tell(before, list(), true);
  return handle;
}

int LoadedImages::close(void* handle) {
  std::lock_guard loader(loaderMutex());
  auto before = list();
  int result = dlclose(handle);
  // The snapshots are swapped: what was there before and is gone now gets told. The record
  // describes memory already unmapped, so observers must not read through its addresses. If the
  // library is still in use elsewhere, nothing differs and nobody is told.
  tell(list(), before, false);
  return result;
}

}  // namespace platform
