#include <gnu/libc-version.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.callstack.h"
#include "core/runtime/core/vorn.callstack.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("callstack");

u64 g_addresses[8];
i32 g_count;
u32 g_inner_line, g_middle_line, g_outer_line;

__attribute__((always_inline)) inline void inner_most() {
  g_inner_line = __LINE__ + 1;
  g_count = vorn::callstack::capture(g_addresses, 8, 0);
}

__attribute__((always_inline)) inline void middle() {
  g_middle_line = __LINE__ + 1;
  inner_most();
}

__attribute__((noinline)) void outer() {
  g_outer_line = __LINE__ + 1;
  middle();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void two_captures(u64* a, u64* b) {
  vorn::callstack::capture(a, 1, 1);
  asm volatile("" ::: "memory");
  vorn::callstack::capture(b, 1, 1);
  asm volatile("" ::: "memory");
}

static __attribute__((noinline)) int file_local_probe(int v) {
  asm volatile("" ::: "memory");
  return v * 3 + 1;
}

// Addresses spread over the executable mappings of the executable itself and of the shared
// libraries among `libraries`: `per_module` evenly spaced in each.
std::vector<u64> mapped_code_addresses(const char* const* libraries, int library_count, int per_module) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  std::vector<u64> out;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long long low = 0, high = 0;
    char perms[8] = {};
    int path_at = 0;
    if (sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &low, &high, perms, &path_at) < 3 || perms[2] != 'x') continue;
    std::string path = line.substr((size_t)path_at);
    bool wanted = path == exe;
    for (int i = 0; i < library_count; ++i) wanted = wanted || path.find(libraries[i]) != std::string::npos;
    if (!wanted || high <= low) continue;
    for (int i = 0; i < per_module; ++i) out.push_back(low + (high - low) / (u64)per_module * (u64)i + 7);
  }
  return out;
}

// Number of "    from " lines the default logger writes while fn runs.
template <typename Fn>
int printed_frames(Fn fn, std::string* first = nullptr) {
  std::string text;
  {
    vorn::test::LogCapture log;
    fn();
    text = log.text();
  }
  int n = 0;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("    from ", 0) == 0) {
      if (n == 0 && first) *first = l;
      ++n;
    }
  return n;
}

int g_print_line = 0;

// The first printed frame is the place that called print (inside the lambda below,
// which the optimiser may or may not inline into this function).
__attribute__((noinline)) int print_from_here(int max, std::string* first) {
  g_print_line = __LINE__ + 1;
  int n = printed_frames([max] { vorn::callstack::print(1, max); }, first);
  asm volatile("" ::: "memory");
  return n;
}

