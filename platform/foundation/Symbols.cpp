// The loader answers for the images it loaded, from their dynamic symbol tables. The program's
// own table holds only the few symbols the libraries refer to, so the program's names come from
// its full symbol table (.symtab, with its .strtab of names), which the loader never maps: the
// program's file (/proc/self/exe) is mapped, the symbols with a size are copied into an index
// sorted by address, and the names stay mapped for the life of the process. The index answers as
// the loader does: of the symbols holding an address, the one that starts last.

#include "platform/foundation/Symbols.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

class ProgramSymbols {
 public:
  // Never destroyed: names handed out stay valid while other threads end.
  static const ProgramSymbols& shared() {
    static const ProgramSymbols* const symbols = new ProgramSymbols("/proc/self/exe");
    return *symbols;
  }

  // The name and start of the symbol holding `value` (an address less the load bias).
  std::optional<std::pair<const char*, std::uintptr_t>> find(std::uintptr_t value) const {
    auto next = std::upper_bound(entries_.begin(), entries_.end(), value,
                                 [](std::uintptr_t v, const Entry& e) { return v < e.start; });
    const Entry* found = nullptr;
    while (next != entries_.begin()) {
      const Entry& entry = *--next;
      if (found != nullptr ? entry.start != found->start : entry.reach <= value) break;
      if (value - entry.start < entry.size) found = &entry;
    }
    if (found == nullptr) return std::nullopt;
    return std::pair{names_ + found->name, found->start};
  }

 private:
  struct Entry {
    std::uintptr_t start;
    // The furthest end of this symbol and those before it: no symbol before one whose reach is
    // at or below an address holds that address.
    std::uintptr_t reach;
    std::uint32_t size;
    std::uint32_t name;
  };

  explicit ProgramSymbols(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    void* file = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
      file =
          ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (file == MAP_FAILED) return;
    read(static_cast<const char*>(file), static_cast<std::uint64_t>(status.st_size));
    // Kept mapped while the names are in use: only the pages read are ever loaded.
    if (entries_.empty()) ::munmap(file, static_cast<std::size_t>(status.st_size));
  }

  void read(const char* file, std::uint64_t fileSize) {
    const auto within = [fileSize](std::uint64_t offset, std::uint64_t size) {
      return offset <= fileSize && size <= fileSize - offset;
    };
    if (!within(0, sizeof(ElfW(Ehdr)))) return;
    const auto& header = *reinterpret_cast<const ElfW(Ehdr)*>(file);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
        !within(header.e_shoff, header.e_shnum * sizeof(ElfW(Shdr)))) {
      return;
    }
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(file + header.e_shoff);
    const auto* end = sections + header.e_shnum;
    const auto* table = std::find_if(
        sections, end, [](const ElfW(Shdr) & section) { return section.sh_type == SHT_SYMTAB; });
    if (table == end || table->sh_link >= header.e_shnum ||
        table->sh_entsize != sizeof(ElfW(Sym)) || !within(table->sh_offset, table->sh_size)) {
      return;
    }
    const ElfW(Shdr)& strings = sections[table->sh_link];
    if (strings.sh_type != SHT_STRTAB || strings.sh_size == 0 ||
        !within(strings.sh_offset, strings.sh_size) ||
        file[strings.sh_offset + strings.sh_size - 1] != '\0') {
      return;
    }
    names_ = file + strings.sh_offset;
    index(reinterpret_cast<const ElfW(Sym)*>(file + table->sh_offset),
          table->sh_size / sizeof(ElfW(Sym)), strings.sh_size);
  }

  // Symbols of code and data with a size and a name; where several start at one address, global
  // ones come before weak ones and weak ones before local ones, each in table order.
  void index(const ElfW(Sym) * symbols, std::size_t count, std::uint64_t namesSize) {
    for (unsigned char binding : {STB_GLOBAL, STB_WEAK, STB_LOCAL}) {
      for (std::size_t i = 0; i < count; ++i) {
        const ElfW(Sym)& symbol = symbols[i];
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if (ELF64_ST_BIND(symbol.st_info) != binding || symbol.st_name == 0 ||
            symbol.st_name >= namesSize || symbol.st_size == 0 || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_shndx == SHN_ABS || symbol.st_size > UINT32_MAX ||
            (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_OBJECT)) {
          continue;
        }
        entries_.push_back({symbol.st_value, 0, static_cast<std::uint32_t>(symbol.st_size),
                            static_cast<std::uint32_t>(symbol.st_name)});
      }
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.start < b.start; });
    std::uintptr_t reach = 0;
    for (Entry& entry : entries_) {
      reach = std::max<std::uintptr_t>(reach, entry.start + entry.size);
      entry.reach = reach;
    }
    entries_.shrink_to_fit();
  }

  std::vector<Entry> entries_;
  const char* names_ = nullptr;
};

}  // namespace

std::optional<Symbol> Symbols::lookup(const void* address) {
  Dl_info info{};
  link_map* image = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&image), RTLD_DL_LINKMAP) == 0) {
    return std::nullopt;
  }
  Symbol symbol{info.dli_fname, reinterpret_cast<std::uintptr_t>(info.dli_fbase), info.dli_sname,
                reinterpret_cast<std::uintptr_t>(info.dli_saddr)};
  // The program is the image the loader has no file name for.
  const bool inProgram = image != nullptr && image->l_name != nullptr && image->l_name[0] == '\0';
  if (symbol.name == nullptr && inProgram) {
    const auto value = reinterpret_cast<std::uintptr_t>(address) - image->l_addr;
    if (auto found = ProgramSymbols::shared().find(value)) {
      symbol.name = found->first;
      symbol.start = found->second + image->l_addr;
    }
  }
  return symbol;
}

}  // namespace platform
