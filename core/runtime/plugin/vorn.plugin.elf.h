// The plugin ABI record read from a library's file before it is mapped: the library's dynamic
// symbol `vorn_plugin_abi` must be a data object of exactly the record's size inside a section
// that holds file bytes. Nothing of the library runs for this (no constructor, no resolver).
// Also the extent of the object an image address lies in (the ops object the entry answers).
// Header-only, so that a fuzz target reads records without the plugin host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/api/core/vorn_plugin.h"
#include "core/runtime/core/vorn.byte_reader.h"

namespace vorn::plugin {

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

// The section's bytes inside the file, or false.
inline bool elf_section_bytes(const u8* bytes, u64 size, const ElfSection& s, const u8*& out) {
  if (s.type == kElfNobits || s.offset > size || s.size > size - s.offset) return false;
  out = bytes + s.offset;
  return true;
}

// The section headers of an ELF64 little-endian file in memory; false with `why` otherwise.
inline bool read_elf_sections(const u8* bytes, uint64_t size, std::vector<ElfSection>& sections, std::string& why) {
  ByteReader r(bytes, size);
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
  sections.assign(shnum, ElfSection{});
  if (!r.seek(shoff) || !r.need((u64)shnum * 64, "the section headers end early")) {
    why = "the section headers lie outside the file";
    return false;
  }
  for (ElfSection& s : sections) read_elf_section(r, s);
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

// Reads the record from an ELF64 little-endian shared object in memory; false with `why` (one
// line, no line feed) for anything else: not such a file, no dynamic symbol table, no record,
// a record of the wrong kind, size or place.
inline bool read_abi_record(const void* data, uint64_t size, vnPluginAbi& out, std::string& why) {
  using namespace elf_detail;
  const u8* bytes = (const u8*)data;
  std::vector<ElfSection> sections;
  if (!read_elf_sections(bytes, size, sections, why)) return false;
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
  const u8* symbols = nullptr;
  const u8* strings = nullptr;
  if (dynsym->link >= shnum || !elf_section_bytes(bytes, size, *dynsym, symbols) ||
      !elf_section_bytes(bytes, size, sections[dynsym->link], strings)) {
    why = "the dynamic symbol table lies outside the file";
    return false;
  }
  const u64 string_bytes = sections[dynsym->link].size;
  const u64 count = dynsym->size / 24;
  for (u64 i = 0; i < count; ++i) {
    const ElfSymbol e = read_elf_symbol(symbols + 24 * i);
    // The name with its zero inside the string table.
    if (e.name >= string_bytes || string_bytes - e.name < sizeof kElfRecordName ||
        memcmp(strings + e.name, kElfRecordName, sizeof kElfRecordName) != 0)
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
    const u8* at = nullptr;
    if (!elf_section_bytes(bytes, size, home, at) || e.value < home.addr || e.value - home.addr > home.size ||
        home.size - (e.value - home.addr) < sizeof(vnPluginAbi)) {
      why = "the vorn_plugin_abi record lies outside its section's file bytes";
      return false;
    }
    memcpy(&out, at + (e.value - home.addr), sizeof out);
    return true;
  }
  why = "no vorn_plugin_abi record";
  return false;
}

// The extent [start, end) of what holds image address `at` (an address of the file's layout,
// before the library is moved): the data object of the full or the dynamic symbol table that
// covers it, else the allocated section that does. False with `why` when nothing does.
inline bool object_extent(const void* data, uint64_t size, uint64_t at, uint64_t& start, uint64_t& end,
                          std::string& why) {
  using namespace elf_detail;
  const u8* bytes = (const u8*)data;
  std::vector<ElfSection> sections;
  if (!read_elf_sections(bytes, size, sections, why)) return false;
  for (u32 table : {kElfSymtab, kElfDynsym})
    for (const ElfSection& s : sections) {
      const u8* symbols = nullptr;
      if (s.type != table || !elf_section_bytes(bytes, size, s, symbols)) continue;
      for (u64 i = 0; i < s.size / 24; ++i) {
        const ElfSymbol e = read_elf_symbol(symbols + 24 * i);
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

// A library's file, read whole.
inline bool read_library_file(const char* path, std::vector<u8>& bytes, std::string& why) {
  FILE* f = fopen(path ? path : "", "rb");
  if (!f) {
    why = "cannot be read";
    return false;
  }
  bytes.clear();
  u8 chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) {
    why = "cannot be read";
    return false;
  }
  return true;
}

// The record of a library's file.
inline bool read_abi_record_file(const char* path, vnPluginAbi& out, std::string& why) {
  std::vector<u8> bytes;
  return read_library_file(path, bytes, why) && read_abi_record(bytes.data(), bytes.size(), out, why);
}

}  // namespace vorn::plugin
