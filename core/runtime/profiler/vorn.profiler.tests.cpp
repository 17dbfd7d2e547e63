#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.thread.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/profiler/vorn.profiler.tests.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/test/vorn.test.support.h"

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

// A dump's lanes in their order: each one's name, where its spans start and how many.
struct DumpLane {
  std::string name;
  size_t spans_at = 0;
  u32 spans = 0;
};

std::vector<DumpLane> dump_lanes(const std::vector<u8>& d) {
  std::vector<DumpLane> out;
  size_t at = 18;
  auto u32_at = [&](size_t p) {
    u32 v = 0;
    if (p + 4 <= d.size()) memcpy(&v, d.data() + p, 4);
    return v;
  };
  const u32 names = u32_at(at);
  at += 4;
  for (u32 i = 0; i < names && at < d.size(); ++i) at += 4 + u32_at(at) + 1;
  at += 4 + (size_t)u32_at(at) * 40;
  const u32 lanes = u32_at(at);
  at += 4;
  for (u32 i = 0; i < lanes && at + 4 <= d.size(); ++i) {
    DumpLane lane;
    const u32 length = u32_at(at);
    if (at + 4 + length > d.size()) break;
    lane.name.assign((const char*)d.data() + at + 4, length);
    at += 4 + length + 1;
    lane.spans = u32_at(at);
    lane.spans_at = at + 4;
    at = lane.spans_at + (size_t)lane.spans * 24;
    at += 4 + (size_t)u32_at(at) * 4;
    at += 4 + (size_t)u32_at(at) * 16;
    out.push_back(lane);
  }
  return out;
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

// Workers that come up late register their lanes when they do: wait for all of them, so that no
// lane joins between a save and the loads compared with it.
void wait_for_worker_lanes() {
  if (tasks::initialized())
    vorn::test::wait_until([] { return tasks::announced_workers() + 1 >= tasks::thread_count(); },
                           [] { std::this_thread::yield(); });
}

void dump_case() {
  if (!profiler::initialized()) profiler::init_capture();
  wait_for_worker_lanes();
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

  // Cut inside the last lane's spans, 300 short of their end: names, frames and the lanes
  // before it stay. Which lane is last depends on the order the workers came up in.
  std::vector<DumpLane> in_dump = dump_lanes(original);
  u64 main_spans = lane_spans("main");
  const DumpLane last = in_dump.empty() ? DumpLane{} : in_dump.back();
  u64 last_spans = lane_spans(last.name.c_str());
  write_bytes(cut, original, last.spans_at + 24 * (size_t)(last.spans - 300));
  i32 warned = 0;
  bool cut_loaded = false;
  warned = count_problem_lines("was truncated", [&] { cut_loaded = profiler::load(cut.c_str()); });
  EXPECT("a truncated dump loads what it can, warns once and reports success",
         in_dump.size() >= 5 && last.spans > 300 && last_spans == last.spans && cut_loaded && warned == 1 &&
             lane_spans("main") == main_spans && profiler::frame_count() == 2 &&
             lane_spans(last.name.c_str()) + 300 == last_spans);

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
  // This lane's own counts: another thread's orphan pops also move the process's count.
  const u64 begins0 = main->begins.load(), ends0 = main->ends.load();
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
  EXPECT("an end with nothing open counts as an orphan",
         c1.orphans > c0.orphans && main->ends.load() - ends0 == main->begins.load() - begins0 + 1 && main->depth == 0);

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

// The capture's lanes with this name.
std::vector<profiler::Lane*> lanes_named(const char* name) {
  vn::Array<profiler::Lane*> lanes(profiler::alloc());
  profiler::snapshot_lanes(lanes);
  std::vector<profiler::Lane*> out;
  for (profiler::Lane* lane : lanes)
    if (strcmp(lane->name, name) == 0) out.push_back(lane);
  return out;
}

// Every span of every lane, with times relative to the first frame's start.
struct FlatSpan {
  std::string lane;
  u32 name;
  u16 depth;
  u8 kind;
  double start, end;
};
// Equal up to the rounding of times taken relative to another clock reading.
bool same_spans(const std::vector<FlatSpan>& a, const std::vector<FlatSpan>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].lane != b[i].lane || a[i].name != b[i].name || a[i].depth != b[i].depth || a[i].kind != b[i].kind ||
        std::fabs(a[i].start - b[i].start) > 1e-9 || std::fabs(a[i].end - b[i].end) > 1e-9)
      return false;
  return true;
}
std::vector<FlatSpan> flat_capture() {
  std::vector<FlatSpan> out;
  const profiler::ProfileFrame* first = profiler::frame_at(0);
  double base = first ? first->start : 0.0;
  vn::Array<profiler::Lane*> lanes(profiler::alloc());
  profiler::snapshot_lanes(lanes);
  for (profiler::Lane* lane : lanes)
    for (u32 i = 0; i < lane->span_count.load(); ++i) {
      const profiler::Span* s = profiler::lane_span(lane, i);
      out.push_back({lane->name, s->name, s->depth, s->kind, s->start - base, s->end - base});
    }
  return out;
}

