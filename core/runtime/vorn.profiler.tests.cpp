#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/io/vorn.io.h"
#include "core/runtime/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("profiler");

namespace {

using namespace vorn;


std::vector<u8> file_bytes(const std::string& path) {
  u64 size = 0;
  u8* data = io::read_file(path.c_str(), &size);
  std::vector<u8> out;
  if (data) out.assign(data, data + size);
  free(data);
  return out;
}

bool write_bytes(const std::string& path, const std::vector<u8>& bytes, size_t n) {
  return io::write_file(path.c_str(), bytes.data(), n);
}

using vorn::test::count_problem_lines;

constexpr const char* kZones[] = {"test.profiler.outer", "test.profiler.middle", "test.profiler.inner"};

void record_zones(int count) {
  for (int i = 0; i < count; ++i) {
    profiler::push(kZones[0]);
    profiler::push(kZones[1]);
    profiler::push(kZones[2]);
    profiler::pop();
    profiler::pop();
    profiler::pop();
  }
}

u64 lane_spans(const char* name) {
  profiler::lock_capture();
  u64 n = 0;
  for (u32 i = 0; i < profiler::lane_count(); ++i)
    if (strcmp(profiler::lane_at(i)->name, name) == 0) n = profiler::lane_at(i)->span_count.load();
  profiler::unlock_capture();
  return n;
}

// One captured frame on the main thread with zones from four threads.
void capture_four_threads() {
  profiler::frame_begin();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      std::string name = "test worker " + std::to_string(t);
      profiler::register_thread(name.c_str());
      record_zones(200 + t);
      profiler::push(kZones[0]);  // left open across the save
    });
  record_zones(10);
  for (auto& th : threads) th.join();
  profiler::frame_end();
  profiler::frame_begin();
  record_zones(3);
  profiler::frame_end();
}

