// Call stacks: capture return addresses, and resolve an address to its frames (function, file,
// line, and one frame per inlined call) from the loaded modules' debug information via libdw.
//
// Resolving reads each compile unit's DIE tree once into a table of address ranges, looked up
// by binary search, and keeps every address's frames; the symbol table is read only for an
// address inside a unit but in no function of it. The frames are those backward-cpp's libdw
// resolver gives (`resolve_backward`, kept for the tests that compare the two), except that a
// declaration never names a frame.
#include "core/runtime/core/vorn.callstack.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elf.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#define BACKWARD_HAS_DW 1
#include <backward.hpp>
#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"

namespace vorn::callstack {
namespace testing {
// Also declared in vorn.callstack.testing.h, for the tests.
void resolve_backward(u64 address, vn::Array<Frame>& out);
}  // namespace testing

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

// What one address resolves to: the enclosing function with the innermost location, and one
// entry per inlined call (innermost first) naming the inlined function and the place it was
// called from.
struct Location {
  std::string function, file;
  u32 line = 0;
};
struct Resolved {
  Location source;
  std::vector<Location> inliners;
};

// Appends the frames of a resolved address: each inlined function with the location inside
// it, innermost first, then the enclosing function with the location of its outermost inlined
// call.
void push_frames(u64 address, const Resolved& r, vn::Array<Frame>& out) {
  const char* file = intern_text(r.source.file);
  u32 line = r.source.line;
  for (const Location& loc : r.inliners) {
    vn::array::push(out, Frame{address, intern_text(loc.function), line ? file : "", line});
    file = intern_text(loc.file);
    line = loc.line;
  }
  vn::array::push(out, Frame{address, intern_text(r.source.function), line ? file : "", line});
}

std::string demangle(const char* name) {
  int status = 0;
  char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (!text) return name;
  std::string out = text;
  free(text);
  return out;
}

// ---------------------------------------------------------------------------
// A compile unit's DIE tree as a range table.
//
// A DIE holds an address when its own ranges do; besides, a DIE that is no declaration holds
// what its last child holds, and a declaration what its previous sibling holds (the rules of
// the walk backward-cpp makes, kept so that the frames stay the same). The DIEs that hold an
// address, visited children first and siblings in order, give its frames: each inlined
// subroutine one inline frame, the last subprogram the function's name.

struct Node {
  Dwarf_Die die;
  u32 order;  // place in a children-first walk
  i32 up;     // the node this DIE passes what it holds to (see above), else -1
};
struct Range {
  Dwarf_Addr low, high;
  u32 node;
};
struct UnitTable {
  std::vector<Node> nodes;
  std::vector<Range> ranges;     // by low address
  std::vector<Dwarf_Addr> reach; // reach[i]: the highest end among ranges[0..i]
};

bool is_declaration(Dwarf_Die* die) {
  bool declaration = false;
  Dwarf_Attribute attr;
  dwarf_formflag(dwarf_attr(die, DW_AT_declaration, &attr), &declaration);
  return declaration;
}

// A DIE's address ranges: its low and high pc when it has both, else its range list.
void die_ranges(Dwarf_Die* die, std::vector<std::pair<Dwarf_Addr, Dwarf_Addr>>& out) {
  Dwarf_Addr low = 0, high = 0;
  if (dwarf_hasattr(die, DW_AT_low_pc) && dwarf_hasattr(die, DW_AT_high_pc)) {
    if (dwarf_lowpc(die, &low) != 0) return;
    if (dwarf_highpc(die, &high) != 0) {
      Dwarf_Attribute attr;
      Dwarf_Word size = 0;
      if (dwarf_formudata(dwarf_attr(die, DW_AT_high_pc, &attr), &size) != 0) return;
      high = low + size;
    }
    if (low < high) out.emplace_back(low, high);
    return;
  }
  Dwarf_Addr base = 0;
  ptrdiff_t offset = 0;
  while ((offset = dwarf_ranges(die, offset, &base, &low, &high)) > 0)
    if (low < high) out.emplace_back(low, high);
}

// Adds parent's children (and below) to the table; answers the node of the last child when
// that child passes addresses up, else -1.
i32 add_children(Dwarf_Die* parent, UnitTable& t, u32& order, std::vector<std::pair<Dwarf_Addr, Dwarf_Addr>>& scratch) {
  Dwarf_Die die;
  if (dwarf_child(parent, &die) != 0) return -1;
  i32 previous = -1;
  do {
    // A declaration's children are not read; it holds what its previous sibling holds.
    bool declaration = is_declaration(&die);
    i32 from = declaration ? previous : add_children(&die, t, order, scratch);
    scratch.clear();
    die_ranges(&die, scratch);
    u32 at = order++;
    previous = -1;
    if (!scratch.empty() || from >= 0) {
      previous = (i32)t.nodes.size();
      t.nodes.push_back(Node{die, at, -1});
      if (from >= 0) t.nodes[(size_t)from].up = previous;
      for (const auto& r : scratch) t.ranges.push_back(Range{r.first, r.second, (u32)previous});
    }
  } while (dwarf_siblingof(&die, &die) == 0);
  return previous;
}

UnitTable build_unit_table(Dwarf_Die* cudie) {
  UnitTable t;
  u32 order = 0;
  std::vector<std::pair<Dwarf_Addr, Dwarf_Addr>> scratch;
  add_children(cudie, t, order, scratch);
  std::sort(t.ranges.begin(), t.ranges.end(), [](const Range& a, const Range& b) { return a.low < b.low; });
  t.reach.resize(t.ranges.size());
  Dwarf_Addr reach = 0;
  for (size_t i = 0; i < t.ranges.size(); ++i) t.reach[i] = reach = std::max(reach, t.ranges[i].high);
  return t;
}

// The number of ranges starting at or below pc.
size_t upper_end(const UnitTable& t, Dwarf_Addr pc) {
  auto it = std::upper_bound(t.ranges.begin(), t.ranges.end(), pc, [](Dwarf_Addr a, const Range& r) { return a < r.low; });
  return (size_t)(it - t.ranges.begin());
}

// The nodes that hold pc, in walk order.
void holders(const UnitTable& t, Dwarf_Addr pc, std::vector<u32>& out) {
  out.clear();
  size_t end = upper_end(t, pc);
  for (size_t i = end; i-- > 0 && t.reach[i] > pc;)
    if (t.ranges[i].high > pc)
      for (i32 n = (i32)t.ranges[i].node; n >= 0; n = t.nodes[(size_t)n].up) out.push_back((u32)n);
  std::sort(out.begin(), out.end(), [&](u32 a, u32 b) { return t.nodes[a].order < t.nodes[b].order; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

const char* die_call_file(Dwarf_Die* die) {
  Dwarf_Attribute attr;
  Dwarf_Word index = 0;
  dwarf_formudata(dwarf_attr(die, DW_AT_call_file, &attr), &index);
  if (index == 0) return nullptr;
  Dwarf_Die cu;
  if (!dwarf_diecu(die, &cu, nullptr, nullptr)) return nullptr;
  Dwarf_Files* files = nullptr;
  size_t count = 0;
  dwarf_getsrcfiles(&cu, &files, &count);
  return files ? dwarf_filesrc(files, index, nullptr, nullptr) : nullptr;
}

class Resolver {
 public:
  Resolver() {
    callbacks_.find_elf = &dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = &dwfl_standard_find_debuginfo;
    callbacks_.section_address = nullptr;
    callbacks_.debuginfo_path = nullptr;
    dwfl_ = dwfl_begin(&callbacks_);
    if (!dwfl_) return;
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
  }

  const Resolved& resolve(u64 address) {
    auto found = cache_.find(address);
    if (found != cache_.end()) return found->second;
    Resolved& r = cache_[address];
    // A return address points after the call; look up the call instruction itself.
    Dwarf_Addr pc = address ? address - 1 : 0;
    Dwfl_Module* mod = dwfl_ ? dwfl_addrmodule(dwfl_, pc) : nullptr;
    if (!mod) return r;
    Dwarf_Addr bias = 0;
    Dwarf_Die* cudie = dwfl_module_addrdie(mod, pc, &bias);
    const UnitTable* table = nullptr;
    if (cudie) {
      table = &unit(mod, cudie);
    } else {
      // No unit claims the address in the address index: take the first unit with a function
      // (or inlined call) holding it.
      while ((cudie = dwfl_module_nextcu(mod, cudie, &bias))) {
        table = &unit(mod, cudie);
        if (has_function(*table, pc - bias)) break;
      }
      if (!cudie) return r;
    }
    if (Dwarf_Line* line = dwarf_getsrc_die(cudie, pc - bias)) {
      if (const char* file = dwarf_linesrc(line, nullptr, nullptr)) r.source.file = file;
      int number = 0;
      dwarf_lineno(line, &number);
      r.source.line = (u32)number;
    }
    holders(*table, pc - bias, scratch_);
    for (u32 n : scratch_) {
      Dwarf_Die die = table->nodes[n].die;
      const char* name = nullptr;
      switch (dwarf_tag(&die)) {
        case DW_TAG_subprogram:
          // A declaration holds its previous sibling's addresses (the walk's rule above) but
          // has no code: it never names the frame (clang's call sites declare their callees
          // right after the caller, e.g. std::terminate).
          if (!is_declaration(&die) && (name = dwarf_diename(&die))) r.source.function = name;
          break;
        case DW_TAG_inlined_subroutine: {
          Location loc;
          if ((name = dwarf_diename(&die))) loc.function = name;
          if ((name = die_call_file(&die))) loc.file = name;
          Dwarf_Attribute attr;
          Dwarf_Word line = 0;
          dwarf_formudata(dwarf_attr(&die, DW_AT_call_line, &attr), &line);
          loc.line = (u32)line;
          r.inliners.push_back(std::move(loc));
          break;
        }
        default:
          break;
      }
    }
    // No function in the debug information: the symbol table's name for the address.
    if (r.source.function.empty())
      if (const char* symbol = dwfl_module_addrname(mod, pc)) r.source.function = demangle(symbol);
    return r;
  }

 private:
  const UnitTable& unit(Dwfl_Module* mod, Dwarf_Die* cudie) {
    auto key = std::make_pair(mod, dwarf_dieoffset(cudie));
    auto found = units_.find(key);
    if (found != units_.end()) return found->second;
    return units_.emplace(key, build_unit_table(cudie)).first->second;
  }

  // Whether a subprogram or inlined subroutine of the unit has pc in its own ranges.
  static bool has_function(const UnitTable& t, Dwarf_Addr pc) {
    size_t end = upper_end(t, pc);
    for (size_t i = end; i-- > 0 && t.reach[i] > pc;) {
      if (t.ranges[i].high <= pc) continue;
      Dwarf_Die die = t.nodes[t.ranges[i].node].die;
      int tag = dwarf_tag(&die);
      if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) return true;
    }
    return false;
  }

  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
  std::map<std::pair<Dwfl_Module*, Dwarf_Off>, UnitTable> units_;
  std::unordered_map<u64, Resolved> cache_;
  std::vector<u32> scratch_;
};

Resolver& resolver() {
  static Resolver* r = new Resolver();
  return *r;
}

backward::TraceResolver& backward_resolver() {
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
  push_frames(address, resolver().resolve(address), out);
}

void testing::resolve_backward(u64 address, vn::Array<Frame>& out) {
  std::lock_guard<std::mutex> lock(symbol_mutex());
  u64 lookup = address ? address - 1 : 0;
  backward::ResolvedTrace trace(backward::Trace((void*)(uintptr_t)lookup, 0));
  trace = backward_resolver().resolve(trace);
  Resolved r;
  r.source = Location{trace.source.function, trace.source.filename, (u32)trace.source.line};
  for (auto& loc : trace.inliners) r.inliners.push_back(Location{loc.function, loc.filename, (u32)loc.line});
  push_frames(address, r, out);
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