void test_data_case() {
  if (!profiler::initialized()) profiler::init_capture();
  profiler::SynthRandom r;
  const u32 firsts[5] = {r.next(), r.next(), r.next(), r.next(), r.next()};
  EXPECT("the test data's generator gives the same 15-bit sequence everywhere",
         firsts[0] == 1199 && firsts[1] == 22292 && firsts[2] == 14258 && firsts[3] == 30290 && firsts[4] == 11004);

  // Workers of a task system restarted just before: all of them first, so that no lane joins
  // between the injections.
  wait_for_worker_lanes();
  profiler::set_recording(true);
  // Lanes of these names may exist before (a capture loaded by an earlier suite keeps its own):
  // an injection makes each that is missing, once.
  const char* const kTestLanes[3] = {"test worker 1", "test worker 2", "test worker 3"};
  std::vector<size_t> named_before;
  for (const char* name : kTestLanes) named_before.push_back(lanes_named(name).size());
  const u64 g0 = profiler::generation();
  profiler::inject_test_data();
  const u64 g1 = profiler::generation();
  const u32 lanes_once = profiler::lane_count();
  std::vector<size_t> named_once;
  for (const char* name : kTestLanes) named_once.push_back(lanes_named(name).size());
  std::vector<FlatSpan> once = flat_capture();
  profiler::inject_test_data();
  const u64 g2 = profiler::generation();
  std::vector<FlatSpan> twice = flat_capture();
  EXPECT("each injection bumps the generation once", g1 == g0 + 1 && g2 == g1 + 1);
  EXPECT("an injection stops recording and leaves 90 frames, the last current",
         !profiler::is_recording() && profiler::frame_count() == 90 && profiler::current_frame() == 89);
  EXPECT("two injections give the same spans on the same lanes", !once.empty() && same_spans(once, twice));
  bool single = profiler::lane_count() == lanes_once;
  for (size_t i = 0; i < 3; ++i)
    single = single && named_once[i] == std::max<size_t>(named_before[i], 1) && lanes_named(kTestLanes[i]).size() == named_once[i];
  EXPECT("the three test lanes are made once: a missing one by the first injection, none by the second", single);

  // Depth limits, and 1 to 5 siblings under each parent (or at a frame's top).
  u32 deepest_main = 0, deepest_other = 0;
  bool siblings_ok = true, in_frames = true;
  vn::Array<profiler::Lane*> lanes(profiler::alloc());
  profiler::snapshot_lanes(lanes);
  for (u64 l = 0; l < lanes.count; ++l) {
    profiler::Lane* lane = lanes.items[l];
    for (u32 f = 0; f < 90 && f < lane->frames.count; ++f) {
      const profiler::LaneFrame& lf = lane->frames.items[f];
      const profiler::ProfileFrame* frame = profiler::frame_at(f);
      u32 tops = 0;
      for (u32 i = lf.first; i < lf.end; ++i) {
        const profiler::Span* s = profiler::lane_span(lane, i);
        (l == 0 ? deepest_main : deepest_other) = std::max<u32>(l == 0 ? deepest_main : deepest_other, s->depth);
        if (s->start < frame->start || s->end > frame->end + 1e-12 || s->end < s->start) in_frames = false;
        if (s->depth == 0) ++tops;
        u32 kids = profiler::child_count(lane, i, lf.end);
        if (kids > 5) siblings_ok = false;
      }
      if (lf.end > lf.first && (tops < 1 || tops > 5)) siblings_ok = false;
    }
  }
  EXPECT("lane 0 reaches depth 4 at most, the other lanes depth 3", deepest_main == 4 && deepest_other <= 3);
  EXPECT("each level holds 1 to 5 siblings, inside its frame", siblings_ok && in_frames);
  profiler::clear();
}