void dump_case() {
  if (!profiler::initialized()) profiler::init_capture();
  vorn::test::TempDir temp;
  std::string dir = temp.path;
  std::string a = dir + "/a.vnprof", b = dir + "/b.vnprof", cut = dir + "/cut.vnprof", bad = dir + "/bad.vnprof";

  profiler::set_paused(false);
  capture_four_threads();
  bool saved = profiler::save(a.c_str());
  std::vector<u8> original = file_bytes(a);
  bool loaded = profiler::load(a.c_str());
  bool paused_after = profiler::paused();
  bool resaved = profiler::save(b.c_str());
  EXPECT("a capture of zones from 4 threads saves and loads back bit for bit",
         saved && loaded && resaved && original.size() > 18 && file_bytes(b) == original);
  EXPECT("a load leaves the capture paused at the last loaded frame",
         paused_after && profiler::current_frame() == (i64)profiler::frame_count() - 1);
  EXPECT("each worker's lane holds its spans", lane_spans("test worker 3") == 3 * 203 + 1);

  // Header: magic, version 1 and the three record sizes.
  u32 version = 0;
  u16 sizes[3] = {};
  if (original.size() >= 18) {
    memcpy(&version, original.data() + 8, 4);
    memcpy(sizes, original.data() + 12, 6);
  }
  EXPECT("the dump starts with VNPROF, two zero bytes, version 1 and sizes 24, 40, 16",
         original.size() >= 18 && memcmp(original.data(), "VNPROF\0\0", 8) == 0 && version == 1 && sizes[0] == 24 &&
             sizes[1] == 40 && sizes[2] == 16);

  // Cut inside the last lane's spans: names, frames and the lanes before it stay.
  u64 main_spans = lane_spans("main");
  u64 worker_spans = 0;
  for (int t = 0; t < 4; ++t) worker_spans += lane_spans(("test worker " + std::to_string(t)).c_str());
  size_t cut_at = original.size() - 16 * 2 - 4 - 4 * 1 - 4 - 24 * 300;
  write_bytes(cut, original, cut_at);
  i32 warned = 0;
  bool cut_loaded = false;
  warned = count_problem_lines("was truncated", [&] { cut_loaded = profiler::load(cut.c_str()); });
  EXPECT("a truncated dump loads what it can, warns once and reports success",
         cut_loaded && warned == 1 && lane_spans("main") == main_spans && profiler::frame_count() == 2 &&
             [&] {
               u64 n = 0;
               for (int t = 0; t < 4; ++t) n += lane_spans(("test worker " + std::to_string(t)).c_str());
               return n + 300 == worker_spans;
             }());

  // Incompatible headers leave the capture alone.
  std::vector<u8> v2 = original;
  v2[8] = 2;
  write_bytes(bad, v2, v2.size());
  bool v2_loaded = profiler::load(bad.c_str());
  std::vector<u8> s48 = original;
  s48[14] = 48;
  write_bytes(bad, s48, s48.size());
  bool s48_loaded = profiler::load(bad.c_str());
  EXPECT("version 2 or a frame size of 48 is refused", !v2_loaded && !s48_loaded);

  // A span naming a name past the table, or a frame range past the spans: refused.
  profiler::load(a.c_str());
  u32 names = 0;
  memcpy(&names, original.data() + 18, 4);
  size_t at = 22;
  for (u32 i = 0; i < names; ++i) {
    u32 n = 0;
    memcpy(&n, original.data() + at, 4);
    at += 4 + n + 1;
  }
  u32 frames = 0;
  memcpy(&frames, original.data() + at, 4);
  size_t frames_at = at + 4;
  at = frames_at + (size_t)frames * 40 + 4;  // lane count
  u32 lane_name = 0;
  memcpy(&lane_name, original.data() + at, 4);
  size_t first_span = at + 4 + lane_name + 1 + 4;
  std::vector<u8> bad_name = original;
  u32 huge = 99999;
  memcpy(bad_name.data() + first_span, &huge, 4);
  write_bytes(bad, bad_name, bad_name.size());
  i32 rejected = count_problem_lines("not loaded", [&] { profiler::load(bad.c_str()); });
  std::vector<u8> bad_frame = original;
  memcpy(bad_frame.data() + frames_at + 28, &huge, 4);  // the first frame's end span
  write_bytes(bad, bad_frame, bad_frame.size());
  bool frame_loaded = profiler::load(bad.c_str());
  profiler::save(b.c_str());
  EXPECT("bad name indices or span ranges are refused with a warning and change nothing",
         rejected == 1 && !frame_loaded && file_bytes(b) == original);

  // Frames describe the dump's first lane, which lands on the capture's lane of its name: a
  // first lane other than "main" would leave the frames pointing at another lane's spans.
  std::vector<u8> renamed = original;
  renamed[at + 4] = 'x';  // the first lane's name: "main" -> "xain"
  write_bytes(bad, renamed, renamed.size());
  bool renamed_loaded = true;
  i32 refused = count_problem_lines("does not start with the `main` lane its frames belong to",
                                    [&] { renamed_loaded = profiler::load(bad.c_str()); });
  profiler::save(b.c_str());
  EXPECT("a dump whose first lane is not the main lane is refused and changes nothing",
         lane_name == 4 && !renamed_loaded && refused == 1 && file_bytes(b) == original);

  EXPECT("a missing file is refused", !profiler::load((dir + "/missing.vnprof").c_str()));
  profiler::set_paused(true);
}

void depth_case() {
  if (!profiler::initialized()) profiler::init_capture();
  profiler::set_paused(false);
  profiler::lock_capture();
  profiler::Lane* main = profiler::lane_at(0);
  profiler::unlock_capture();
  u32 spans_before = main->span_count.load();
  profiler::Counters c0 = profiler::counters();
  for (u32 i = 0; i < profiler::kMaxDepth + 1; ++i) profiler::push("test.profiler.deep");
  bool skipped = main->skipped == 1 && main->depth == profiler::kMaxDepth;
  profiler::pop();
  const profiler::Span* deepest = profiler::lane_span(main, spans_before + profiler::kMaxDepth - 1);
  bool absorbed = deepest && deepest->end == -1.0 && main->skipped == 0;
  for (u32 i = 0; i < profiler::kMaxDepth; ++i) profiler::pop();
  profiler::pop();  // nothing open
  profiler::Counters c1 = profiler::counters();
  profiler::set_paused(true);
  EXPECT("the 513th nested begin is dropped and counted", skipped && c1.dropped == c0.dropped + 1);
  EXPECT("its end is absorbed without closing the 512th span", absorbed);
  EXPECT("an end with nothing open counts as an orphan", c1.orphans == c0.orphans + 1 && main->depth == 0);

  // A suspended thread records nothing, and its zones' ends close nothing it had open.
  profiler::set_paused(false);
  profiler::push("test.profiler.kept");
  const u32 spans_open = main->span_count.load();
  profiler::suspend_thread();
  profiler::suspend_thread();
  profiler::push("test.profiler.hidden");
  profiler::pop();
  profiler::resume_thread();
  profiler::push("test.profiler.hidden");
  profiler::pop();
  const bool hidden = main->span_count.load() == spans_open && main->depth == 1;
  profiler::resume_thread();
  profiler::pop();
  profiler::set_paused(true);
  EXPECT("zones while the thread is suspended (nested) are not recorded", hidden && main->depth == 0);
}