void register_callstack() {
  vorn::test::register_test("callstack", "capture", [] {
    u64 out[4] = {7, 7, 7, 7};
    EXPECT("max 0 gives 0", vorn::callstack::capture(out, 0, 0) == 0 && out[0] == 7);
    EXPECT("max limits the count", vorn::callstack::capture(out, 2, 0) == 2);
    vn::SystemAllocator sys;
    vn::Array<vorn::callstack::Frame> frames(&sys);
    vorn::callstack::resolve(out[0], frames);
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "skip 0 starts at capture itself"))
      EXPECT("skip 0 starts at capture itself",
             frames.count > 0 && strstr(frames[frames.count - 1].name, "capture") != nullptr);
  });

  vorn::test::register_test("callstack", "inline frames", [] {
    if (!vorn::callstack::testing::has_line_tables_or_skip(kSuite, "two inline frames and the enclosing function")) return;
    outer();
    vn::SystemAllocator sys;
    vn::Array<vorn::callstack::Frame> frames(&sys);
    // Address 1 is the return address of capture, inside code inlined into outer.
    if (g_count > 1) vorn::callstack::resolve(g_addresses[1], frames);
    EXPECT("two inline frames and the enclosing function", frames.count == 3);
    if (frames.count != 3) return;
    struct Row {
      const char* name;
      u32 line;
    };
    const Row rows[] = {{"inner_most", g_inner_line}, {"middle", g_middle_line}, {"outer", g_outer_line}};
    for (int i = 0; i < 3; ++i) {
      EXPECT("innermost first, enclosing last", strstr(frames[i].name, rows[i].name) != nullptr);
      EXPECT("line of each frame", frames[i].line == rows[i].line);
      EXPECT("file of each frame", strstr(frames[i].file, "vorn.callstack.tests.cpp") != nullptr);
    }
  });

  vorn::test::register_test("callstack", "shared texts", [] {
    u64 a = 0, b = 0;
    two_captures(&a, &b);
    vn::SystemAllocator sys;
    vn::Array<vorn::callstack::Frame> fa(&sys), fb(&sys);
    vorn::callstack::resolve(a, fa);
    vorn::callstack::resolve(b, fb);
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "two addresses of one function")) {
      EXPECT("two addresses of one function",
             fa.count && fb.count && a != b && strstr(fa[0].name, "two_captures") != nullptr);
      EXPECT("share the name pointer", fa.count && fb.count && fa[0].name == fb[0].name);
      EXPECT("and differ in line", fa.count && fb.count && fa[0].line + 2 == fb[0].line);
    }
    vn::Array<vorn::callstack::Frame> none(&sys);
    vorn::callstack::resolve(0x10, none);
    EXPECT("unknown address: empty name and file, line 0",
               none.count == 1 && none[0].name[0] == 0 && none[0].file[0] == 0 && none[0].line == 0);
  });

  vorn::test::register_test("callstack", "frames equal backward-cpp's", [] {
    outer();
    u64 capture_start = 0;
    vorn::callstack::capture(&capture_start, 1, 0);
    struct Row {
      const char* what;
      u64 address;
    };
    std::vector<Row> rows = {
        {"a call inside two inlined calls", g_count > 1 ? g_addresses[1] : 0},
        {"inside capture", capture_start},
        {"a file-local function", (u64)(uintptr_t)&file_local_probe + 1},
        {"malloc", (u64)(uintptr_t)&malloc + 1},
        {"inside a libc function", (u64)(uintptr_t)&gnu_get_libc_version + 5},
        {"address 0", 0},
        {"a low unmapped address", 0x10},
        {"a high unmapped address", 1ull << 46},
    };
    const char* libraries[] = {"/libc.so", "/libstdc++.so", "/libasan.so"};
    for (u64 a : mapped_code_addresses(libraries, 3, 16)) rows.push_back({"spread over the code", a});
    vn::SystemAllocator sys;
    for (const Row& row : rows) {
      vn::Array<vorn::callstack::Frame> old(&sys);
      vorn::callstack::testing::resolve_backward(row.address, old);
      // Twice: the second answer comes from the cache.
      for (int pass = 0; pass < 2; ++pass) {
        vn::Array<vorn::callstack::Frame> fast(&sys);
        vorn::callstack::resolve(row.address, fast);
        bool same = fast.count == old.count && fast.count > 0;
        for (u64 i = 0; same && i < fast.count; ++i)
          same = fast[i].address == old[i].address && fast[i].name == old[i].name && fast[i].file == old[i].file &&
                 fast[i].line == old[i].line;
        EXPECT(row.what, same);
        if (!same && pass == 0) {
          std::string text;
          for (u64 i = 0; i < fast.count; ++i) text += std::string(" [") + fast[i].name + " " + fast[i].file + ":" + std::to_string(fast[i].line) + "]";
          text += " vs";
          for (u64 i = 0; i < old.count; ++i) text += std::string(" [") + old[i].name + " " + old[i].file + ":" + std::to_string(old[i].line) + "]";
          spdlog::warn("callstack: {:#x}:{}\n", row.address, text);
        }
      }
    }
  });

  vorn::test::register_test("callstack", "print", [] {
    std::string first;
    EXPECT("max 0 logs nothing", print_from_here(0, nullptr) == 0);
    EXPECT("max limits the lines", print_from_here(2, nullptr) == 2);
    int all = print_from_here(1000, &first);
    vn::SystemAllocator sys;
    vn::Array<vorn::callstack::Frame> frames(&sys);
    vorn::callstack::get(frames, 0);
    EXPECT("large max logs every frame", all >= 3 && all + 8 > (int)frames.count);
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "skip 1 starts at the caller"))
      EXPECT("skip 1 starts at the caller",
             first.find("vorn.callstack.tests.cpp:" + std::to_string(g_print_line) + ")") != std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_callstack);

}  // namespace

}}  // namespace VORN_UNIT
