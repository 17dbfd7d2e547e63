// The plugin ABI record read from a library's file before it is mapped: the library's dynamic
// symbol `vorn_plugin_abi` must be a data object of exactly the record's size inside a section
// that holds file bytes. Nothing of the library runs for this (no constructor, no resolver).
// Also the extent of the object an image address lies in (the ops object the entry answers).
// Only the ELF header, the section headers and the sections they name are read, from memory or
// from the file (counted and bounded). Header-only, so that a fuzz target reads records without
// the plugin host.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::plugin {

// Where the reader takes a library's bytes from, one range at a time.
class ElfSource {
 public:
  virtual ~ElfSource() = default;
  virtual u64 size() const = 0;
  // The `n` bytes from `at` (inside size()) into `out`; false with `why` when they cannot be had.
  virtual bool read(u64 at, u64 n, std::vector<u8>& out, std::string& why) = 0;
};

// Bytes in memory.
class ElfMemory final : public ElfSource {
 public:
  ElfMemory(const void* bytes, u64 size) : bytes_((const u8*)bytes), size_(bytes ? size : 0) {}
  u64 size() const override { return size_; }
  bool read(u64 at, u64 n, std::vector<u8>& out, std::string&) override {
    out.assign(bytes_ + at, bytes_ + at + n);
    return true;
  }

 private:
  const u8* bytes_;
  u64 size_;
};

// The most a library's checks read from its file, together (headers and symbol tables).
inline constexpr u64 kLibraryReadLimit = 64ull << 20;