// Loads while other threads keep recording: the loaded content stays consistent.
void concurrent_load_case() {
  if (!profiler::initialized()) profiler::init_capture();
  vorn::test::TempDir temp;
  std::string dir = temp.path;
  std::string path = dir + "/live.vnprof";
  profiler::set_paused(false);
  profiler::frame_begin();
  record_zones(50);
  profiler::frame_end();
  profiler::set_paused(true);
  bool saved = profiler::save(path.c_str());
  u64 main_before = lane_spans("main");

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, t] {
      std::string name = "test recorder " + std::to_string(t);
      profiler::register_thread(name.c_str());
      while (!stop.load()) record_zones(10);
    });
  int ok = 0;
  for (int i = 0; i < 20; ++i) {
    profiler::set_paused(false);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ok += profiler::load(path.c_str()) ? 1 : 0;
  }
  stop = true;
  for (auto& th : threads) th.join();
  profiler::set_paused(true);
  std::string again = dir + "/again.vnprof";
  profiler::save(again.c_str());
  bool reloaded = profiler::load(again.c_str());
  EXPECT("loads while four threads record succeed and leave the file's content",
         saved && ok == 20 && reloaded && lane_spans("main") == main_before);
}

// A lane recording well past several span slabs (the next ones are made ahead on a helper
// thread) keeps every span, in order, readable.
void slabs_case() {
  if (!profiler::initialized()) profiler::init_capture();
  bool was_paused = profiler::paused();
  profiler::set_paused(false);
  constexpr u32 kSpans = 3 * 262144 + 100;
  std::thread([] {
    profiler::register_thread("test slabs");
    for (u32 i = 0; i < kSpans; ++i) {
      profiler::push(kZones[0]);
      profiler::pop();
    }
  }).join();
  profiler::set_paused(was_paused);
  bool intact = true, ordered = true;
  u32 count = 0;
  profiler::lock_capture();
  for (u32 l = 0; l < profiler::lane_count(); ++l) {
    profiler::Lane* lane = profiler::lane_at(l);
    if (strcmp(lane->name, "test slabs") != 0) continue;
    count = lane->span_count.load();
    u32 name = 0;
    double last = -1.0;
    for (u32 i = 0; i < count; ++i) {
      const profiler::Span* span = profiler::lane_span(lane, i);
      if (!span) {
        intact = false;
        break;
      }
      if (i == 0) name = span->name;
      if (span->name != name || span->depth != 0 || span->end < span->start) intact = false;
      if (span->start < last) ordered = false;
      last = span->start;
    }
  }
  profiler::unlock_capture();
  EXPECT("every span of a lane past three slabs is stored", count == kSpans && intact);
  EXPECT("span starts never go backwards across slabs", ordered);
}

void register_profiler_tests() {
  vorn::test::register_test("profiler", "dumps", dump_case);
  vorn::test::register_test("profiler", "depth", depth_case);
  vorn::test::register_test("profiler", "load while recording", concurrent_load_case);
  vorn::test::register_test("profiler", "slabs", slabs_case);
}
VORN_TEST_REGISTRAR(register_profiler_tests);

}  // namespace

}}  // namespace VORN_UNIT