// A lane of the caller's spans, outside the capture (its storage points at `spans`).
struct FakeLane {
  profiler::Lane* lane;
  explicit FakeLane(std::vector<profiler::Span>& spans) {
    lane = profiler::create_lane(strdup("test fake"), 0);
    lane->chunks[0].store(spans.data());
    lane->span_count.store((u32)spans.size());
  }
  ~FakeLane() {
    lane->chunks[0].store(nullptr);
    profiler::alloc()->deallocate(lane->chunks);
    free(lane->name);
    VN_DELETE(profiler::alloc(), lane);
  }
};

void children_case() {
  if (!profiler::initialized()) profiler::init_capture();
  // A parent 0-10 with children 1-2, 3-5, 6-7 (one grandchild) and one still open from 8.
  std::vector<profiler::Span> spans = {
      {1, 0, 0, 0, 0.0, 10.0}, {1, 1, 0, 0, 1.0, 2.0}, {1, 1, 0, 0, 3.0, 5.0}, {1, 2, 0, 0, 3.5, 4.0},
      {1, 1, 0, 0, 6.0, 7.0},  {1, 1, 0, 0, 8.0, -1.0}, {1, 0, 0, 0, 11.0, 12.0}};
  spans.reserve(profiler::kChunkSpans);
  {
    FakeLane fake(spans);
    profiler::Lane* l = fake.lane;
    EXPECT("direct children only, an open child lasting to its parent's end",
           profiler::children_time(l, 0, 7, 99.0) == 1 + 2 + 1 + 2 && profiler::child_count(l, 0, 7) == 4);
    EXPECT("the range end cuts the walk", profiler::children_time(l, 0, 3, 99.0) == 3 && profiler::child_count(l, 0, 3) == 2);
    EXPECT("a leaf, and an index past the lane, have none",
           profiler::child_count(l, 1, 7) == 0 && profiler::children_time(l, 40, 99, 0) == 0 &&
               profiler::child_count(l, 7, 99) == 0);
    spans[0].end = -1.0;
    EXPECT("an open child of an open parent lasts to the given end", profiler::children_time(l, 0, 99, 12.0) == 1 + 2 + 1 + 4);
  }

  // Recorded on a thread of its own (its lane made before the frame starts): the query's self
  // time is duration minus children time.
  profiler::set_recording(true);
  std::atomic<int> step{0};
  std::thread recorder([&step] {
    profiler::register_thread("test children");
    step = 1;
    vorn::test::wait_until([&] { return step.load() == 2; }, [] { std::this_thread::yield(); });
    profiler::push("test.profiler.parent");
    for (int i = 0; i < 3; ++i) {
      profiler::push("test.profiler.child");
      profiler::pop();
    }
    profiler::pop();
  });
  vorn::test::wait_until([&] { return step.load() == 1; }, [] { std::this_thread::yield(); });
  profiler::frame_begin();
  step = 2;
  recorder.join();
  profiler::frame_end();
  std::vector<profiler::Lane*> mine = lanes_named("test children");
  vn::Array<profiler::QueryRow> rows(profiler::alloc());
  profiler::ProfilerQuery q;
  q.name = "test.profiler.parent";
  q.lane = "test children";
  q.depth = 0;
  u32 found = q.run(rows, nullptr, nullptr);
  profiler::set_recording(false);
  bool agree = false;
  if (mine.size() == 1 && found == 1) {
    profiler::Lane* lane = mine[0];
    const profiler::LaneFrame& lf = lane->frames.items[profiler::frame_count() - 1];
    const profiler::Span* p = profiler::lane_span(lane, lf.first);
    double children = profiler::children_time(lane, lf.first, lf.end, 0.0);
    double sum = 0;
    for (u32 i = 1; i <= 3; ++i) sum += profiler::lane_span(lane, lf.first + i)->end - profiler::lane_span(lane, lf.first + i)->start;
    double self = std::max(0.0, (p->end - p->start - children) * 1000.0);
    agree = profiler::child_count(lane, lf.first, lf.end) == 3 && children == sum &&
            std::fabs(rows.items[0].self - self) < 1e-9;
  }
  EXPECT("a parent's three children: count, time, and the query's self time agree", agree);
  profiler::clear();
}

