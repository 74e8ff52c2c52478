// The loader answers for the images it loaded, from their dynamic symbol tables. The program's
// own table holds only the few symbols the libraries refer to, so the program's names come from
// its full symbol table (.symtab, with its .strtab of names), which the loader never maps: the
// program's file (/proc/self/exe) is mapped for the life of the process, and the table is
// searched through a list of its symbols that have a size, sorted by address. It answers as the
// loader does: the symbol that holds the address.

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

  // The symbol holding `value` (an address less the load bias). The linker lays symbols out
  // without overlaps but for aliases, which start together: the one holding `value` starts
  // last at or before it.
  const ElfW(Sym) * find(std::uintptr_t value) const {
    auto next = std::upper_bound(
        order_.begin(), order_.end(), value,
        [this](std::uintptr_t v, std::uint32_t i) { return v < symbols_[i].st_value; });
    if (next == order_.begin()) return nullptr;
    const std::uintptr_t start = symbols_[*(next - 1)].st_value;
    auto first = std::lower_bound(order_.begin(), next, start, [this](std::uint32_t i, auto v) {
      return symbols_[i].st_value < v;
    });
    for (; first != next; ++first) {
      if (value - start < symbols_[*first].st_size) return &symbols_[*first];
    }
    return nullptr;
  }

  const char* name(const ElfW(Sym) & symbol) const { return names_ + symbol.st_name; }

 private:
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
    // Kept mapped while the table is in use: only the pages read are ever loaded.
    if (order_.empty()) ::munmap(file, static_cast<std::size_t>(status.st_size));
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
        table->sh_entsize != sizeof(ElfW(Sym)) || !within(table->sh_offset, table->sh_size) ||
        table->sh_size / sizeof(ElfW(Sym)) > UINT32_MAX) {
      return;
    }
    const ElfW(Shdr)& strings = sections[table->sh_link];
    if (strings.sh_type != SHT_STRTAB || strings.sh_size == 0 ||
        !within(strings.sh_offset, strings.sh_size) ||
        file[strings.sh_offset + strings.sh_size - 1] != '\0') {
      return;
    }
    symbols_ = reinterpret_cast<const ElfW(Sym)*>(file + table->sh_offset);
    names_ = file + strings.sh_offset;
    index(static_cast<std::uint32_t>(table->sh_size / sizeof(ElfW(Sym))), strings.sh_size);
  }

  // Orders the symbols of code and data that have a name and a size by address; of those that
  // start together, global ones come before weak ones, weak ones before local ones, each in
  // table order.
  void index(std::uint32_t count, std::uint64_t namesSize) {
    const auto named = [&](const ElfW(Sym) & symbol) {
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      return symbol.st_name != 0 && symbol.st_name < namesSize && symbol.st_size != 0 &&
             symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_ABS &&
             (type == STT_FUNC || type == STT_GNU_IFUNC || type == STT_OBJECT);
    };
    std::size_t kept = 0;
    for (std::uint32_t i = 0; i < count; ++i) kept += named(symbols_[i]) ? 1 : 0;
    order_.reserve(kept);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (named(symbols_[i])) order_.push_back(i);
    }
    const auto rank = [this](std::uint32_t i) {
      const unsigned binding = ELF64_ST_BIND(symbols_[i].st_info);
      return binding == STB_GLOBAL ? 0 : binding == STB_WEAK ? 1 : 2;
    };
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto& x = symbols_[a];
      const auto& y = symbols_[b];
      if (x.st_value != y.st_value) return x.st_value < y.st_value;
      if (rank(a) != rank(b)) return rank(a) < rank(b);
      return a < b;
    });
  }

  const ElfW(Sym) * symbols_ = nullptr;
  const char* names_ = nullptr;
  // Indexes into symbols_.
  std::vector<std::uint32_t> order_;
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
    const ProgramSymbols& program = ProgramSymbols::shared();
    if (const ElfW(Sym)* found = program.find(value)) {
      symbol.name = program.name(*found);
      symbol.start = found->st_value + image->l_addr;
    }
  }
  return symbol;
}

}  // namespace platform
