// The symbols a shared object defines, read from its ELF dynamic symbol table.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "montage/error.h"
#include "montage/validate.h"

namespace montage {

namespace fs = std::filesystem;

namespace {

// Per-class traits that give the header, section and symbol structs and the binding macro for each
// ELF width, so that one DynamicSymbols template reads both 32- and 64-bit files.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  static unsigned Binding(unsigned char info) { return ELF32_ST_BIND(info); }
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  static unsigned Binding(unsigned char info) { return ELF64_ST_BIND(info); }
};

// Reads the ELF header, then e_shnum section headers at e_shoff + i * e_shentsize, and walks every
// SHT_DYNSYM section entry by entry, taking names from the string section its sh_link names; the
// result is sorted, and duplicates are kept.
template <class Elf>
std::vector<std::string> DynamicSymbols(const std::vector<char>& image, const fs::path& file) {
  // The bound check compares offset with the size before subtracting, so the subtraction cannot
  // wrap: with a 100-byte image, offset 90 and a 16-byte value, 10 < 16 and it throws.
  auto read = [&](std::uint64_t offset, auto& value) {
    if (offset > image.size() || image.size() - offset < sizeof value) {
      throw HostError(ErrorKind::kCannotDecode, file.string() + " is a truncated ELF file", {.file = file});
    }
    std::memcpy(&value, image.data() + offset, sizeof value);
  };
  typename Elf::Ehdr header{};
  read(0, header);
  std::vector<typename Elf::Shdr> sections(header.e_shnum);
  // A header with e_shnum 0 gives no sections and an empty result.
  for (std::size_t i = 0; i < sections.size(); ++i) read(header.e_shoff + i * header.e_shentsize, sections[i]);
  std::vector<std::string> names;
  for (const auto& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    if (section.sh_link >= sections.size())
      throw HostError(ErrorKind::kCannotDecode, file.string() + " has a bad symbol table", {.file = file});
    const auto& strings = sections[section.sh_link];
    // Only whole entries are read: with sh_size 50 and 24-byte Elf64_Sym entries, offsets 0 and 24
    // are read and the last 2 bytes are ignored.
    for (std::uint64_t offset = 0; offset + sizeof(typename Elf::Sym) <= section.sh_size;
         offset += sizeof(typename Elf::Sym)) {
      typename Elf::Sym symbol{};
      read(section.sh_offset + offset, symbol);
      const unsigned binding = Elf::Binding(symbol.st_info);
      // Keeps only symbols defined in some section with global or weak binding; undefined imports
      // and local symbols are skipped.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      // Summed in 64 bits so that adding two 32-bit fields cannot wrap.
      const std::uint64_t at = std::uint64_t{strings.sh_offset} + symbol.st_name;
      if (symbol.st_name >= strings.sh_size || at >= image.size()) {
        throw HostError(ErrorKind::kCannotDecode, file.string() + " has a bad symbol name", {.file = file});
      }
      // strnlen stops at the image's end, so a name lacking its terminating zero ends there.
      names.emplace_back(image.data() + at, ::strnlen(image.data() + at, image.size() - at));
    }
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace

// Reads the whole file into memory, checks the ELF magic and hands the image to the reader for its
// class.
std::vector<std::string> ExportedSymbols(const fs::path& library) {
  std::error_code error;
  if (fs::is_directory(library, error)) {
    throw HostError(ErrorKind::kCannotRead, "cannot read " + library.string() + ": it is a folder, not a library",
                    {.file = library});
  }
  std::ifstream file(library, std::ios::binary);
  if (!file) throw HostError(ErrorKind::kCannotRead, "cannot read " + library.string(), {.file = library});
  const std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // At least EI_NIDENT bytes are required so that image[EI_CLASS] below is in range.
  if (image.size() < EI_NIDENT || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
    throw HostError(ErrorKind::kCannotDecode, library.string() + " is not an ELF file", {.file = library});
  }
  if (image[EI_CLASS] == ELFCLASS32) return DynamicSymbols<Elf32>(image, library);
  if (image[EI_CLASS] == ELFCLASS64) return DynamicSymbols<Elf64>(image, library);
  throw HostError(ErrorKind::kCannotDecode, library.string() + " has an unknown ELF class", {.file = library});
}

}  // namespace montage
