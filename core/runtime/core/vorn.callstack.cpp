#include "core/runtime/core/vorn.callstack.h"

#include <elf.h>
#include <execinfo.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <mutex>
#include <string>
#include <unordered_set>

#define BACKWARD_HAS_DW 1
#include <backward.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"

namespace vorn::callstack {
namespace {

std::mutex& symbol_mutex() {
  static std::mutex m;
  return m;
}

// Distinct texts live for the whole process; interning returns the cached copy.
const char* intern_text(const std::string& text) {
  static std::mutex m;
  static std::unordered_set<std::string>* cache = new std::unordered_set<std::string>();
  if (text.empty()) return "";
  std::lock_guard<std::mutex> lock(m);
  return cache->insert(text).first->c_str();
}

backward::TraceResolver& resolver() {
  static backward::TraceResolver* r = new backward::TraceResolver();
  return *r;
}

}  // namespace

__attribute__((noinline)) i32 capture(u64* out, i32 max, i32 skip) {
  if (max <= 0 || !out) return 0;
  if (skip < 0) skip = 0;
  void* buffer[128];
  i32 want = max + skip + 4;
  if (want > 128) want = 128;
  i32 n = backtrace(buffer, want);
  // backtrace may be wrapped (sanitizers add their own frame): find this function's frame
  // as the one just before our return address, so that skip 0 always starts here.
  void* caller = __builtin_return_address(0);
  i32 base = 0;
  for (i32 i = 1; i < n; ++i)
    if (buffer[i] == caller) {
      base = i - 1;
      break;
    }
  i32 count = 0;
  for (i32 i = base + skip; i < n && count < max; ++i) out[count++] = (u64)(uintptr_t)buffer[i];
  return count;
}

void resolve(u64 address, vn::Array<Frame>& out) {
  std::lock_guard<std::mutex> lock(symbol_mutex());
  // A return address points after the call; look up the call instruction itself.
  u64 lookup = address ? address - 1 : 0;
  backward::ResolvedTrace trace(backward::Trace((void*)(uintptr_t)lookup, 0));
  trace = resolver().resolve(trace);
  // The resolver gives the enclosing function's name with the innermost location, and one
  // entry per inlined call (innermost first) naming the inlined function and the place it
  // was called from. Frames: each inlined function with the location inside it, innermost
  // first, then the enclosing function with the location of its outermost inlined call.
  const char* file = intern_text(trace.source.filename);
  u32 line = (u32)trace.source.line;
  for (auto& loc : trace.inliners) {
    vn::array::push(out, Frame{address, intern_text(loc.function), line ? file : "", line});
    file = intern_text(loc.filename);
    line = (u32)loc.line;
  }
  vn::array::push(out, Frame{address, intern_text(trace.source.function), line ? file : "", line});
}

void get(vn::Array<Frame>& out, i32 skip) {
  u64 addresses[64];
  i32 n = capture(addresses, 64, skip + 1);
  for (i32 i = 0; i < n; ++i) resolve(addresses[i], out);
}

void print(i32 skip, i32 max) {
  if (max <= 0) return;
  vn::Array<Frame> frames(vn::system_allocator() ? vn::system_allocator() : nullptr, 8);
  static vn::SystemAllocator fallback;
  if (!frames.allocator) frames.allocator = &fallback;
  get(frames, skip + 1);
  u64 n = frames.count < (u64)max ? frames.count : (u64)max;
  for (u64 i = 0; i < n; ++i)
    spdlog::warn("    from {} ({}:{})\n", frames[i].name, frames[i].file, frames[i].line);
}

bool has_line_tables() {
  static const bool has = [] {
    FILE* f = fopen("/proc/self/exe", "rb");
    if (!f) return false;
    bool found = false;
    Elf64_Ehdr eh{};
    if (fread(&eh, sizeof eh, 1, f) == 1 && memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum) {
      std::vector<Elf64_Shdr> sections(eh.e_shnum);
      if (fseek(f, (long)eh.e_shoff, SEEK_SET) == 0 &&
          fread(sections.data(), sizeof(Elf64_Shdr), sections.size(), f) == sections.size()) {
        const Elf64_Shdr& names = sections[eh.e_shstrndx];
        std::vector<char> text(names.sh_size + 1, 0);
        if (fseek(f, (long)names.sh_offset, SEEK_SET) == 0 && fread(text.data(), 1, names.sh_size, f) == names.sh_size)
          for (const Elf64_Shdr& s : sections)
            found = found || (s.sh_name < names.sh_size && s.sh_size > 0 && strcmp(text.data() + s.sh_name, ".debug_line") == 0);
      }
    }
    fclose(f);
    return found;
  }();
  return has;
}

}  // namespace vorn::callstack