// A library's file, read by range: every byte read is counted, and a read that would take the
// count past `limit` is refused.
class ElfFile final : public ElfSource {
 public:
  explicit ElfFile(const char* path, u64 limit = kLibraryReadLimit) : limit_(limit) {
    fd_ = open(path ? path : "", O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = (u64)st.st_size;
    } else if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~ElfFile() override {
    if (fd_ >= 0) close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  u64 size() const override { return size_; }
  u64 bytes_read() const { return read_; }
  bool read(u64 at, u64 n, std::vector<u8>& out, std::string& why) override {
    if (n > limit_ - read_) {
      why = "its headers and symbol tables take more than the " + std::to_string(limit_) +
            " bytes a library's checks read";
      return false;
    }
    read_ += n;
    out.resize(n);
    u64 done = 0;
    while (done < n) {
      const ssize_t got = pread(fd_, out.data() + done, (size_t)(n - done), (off_t)(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        why = "cannot be read";
        return false;
      }
      done += (u64)got;
    }
    return true;
  }

 private:
  int fd_ = -1;
  u64 size_ = 0, limit_, read_ = 0;
};

namespace elf_detail {

constexpr u32 kElfSymtab = 2;   // SHT_SYMTAB
constexpr u32 kElfDynsym = 11;  // SHT_DYNSYM
constexpr u64 kElfAlloc = 2;    // SHF_ALLOC
constexpr u32 kElfNobits = 8;   // SHT_NOBITS
constexpr u16 kElfIndexReserved = 0xff00;  // SHN_LORESERVE: SHN_ABS, SHN_COMMON and the rest
constexpr u8 kElfObject = 1;         // STT_OBJECT
constexpr const char kElfRecordName[] = "vorn_plugin_abi";

struct ElfSection {
  u32 name = 0, type = 0;
  u64 flags = 0, addr = 0, offset = 0, size = 0;
  u32 link = 0, info = 0;
  u64 align = 0, entsize = 0;
};

inline bool read_elf_section(ByteReader& r, ElfSection& s) {
  return r.u32_(s.name) && r.u32_(s.type) && r.u64_(s.flags) && r.u64_(s.addr) && r.u64_(s.offset) && r.u64_(s.size) &&
         r.u32_(s.link) && r.u32_(s.info) && r.u64_(s.align) && r.u64_(s.entsize);
}

// Whether the section's bytes lie inside the file.
inline bool elf_section_in_file(const ElfSource& src, const ElfSection& s) {
  return s.type != kElfNobits && s.offset <= src.size() && s.size <= src.size() - s.offset;
}

// The section's bytes from the file; false with `why` when they lie outside it (`outside`) or
// cannot be read.
inline bool elf_section_bytes(ElfSource& src, const ElfSection& s, std::vector<u8>& out, std::string& why,
                              const char* outside) {
  if (!elf_section_in_file(src, s)) {
    why = outside;
    return false;
  }
  return src.read(s.offset, s.size, out, why);
}

// The section headers of an ELF64 little-endian file; false with `why` otherwise.
inline bool read_elf_sections(ElfSource& src, std::vector<ElfSection>& sections, std::string& why) {
  std::vector<u8> header;
  if (!src.read(0, src.size() < 64 ? src.size() : 64, header, why)) return false;
  ByteReader r(header.data(), header.size());
  const u8* ident = nullptr;
  if (!r.bytes(ident, 16) || memcmp(ident, "\x7f" "ELF", 4) != 0) {
    why = "not an ELF file";
    return false;
  }
  if (ident[4] != 2 || ident[5] != 1) {
    why = "not a 64-bit little-endian ELF file";
    return false;
  }
  u16 type = 0, machine = 0, ehsize = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
  u32 version = 0, flags = 0;
  u64 entry = 0, phoff = 0, shoff = 0;
  r.u16_(type);
  r.u16_(machine);
  r.u32_(version);
  r.u64_(entry);
  r.u64_(phoff);
  r.u64_(shoff);
  r.u32_(flags);
  r.u16_(ehsize);
  r.u16_(phentsize);
  r.u16_(phnum);
  r.u16_(shentsize);
  r.u16_(shnum);
  r.u16_(shstrndx);
  if (!r.ok()) {
    why = "the ELF header ends early";
    return false;
  }
  if (shentsize != 64 || shnum == 0) {
    why = "no section headers";
    return false;
  }
  const u64 table = (u64)shnum * 64;
  if (shoff > src.size() || table > src.size() - shoff) {
    why = "the section headers lie outside the file";
    return false;
  }
  std::vector<u8> bytes;
  if (!src.read(shoff, table, bytes, why)) return false;
  ByteReader t(bytes.data(), bytes.size());
  sections.assign(shnum, ElfSection{});
  for (ElfSection& s : sections) read_elf_section(t, s);
  return true;
}

struct ElfSymbol {
  u32 name = 0;
  u8 info = 0, other = 0;
  u16 index = 0;
  u64 value = 0, size = 0;
};

inline ElfSymbol read_elf_symbol(const u8* at) {
  ByteReader sym(at, 24);
  ElfSymbol e;
  sym.u32_(e.name);
  sym.u8_(e.info);
  sym.u8_(e.other);
  sym.u16_(e.index);
  sym.u64_(e.value);
  sym.u64_(e.size);
  return e;
}

}  // namespace elf_detail

// Reads the record from an ELF64 little-endian shared object; false with `why` (one line, no
// line feed) for anything else: not such a file, no dynamic symbol table, no record, a record
// of the wrong kind, size or place, or a file whose checks would read past the source's bound.
inline bool read_abi_record(ElfSource& src, vnPluginAbi& out, std::string& why) {
  using namespace elf_detail;
  std::vector<ElfSection> sections;
  if (!read_elf_sections(src, sections, why)) return false;
  const u64 shnum = sections.size();
  const ElfSection* dynsym = nullptr;
  for (const ElfSection& s : sections)
    if (s.type == kElfDynsym) {
      dynsym = &s;
      break;
    }
  if (!dynsym) {
    why = "no dynamic symbol table";
    return false;
  }
  const char* outside = "the dynamic symbol table lies outside the file";
  if (dynsym->link >= shnum || !elf_section_in_file(src, *dynsym) || !elf_section_in_file(src, sections[dynsym->link])) {
    why = outside;
    return false;
  }
  std::vector<u8> symbols, strings;
  if (!elf_section_bytes(src, *dynsym, symbols, why, outside) ||
      !elf_section_bytes(src, sections[dynsym->link], strings, why, outside))
    return false;
  const u64 string_bytes = strings.size();
  const u64 count = symbols.size() / 24;
  for (u64 i = 0; i < count; ++i) {
    const ElfSymbol e = read_elf_symbol(symbols.data() + 24 * i);
    // The name with its zero inside the string table.
    if (e.name >= string_bytes || string_bytes - e.name < sizeof kElfRecordName ||
        memcmp(strings.data() + e.name, kElfRecordName, sizeof kElfRecordName) != 0)
      continue;
    if (e.index == 0) break;  // an undefined reference is no record
    if ((e.info & 0xf) != kElfObject || e.index >= kElfIndexReserved || e.index >= shnum) {
      why = "the vorn_plugin_abi symbol is not a data object in a section";
      return false;
    }
    if (e.size != sizeof(vnPluginAbi)) {
      why = "the vorn_plugin_abi record is " + std::to_string(e.size) + " bytes, not " +
            std::to_string(sizeof(vnPluginAbi));
      return false;
    }
    const ElfSection& home = sections[e.index];
    if (!elf_section_in_file(src, home) || e.value < home.addr || e.value - home.addr > home.size ||
        home.size - (e.value - home.addr) < sizeof(vnPluginAbi)) {
      why = "the vorn_plugin_abi record lies outside its section's file bytes";
      return false;
    }
    std::vector<u8> record;
    if (!src.read(home.offset + (e.value - home.addr), sizeof out, record, why)) return false;
    memcpy(&out, record.data(), sizeof out);
    return true;
  }
  why = "no vorn_plugin_abi record";
  return false;
}

inline bool read_abi_record(const void* data, uint64_t size, vnPluginAbi& out, std::string& why) {
  ElfMemory src(data, size);
  return read_abi_record(src, out, why);
}

// The extent [start, end) of what holds image address `at` (an address of the file's layout,
// before the library is moved): the data object of the full or the dynamic symbol table that
// covers it, else the allocated section that does. False with `why` when nothing does.
inline bool object_extent(ElfSource& src, uint64_t at, uint64_t& start, uint64_t& end, std::string& why) {
  using namespace elf_detail;
  std::vector<ElfSection> sections;
  if (!read_elf_sections(src, sections, why)) return false;
  std::vector<u8> symbols;
  for (u32 table : {kElfSymtab, kElfDynsym})
    for (const ElfSection& s : sections) {
      if (s.type != table || !elf_section_in_file(src, s)) continue;
      if (!src.read(s.offset, s.size, symbols, why)) return false;
      for (u64 i = 0; i < symbols.size() / 24; ++i) {
        const ElfSymbol e = read_elf_symbol(symbols.data() + 24 * i);
        if ((e.info & 0xf) != kElfObject || e.index == 0 || e.index >= kElfIndexReserved || e.size == 0) continue;
        if (at >= e.value && at - e.value < e.size) {
          start = e.value;
          end = e.value + e.size;
          return end > start;
        }
      }
    }
  for (const ElfSection& s : sections)
    if ((s.flags & kElfAlloc) && at >= s.addr && at - s.addr < s.size) {
      start = s.addr;
      end = s.addr + s.size;
      return end > start;
    }
  why = "it lies in no object or section of the library";
  return false;
}

inline bool object_extent(const void* data, uint64_t size, uint64_t at, uint64_t& start, uint64_t& end,
                          std::string& why) {
  ElfMemory src(data, size);
  return object_extent(src, at, start, end, why);
}

// The record of a library's file, read under `limit`.
inline bool read_abi_record_file(const char* path, vnPluginAbi& out, std::string& why, u64 limit = kLibraryReadLimit) {
  ElfFile file(path, limit);
  if (!file.opened()) {
    why = "cannot be read";
    return false;
  }
  return read_abi_record(file, out, why);
}

}  // namespace vorn::plugin
