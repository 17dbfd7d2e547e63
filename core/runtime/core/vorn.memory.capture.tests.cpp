#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/core/vorn.callstack.testing.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

namespace {

VORN_TEST_SUITE("memory.capture");

u64 label_hash(const char* text) { return vorn::core::hash_64(text, strlen(text)); }

// Runs fn in a child process with standard output captured.
std::string child_stdout(void (*fn)()) { return vorn::test::run_child(fn, vorn::test::kChildStdout).out; }

// The line of the probe's allocation; the threads case calls the probe from several threads at once.
std::atomic<int> g_alloc_line{0};

__attribute__((noinline)) void* probe_allocate(vn::Allocator* a) {
  g_alloc_line.store(__LINE__ + 1, std::memory_order_relaxed);
  void* p = VN_ALLOC(a, 64, 8);
  asm volatile("" ::: "memory");
  return p;
}

__attribute__((noinline)) void* probe_caller(vn::Allocator* a) {
  void* p = probe_allocate(a);
  asm volatile("" ::: "memory");
  return p;
}

__attribute__((noinline)) void leaking_run() {
  // What VORN_MEMORY_TRACK does at start-up: global tracking before the allocator is made.
  vn::set_tracking(true);
  vn::Allocator* leaky = vn::create_scoped("leaky", __FILE__, __LINE__);
  probe_caller(leaky);
  vn::destroy_scoped(leaky);
}

void register_capture() {
  vorn::test::register_test("memory.capture", "record and release", [] {
    vorn::memory::Capture c;
    const u64 h = label_hash("[test]\x1f" "a.cpp:1 f");
    c.record("[test]\x1f" "a.cpp:1 f", 100, 0x1000);
    c.record("[test]\x1f" "a.cpp:1 f", 28, 0x2000);
    vorn::memory::LabelStats s{};
    EXPECT("one label for both pointers", c.label(h, s) && s.count == 2 && s.bytes == 128);
    EXPECT("label text kept", s.text && strcmp(s.text, "[test]\x1f" "a.cpp:1 f") == 0);
    vorn::memory::PointerRecord r{};
    EXPECT("pointer record", c.pointer(0x2000, r) && r.label == h && r.size == 28 && r.frame == 0);
    c.release(0x1000);
    EXPECT("release subtracts", c.label(h, s) && s.count == 1 && s.bytes == 28 && c.live() == 28);
    c.release(0x3000);
    c.release(0);
    EXPECT("unknown pointer releases nothing", c.live() == 28 && c.label(h, s) && s.count == 1);
    c.release(0x2000);
    EXPECT("last release removes the live label", !c.label(h, s) && c.live() == 0);
    EXPECT("cumulative label stays", c.cumulative_label(h, s) && s.count == 2 && s.bytes == 128);
    EXPECT("total counts every record", c.total() == 128);
    c.record(nullptr, 8, 0x4000);
    EXPECT("null label records as [?]", c.label(label_hash("[?]"), s) && s.bytes == 8);
    c.record("x", 8, 0);
    EXPECT("null pointer records nothing", !c.label(label_hash("x"), s) && c.live() == 8);
    static const char kKept[] = "[test]\x1f" "a.cpp:1 f";
    c.record_kept(h, kKept, 16, 0x5000);
    EXPECT("a kept label joins the hashed label's row", c.label(h, s) && s.count == 1 && s.bytes == 16 &&
                                                            s.text == kKept && c.live() == 24);
  });

  vorn::test::register_test("memory.capture", "sites and frames", [] {
    vorn::memory::Capture c;
    const char* site = "[test]\x1f" "b.cpp:2 g";
    const u64 h = label_hash(site);
    constexpr u64 kN = 37;
    for (u64 i = 0; i < kN; ++i) c.record(site, 10 + i, 0x1000 + 16 * i);
    vorn::memory::LabelStats s{};
    EXPECT("N allocations at one site give one row of count N",
           vn::hash::size(c.labels) == 1 && c.label(h, s) && s.count == kN);
    c.release(0x99990);
    EXPECT("an unknown free is ignored", c.label(h, s) && s.count == kN && vn::hash::size(c.pointers) == kN);
    c.release(0x1000);
    c.end_frame();
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      const vorn::memory::FrameRecord& f = c.kept_frame(0);
      const vorn::memory::LabelStats* fs = vn::hash::get_ptr(const_cast<vorn::memory::FrameRecord&>(f).sites, h);
      EXPECT("the frame keeps its allocations after a free", c.kept_frames() == 1 && fs && fs->count == kN);
      EXPECT("the open frame starts empty", c.frame_bytes == 0 && vn::hash::size(c.frame_sites) == 0);
    }
    vorn::memory::PointerRecord r{};
    c.record(site, 8, 0x8000);
    EXPECT("a record carries the number of the frame it is in", c.pointer(0x8000, r) && r.frame == 1);

    for (i32 i = 1; i < 241; ++i) c.end_frame();
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      EXPECT("the 241st end_frame drops the oldest", c.kept_frames() == 240 && c.frame_count == 241);
      // The frame that held the first 37 allocations was frame 0: dropped; frame 1 holds the 8 bytes.
      EXPECT("the oldest kept frame is frame 1", c.kept_frame(0).bytes == 8);
    }
    c.clear_frames();
    EXPECT("clear_frames keeps live data and the count",
           c.kept_frames() == 0 && c.frame_count == 241 && c.label(h, s) && s.count == kN);
    c.end_frame();
    c.reset();
    EXPECT("reset forgets live data and keeps counting",
           c.frame_count == 242 && c.live() == 0 && !c.label(h, s) && c.kept_frames() == 0);
    c.release(0x1010);
    EXPECT("a free after reset is ignored", c.live() == 0);
  });

  vorn::test::register_test("memory.capture", "sizes of 4 GiB and more", [] {
    vorn::memory::Capture c;
    const u64 big = 5ull << 30;
    c.record("[big]", big, 0x10000);
    c.record("[small]", 24, 0x20000);
    vorn::memory::PointerRecord r{};
    EXPECT("the record keeps all 64 bits", c.pointer(0x10000, r) && r.size == big && c.live() == big + 24);
    c.release(0x10000);
    EXPECT("the free subtracts all of it", c.live() == 24);
    vorn::memory::LabelStats s{};
    c.record("[big]", big, 0x30000);
    c.record("[big]", big, 0x40000);
    c.release(0x30000);
    EXPECT("label sums stay right", c.label(label_hash("[big]"), s) && s.bytes == big && s.count == 1);
  });

  vorn::test::register_test("memory.capture", "threads, frames and symbols", [] {
    vn::AllocationHook saved = vn::allocation_hook();
    vorn::memory::install_hook();
    vn::Allocator* a = vn::create_scoped("capture.threads", __FILE__, __LINE__);
    vn::set_tracking(a, true);
    vorn::memory::Capture& c = vorn::memory::native_capture();
    std::atomic<i32> running{4};
    std::vector<std::thread> threads;
    for (i32 t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (i32 i = 0; i < 400; ++i) {
          void* p = probe_caller(a);
          void* q = VN_ALLOC(a, 16 + (u64)i, 8);
          a->deallocate(p);
          a->deallocate(q);
        }
        running.fetch_sub(1);
      });
    const u64 first = (u64)(uintptr_t)&probe_allocate;
    u64 address = first;
    u64 rows = 0;
    bool labels_ok = true;
    while (running.load() > 0) {
      c.end_frame();
      if (address < first + 64) {  // a new address to symbolise on each of the first passes
        vorn::memory::FrameLabel f = vorn::memory::frame_label(address++);
        labels_ok = labels_ok && f.label != nullptr;
      }
      std::lock_guard<std::mutex> lock(c.mutex);
      for (const auto& e : c.labels) rows += e.value.count > 0 ? 1 : 0;
    }
    for (std::thread& t : threads) t.join();
    (void)rows;
    EXPECT("every new address got a label", labels_ok);
    vorn::memory::PointerRecord r{};
    void* p = probe_caller(a);
    EXPECT("the capture still records after the threads", c.pointer((u64)(uintptr_t)p, r));
    a->deallocate(p);
    vn::set_tracking(a, false);
    vn::destroy_scoped(a);
    vn::set_allocation_hook(saved);
  });

  vorn::test::register_test("memory.capture", "script capture", [] {
    vorn::memory::Capture& c = vorn::memory::script_capture();
    u64 live = c.live();
    vorn::memory::on_script_allocation(true, "wren.list", 4096.0, 0xabc0);
    vorn::memory::PointerRecord r{};
    EXPECT("4096.0 records as 4096", c.pointer(0xabc0, r) && r.size == 4096 && c.live() == live + 4096);
    vorn::memory::on_script_allocation(false, nullptr, 0, 0xdef0);
    EXPECT("free of an unknown pointer changes nothing", c.live() == live + 4096);
    vorn::memory::on_script_allocation(false, nullptr, 0, 0xabc0);
    EXPECT("free releases", c.live() == live && !c.pointer(0xabc0, r));
  });

  vorn::test::register_test("memory.capture", "frame labels", [] {
    vorn::memory::FrameLabel f = vorn::memory::frame_label((u64)(uintptr_t)&probe_caller + 4);
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "resolved frame names the function")) {
      EXPECT("resolved frame names the function", strstr(f.label, "probe_caller") == f.label);
      EXPECT("resolved frame carries file and line",
             strstr(f.label, "  (vorn.memory.capture.tests.cpp:") != nullptr && f.line > 0);
    }
    EXPECT("labels are cached", vorn::memory::frame_label((u64)(uintptr_t)&probe_caller + 4).label == f.label);
    vorn::memory::FrameLabel unknown = vorn::memory::frame_label(0x10);
    EXPECT("unresolved address prints as hex", strcmp(unknown.label, "0x10") == 0);
  });

  vorn::test::register_test("memory.capture", "allocation hook", [] {
    vn::AllocationHook saved = vn::allocation_hook();
    vorn::memory::install_hook();
    vn::Allocator* a = vn::create_scoped("capture.probe", __FILE__, __LINE__);
    vn::Allocator* untracked = vn::create_scoped("capture.untracked", __FILE__, __LINE__);
    vn::set_tracking(a, true);
    vorn::memory::Capture& c = vorn::memory::native_capture();

    void* pq[2];
    for (void*& x : pq) x = probe_caller(a);  // one site, one stack
    void* p = pq[0];
    void* q = pq[1];
    vorn::memory::PointerRecord r{};
    bool recorded = c.pointer((u64)(uintptr_t)p, r);
    EXPECT("tracked allocation is captured", recorded && r.size == a->allocated_size(p));
    vorn::memory::LabelStats s{};
    std::string label = recorded && c.label(r.label, s) && s.text ? s.text : "";
    std::string site = "[capture.probe]\x1fvorn.memory.capture.tests.cpp:" + std::to_string(g_alloc_line.load()) + " probe_allocate";
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "label starts with allocator and site")) {
      EXPECT("label starts with allocator and site", label.rfind(site, 0) == 0);
      EXPECT("the frame at the site itself is left out", label.find("\x1fprobe_allocate  (") == std::string::npos);
      EXPECT("the caller's frame follows with file:line",
             label.find("\x1fprobe_caller  (vorn.memory.capture.tests.cpp:") != std::string::npos);
    }

    vorn::memory::PointerRecord r2{};
    // Two calls of one site share a label once frames resolve to functions and lines (without
    // them the label holds raw return addresses, and the two calls may return to different ones).
    if (vorn::callstack::testing::has_line_tables_or_skip(kSuite, "same site, same label"))
      EXPECT("same site, same label", c.pointer((u64)(uintptr_t)q, r2) && r2.label == r.label);
    vn::default_allocator()->deallocate(nullptr);
    a->deallocate(p);
    EXPECT("free releases the record", !c.pointer((u64)(uintptr_t)p, r));
    a->deallocate(q);

    if (!vn::is_tracking()) {
      void* u = VN_ALLOC(untracked, 32, 8);
      EXPECT("untracked allocator is not captured", !c.pointer((u64)(uintptr_t)u, r));
      untracked->deallocate(u);
    }
    vn::set_tracking(a, false);
    vn::destroy_scoped(untracked);
    vn::destroy_scoped(a);
    vn::set_allocation_hook(saved);
  });

  vorn::test::register_test("memory.capture", "leak report with frames", [] {
    std::string out = child_stdout(leaking_run);
    std::string site = "vorn.memory.capture.tests.cpp:" + std::to_string(g_alloc_line.load()) + "  probe_allocate";
    EXPECT("leak report names the allocator", out.find("leaks in `leaky` (1 sites)") != std::string::npos);
    if (!vorn::callstack::testing::has_line_tables_or_skip(kSuite, "leak report names the site")) return;
    EXPECT("leak report names the site", out.find(site) != std::string::npos);
    EXPECT("leak report resolves the caller to file:line",
           out.find("probe_caller (vorn.memory.capture.tests.cpp:") != std::string::npos);
    EXPECT("leak report resolves the outer frame",
           out.find("leaking_run (vorn.memory.capture.tests.cpp:") != std::string::npos);
  });
}
VORN_TEST_REGISTRAR(register_capture);

}  // namespace

}}  // namespace VORN_UNIT