// Names handed in by callers whose strings go away (a script VM frees its method names with
// it, its collector the names of unloaded code): the capture reads its own copies, and a new
// text at an address seen before is that text, one index per text.
void caller_names_case() {
  vorn::test::LaneWatch watch;
  char* text = (char*)malloc(64);
  std::vector<u32> ids;
  for (const char* t : {"test.profiler.kept.a", "test.profiler.kept.b", "test.profiler.kept.a"}) {
    strcpy(text, t);
    const u32 at = watch.lane->span_count.load();
    profiler::push(text);
    profiler::pop();
    const profiler::Span* span = profiler::lane_span(watch.lane, at);
    ids.push_back(span ? span->name : ~0u);
  }
  memset(text, 'x', 63);
  text[63] = 0;
  const std::vector<std::string> zones = watch.zones("test.profiler.kept.");
  free(text);
  EXPECT("the names read as given after the caller's string changed (" + std::to_string(zones.size()) + " zones)",
         (zones == std::vector<std::string>{"test.profiler.kept.a", "test.profiler.kept.b", "test.profiler.kept.a"}));
  EXPECT("a text given again at the same address keeps its index, another text gets its own",
         ids.size() == 3 && ids[0] == ids[2] && ids[0] != ids[1]);
  profiler::clear();
}

std::atomic<u32> g_restart_tid{0};
void restart_job(u32, u32, u32 thread, void*) {
  if (thread == 0) return;
  profiler::push("test.profiler.restarted");
  profiler::pop();
  g_restart_tid = vorn::thread::id();
}

void task_restart_case() {
  if (!profiler::initialized()) profiler::init_capture();
  const bool was_running = tasks::initialized();
  if (!was_running) tasks::init();
  profiler::init_capture();
  tasks::shutdown();
  tasks::init();
  profiler::set_recording(true);
  g_restart_tid = 0;
  // Workers come up after init returns: jobs go out until one has run on a worker.
  if (tasks::thread_count() > 1)
    vorn::test::wait_until([] { return g_restart_tid != 0; }, [] { tasks::run_wait(restart_job, 64, nullptr); });
  profiler::set_recording(false);
  bool found = false;
  std::string name;
  vn::Array<profiler::Lane*> lanes(profiler::alloc());
  profiler::snapshot_lanes(lanes);
  for (profiler::Lane* lane : lanes) {
    if (lane->thread != g_restart_tid.load() || g_restart_tid.load() == 0) continue;
    name = lane->name;
    for (u32 i = 0; i < lane->span_count.load(); ++i)
      if (strcmp(profiler::name_at(profiler::lane_span(lane, i)->name), "test.profiler.restarted") == 0) found = true;
  }
  if (!was_running) tasks::shutdown();
  if (g_restart_tid == 0) {
    VORN_SKIP("profiler", "workers after a task restart", "no worker thread ran a job after the restart");
    return;
  }
  EXPECT("after a task-system restart a new worker records into its own lane", found && name.rfind("worker ", 0) == 0);
  profiler::clear();
}

// Four threads record while the main thread clears, injects test data, and stops and starts
// the capture (ThreadSanitizer checks the handshakes).
void restart_while_recording_case() {
  if (!profiler::initialized()) profiler::init_capture();
  std::atomic<bool> stop{false};
  std::atomic<u32> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, &rounds, t] {
      std::string name = "test restart " + std::to_string(t);
      while (!stop.load()) {
        profiler::register_thread(name.c_str());
        record_zones(5);
        profiler::push(kZones[0]);
        rounds.fetch_add(1);
        profiler::pop();
      }
    });
  // The threads register while each start runs: the starting thread's lane must still be first.
  bool main_first = true;
  for (int i = 0; i < 20; ++i) {
    profiler::set_recording(true);
    profiler::frame_begin();
    vorn::test::wait_until([&] { return rounds.load() >= (u32)(i + 1) * 8; }, [] { std::this_thread::yield(); });
    profiler::clear();
    profiler::inject_test_data();
    profiler::set_recording(true);
    profiler::shutdown_capture();
    profiler::init_capture();
    profiler::lock_capture();
    const profiler::Lane* first = profiler::lane_at(0);
    main_first = main_first && first && strcmp(first->name, "main") == 0 && first->thread == vorn::thread::id();
    profiler::unlock_capture();
  }
  stop = true;
  for (auto& th : threads) th.join();
  profiler::set_recording(false);
  profiler::clear();
  EXPECT("the capture runs again after the restarts, with its main lane", profiler::initialized() && lanes_named("main").size() == 1);
  EXPECT("after every start lane 0 is the starting thread's main lane", main_first);
}


// The capture's settings as a game sets them, read at the capture's start: the budget it draws
// against, whether it records from the start, and the frame it saves itself at.
void capture_settings_case() {
  if (!settings::initialized()) {
    VORN_SKIP("profiler", "capture settings' special values", "no settings map in this process");
    return;
  }
  vorn::test::TempDir temp;
  if (temp.path.empty()) {
    VORN_SKIP("profiler", "capture settings' special values", "no temporary folder");
    return;
  }
  if (!profiler::initialized()) profiler::init_capture();
  const bool was_paused = profiler::paused();
  constexpr double kUnset = -0.5;  // the row leaves the setting out
  const double now = (double)frame::index();
  struct Row {
    const char* what;
    int from_start;  // -1: unset
    double autosave, budget;
    const char* budget_text;  // a string put in the budget setting, or null
    f32 want_budget;
    bool want_recording, want_saved;
  };
  const Row rows[] = {
      {"all unset", -1, kUnset, kUnset, nullptr, 16.0f, false, false},
      {"recording, autosave unset", 1, kUnset, kUnset, nullptr, 16.0f, true, false},
      {"recording, autosave -1 (off)", 1, -1, kUnset, nullptr, 16.0f, true, false},
      {"recording, autosave -5 (off)", 1, -5, kUnset, nullptr, 16.0f, true, false},
      {"recording, autosave at frame 0", 1, 0, kUnset, nullptr, 16.0f, true, true},
      {"recording, autosave at this frame", 1, now, kUnset, nullptr, 16.0f, true, true},
      {"recording, autosave far ahead", 1, now + 100000, kUnset, nullptr, 16.0f, true, false},
      {"not recording, autosave at frame 0", 0, 0, kUnset, nullptr, 16.0f, false, false},
      {"budget 0", -1, kUnset, 0, nullptr, 16.0f, false, false},
      {"budget -3", -1, kUnset, -3, nullptr, 16.0f, false, false},
      {"budget 1", -1, kUnset, 1, nullptr, 1.0f, false, false},
      {"budget 40", -1, kUnset, 40, nullptr, 40.0f, false, false},
      {"budget 2.5 (whole milliseconds)", -1, kUnset, 2.5, nullptr, 2.0f, false, false},
      {"a budget that is not a number", -1, kUnset, kUnset, "abc", 16.0f, false, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string dump = temp.at("dump" + std::to_string(n++) + ".vnprof");
    settings::set_string(profiler::kDumpNameSetting, dump.c_str(), dump.size(), false);
    if (row.from_start >= 0) settings::set_bool(profiler::kCaptureFromStartSetting, row.from_start == 1, false);
    if (row.autosave != kUnset) settings::set_number(profiler::kAutoSaveFrameSetting, row.autosave, false);
    if (row.budget != kUnset) settings::set_number(profiler::kBudgetSetting, row.budget, false);
    if (row.budget_text) settings::set_string(profiler::kBudgetSetting, row.budget_text, strlen(row.budget_text), false);
    profiler::shutdown_capture();
    profiler::init_capture();
    const f32 budget = profiler::budget_ms();
    const bool recording = !profiler::paused();
    for (int f = 0; f < 2; ++f) {
      profiler::frame_begin();
      profiler::push(kZones[0]);
      profiler::pop();
      profiler::frame_end();
    }
    const bool saved = io::exists(dump.c_str());
    EXPECT((std::string("the budget drawn against, ") + row.what).c_str(), budget == row.want_budget);
    EXPECT((std::string("recording from the start, ") + row.what).c_str(), recording == row.want_recording);
    EXPECT((std::string("the capture saves itself, ") + row.what).c_str(), saved == row.want_saved);
    for (ID32 key : {profiler::kDumpNameSetting, profiler::kCaptureFromStartSetting, profiler::kAutoSaveFrameSetting,
                     profiler::kBudgetSetting})
      settings::remove(key);
  }
  profiler::shutdown_capture();
  profiler::init_capture();
  profiler::set_paused(was_paused);
}

void register_profiler_tests() {
  vorn::test::register_test("profiler", "dumps", dump_case);
  vorn::test::register_test("profiler", "depth", depth_case);
  vorn::test::register_test("profiler", "load while recording", concurrent_load_case);
  vorn::test::register_test("profiler", "slabs", slabs_case);
  vorn::test::register_test("profiler", "test data", test_data_case);
  vorn::test::register_test("profiler", "children", children_case);
  vorn::test::register_test("profiler", "names from callers' strings", caller_names_case);
  vorn::test::register_test("profiler", "workers after a task restart", task_restart_case);
  vorn::test::register_test("profiler", "restart while recording", restart_while_recording_case);
  vorn::test::register_test("profiler", "capture settings' special values", capture_settings_case);
}
VORN_TEST_REGISTRAR(register_profiler_tests);

}  // namespace

}}  // namespace VORN_UNIT
