#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/script/vorn.script.gc.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/vorn.runtime.ticks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/wire/vorn.wire.h"
#include "core/runtime/lib/wren/wren_test_files.h"
#include "core/runtime/test/vorn.test.h"
#include "core/runtime/test/vorn.test.support.h"

extern "C" {
#include "core/runtime/lib/wren/wren_gc.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("script.gc");

namespace {

using namespace vorn::script;


const char* kPinCompiled =
    "class PinCompiled {\n"
    "  construct new(a, b) { _v = \"%(a) %(b)\" }\n"
    "  value { _v }\n"
    "  static make(a, b) { PinCompiled.new(a, b).value }\n"
    "  static pin_compiled_name(a) { a }\n"
    "}\n";

const char* kBackgroundFree =
    "var kept = []\n"
    "for(i in 0...20000) {\n"
    "  var dropped = [\"free %(i)\", {i: i}]\n"
    "  if(i % 1000 == 0) kept.add(dropped)\n"
    "}\n";

const char* kBlockPool =
    "import \"vorn: blocks\" for Block\n"
    "var a = Block.instance_of(\"vorn: blocks/vis_query.block\")\n"
    "var b = Block.instance(a.block_self, a.block_instance)\n"
    "var Same = Object.same(a, b)\n"
    "var other = Block.instance_of(\"vorn: blocks/vis_query.block\")\n"
    "var Different = !Object.same(a, other)\n";

i64 total_objects() {
  i64 counts[32];
  gc::count_objects(counts, 32);
  i64 total = 0;
  for (int k = 0; k < gc::kind_count(); k++) total += counts[k];
  return total;
}

const gc::Cycle* newest() {
  u64 n = gc::cycles_written();
  return n ? gc::cycle_at(n - 1) : nullptr;
}

bool slot_text_is(WrenVM* vm, int slot, const char* expected) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING && strcmp(wrenGetSlotString(vm, slot), expected) == 0;
}

// Calls script code of the core module (List.join, pinned with the rest of the core
// module) and answers whether it yields "runs <suffix>".
bool runs_call(WrenVM* vm, const char* suffix) {
  std::string expected = std::string("runs ") + suffix;
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotString(vm, 2, "runs");
  wrenInsertInList(vm, 0, -1, 2);
  wrenSetSlotString(vm, 2, suffix);
  wrenInsertInList(vm, 0, -1, 2);
  wrenSetSlotString(vm, 1, " ");
  WrenHandle* call = wrenMakeCallHandle(vm, "join(_)");
  bool same = wrenCall(vm, call) == WREN_RESULT_SUCCESS && slot_text_is(vm, 0, expected.c_str());
  wrenReleaseHandle(vm, call);
  return same;
}

// Between mark and sweep: a new list of 64 strings, kept by a handle.
void between_hook(void* user) {
  WrenVM* vm = vorn::script::vm();
  wrenEnsureSlots(vm, 2);
  wrenSetSlotNewList(vm, 0);
  for (int i = 0; i < 64; i++) {
    wrenSetSlotString(vm, 1, "allocated between mark and sweep");
    wrenInsertInList(vm, 0, -1, 1);
  }
  *static_cast<WrenHandle**>(user) = wrenGetSlotHandle(vm, 0);
}

bool compiled_call(WrenVM* vm, WrenHandle* call, const char* a, const char* b, const char* expected) {
  wrenEnsureSlots(vm, b ? 3 : 2);
  wrenGetVariable(vm, "vorn: gc.tests.pin_compiled", "PinCompiled", 0);
  wrenSetSlotString(vm, 1, a);
  if (b) wrenSetSlotString(vm, 2, b);
  return wrenCall(vm, call) == WREN_RESULT_SUCCESS && slot_text_is(vm, 0, expected);
}

void gc_case() {
  namespace gc = vorn::script::gc;
  WrenVM* vm = vorn::script::vm();
  if (!vm) {
    VORN_SKIP("script.gc", "full collect records a cycle", "no script VM");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();

  // Phase 0: a cycle under way (an allocation starts one; only frame ticks advance it) is
  // finished by either collection, which then runs a cycle of its own.
  using Collect = bool (*)();
  const Collect collects[] = {[] { return gc::collect_sliced(); }, [] { return gc::collect_full() >= 0.0; }};
  for (Collect collect : collects) {
    gc::collect_start();
    bool under_way = gc::state() != gc::kIdle;
    u64 begun = gc::cycle_count();
    bool ran = collect();
    EXPECT("a collection finishes the cycle under way, then runs its own",
           under_way && ran && gc::state() == gc::kIdle && gc::cycle_count() == begun + 1);
  }

  // Phase 1: tracking and the full collection. A watch of an earlier suite (a panel drawn in
  // the last two frames) lapses after three frames with none.
  for (int i = 0; i < 3 && gc::tracking(); ++i) vorn::runtime::frame_counters_begin();
  EXPECT("nothing is tracked until something watches", !gc::tracking());
  // A watch holds for its own frame and the two after it, from any frame.
  for (int i = 0; i < 3; ++i) vorn::runtime::frame_counters_begin();
  gc::watch();
  struct Lapse {
    int after;
    bool tracked;
  };
  const Lapse lapses[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
  int frames_on = 0;
  for (const Lapse& l : lapses) {
    for (; frames_on < l.after; ++frames_on) vorn::runtime::frame_counters_begin();
    EXPECT((std::string("a watch ") + std::to_string(l.after) + " frames old " + (l.tracked ? "tracks" : "has lapsed"))
               .c_str(),
           gc::tracking() == l.tracked);
  }
  u64 unwatched = gc::cycles_written();
  gc::collect_full();
  EXPECT("an unwatched full collect records no cycle", gc::cycles_written() == unwatched);
  gc::watch();
  EXPECT("watching turns tracking on", gc::tracking());
  u64 before = gc::cycles_written();
  double took = gc::collect_full();
  EXPECT("full collect runs when idle", took >= 0.0);
  EXPECT("full collect records a cycle", gc::cycles_written() == before + 1);
  const gc::Cycle* cycle = newest();
  EXPECT("the recorded cycle is full", cycle && cycle->full);
  EXPECT("the recorded cycle has its live size and next threshold",
         cycle && cycle->bytes_live > 0 && cycle->next_gc >= cycle->bytes_live);
  EXPECT("the recorded cycle has its duration", cycle && cycle->duration >= 0.0 && cycle->duration == cycle->mark);

  // Phase 2: counting and the rings.
  i64 counts[32];
  gc::count_objects(counts, 32);
  i64 total = 0;
  for (int k = 0; k < gc::kind_count(); k++) total += counts[k];
  EXPECT("counting finds objects in the heap", total > 0 && counts[(int32_t)0] > 0);
  EXPECT("a frame outside the ring reads null", gc::frame_at(gc::frames_written()) == nullptr);
  i64 saved_cap = gc::free_max_frames();
  gc::set_free_max_frames(0);
  EXPECT("the free frames cap stays at least one", gc::free_max_frames() == 1);
  gc::set_free_max_frames(saved_cap);

  // Phase 3: heap captures.
  {
    gc::HeapCapture capture;
    bool ok = gc::capture_heap(&capture, false);
    EXPECT("a heap capture runs when idle", ok && capture.valid && capture.objects > 0);
    i64 kinds = 0;
    for (int k = 0; k < gc::kKindCount; k++) kinds += capture.kinds[k].count;
    EXPECT("the capture kinds add up to its objects", kinds == capture.objects);
    i64 retained = 0;
    bool has_variable = false;
    for (const gc::HeapRoot& r : capture.roots) {
      retained += r.objects;
      if (r.root_kind == 0) has_variable = true;
    }
    EXPECT("every object is under one root or none", retained + capture.unretained_objects == capture.objects);
    EXPECT("the capture finds module variable roots", has_variable);
    EXPECT("the capture keeps the biggest objects in order",
           capture.biggest.size() < 2 || capture.biggest[0].bytes >= capture.biggest[1].bytes);
    bool sorted = true;
    for (size_t i = 1; i < capture.biggest.size(); i++) sorted = sorted && capture.biggest[i - 1].bytes >= capture.biggest[i].bytes;
    EXPECT("the biggest list is ordered throughout", sorted && capture.biggest.size() <= 100);
    gc::HeapCapture again;
    gc::capture_heap(&again, false);
    EXPECT("capturing leaves no object marked",
           again.objects == capture.objects && again.unretained_objects == capture.unretained_objects);
    spdlog::info("vorn / script / gc / heap capture {} objects in {:.1f} ms\n", capture.objects, capture.took * 1000.0);
    gc::HeapCapture collected;
    gc::capture_heap(&collected, true);
    EXPECT("collecting first counts what it collected", collected.collect_took > 0.0 && collected.collected_objects >= 0);
    EXPECT("the capture counts class method table slots",
           collected.method_slots >= collected.method_slots_used && collected.method_slots_used > 0);
    EXPECT("the class closure lists hold method closures",
           collected.method_closures > 0 && collected.method_closures <= collected.method_slots_used);
    spdlog::info("vorn / script / gc / method table slots {} used {} closures {}\n", collected.method_slots,
                 collected.method_slots_used, collected.method_closures);

    // Garbage made with collection off: a capture that collects first leaves it out and
    // counts it; its times lie inside the call.
    const bool collecting = vm->config.gcEnabled != 0;
    wrenSetCollectionEnabled(vm, false);
    const bool garbage = wrenInterpret(vm, "vorn: gc.tests.capture_garbage", "for (i in 0...300) [i, \"c%(i)\"]\n") ==
                         WREN_RESULT_SUCCESS;
    wrenSetCollectionEnabled(vm, collecting);
    const i64 listed = total_objects();
    gc::HeapCapture swept;
    const double called = vorn::runtime::now();
    const bool captured = gc::capture_heap(&swept, true);
    const double returned = vorn::runtime::now();
    EXPECT("a capture collecting first leaves the garbage out and counts it",
           garbage && captured && swept.collected_objects >= 600 && swept.objects == listed - swept.collected_objects);
    EXPECT("a capture's time and moment lie inside the call",
           swept.took >= 0.0 && swept.took <= returned - called && swept.captured_at >= called &&
               swept.captured_at <= returned && swept.collect_took <= returned - called);

    // A list held only by a native handle, or only by a slot of the running fiber, is counted
    // with its strings under that root.
    auto under = [](const gc::HeapCapture& c, i32 kind, const char* name) {
      i64 n = 0;
      for (const gc::HeapRoot& r : c.roots)
        if (r.root_kind == kind && r.name == name) n += r.objects;
      return n;
    };
    struct Holder {
      const char* what;
      bool handle;
      i32 kind;
      const char* name;
    };
    const Holder holders[] = {{"a list held by a native handle is its root, with each of its strings", true, 2, "list"},
                              {"a list in a slot of the running fiber is its root, with each of its strings", false, 3,
                               "running"}};
    for (const Holder& h : holders) {
      wrenEnsureSlots(vm, 2);
      wrenSetSlotNull(vm, 0);
      wrenSetSlotNull(vm, 1);
      gc::HeapCapture unheld;
      gc::capture_heap(&unheld, false);
      wrenSetCollectionEnabled(vm, false);
      wrenSetSlotNewList(vm, 0);
      for (int i = 0; i < 50; i++) {
        const std::string text = std::string(h.name) + " holds " + std::to_string(i);
        wrenSetSlotString(vm, 1, text.c_str());
        wrenInsertInList(vm, 0, -1, 1);
      }
      wrenSetSlotNull(vm, 1);
      WrenHandle* holder = h.handle ? wrenGetSlotHandle(vm, 0) : nullptr;
      if (h.handle) wrenSetSlotNull(vm, 0);
      wrenSetCollectionEnabled(vm, collecting);
      gc::HeapCapture held;
      gc::capture_heap(&held, false);
      EXPECT(h.what, held.valid && unheld.valid && under(held, h.kind, h.name) - under(unheld, h.kind, h.name) == 51);
      if (holder) wrenReleaseHandle(vm, holder);
      wrenSetSlotNull(vm, 0);
    }
  }

  // Phase 4: pinning.
  bool saved_pin = gc::pin();
  gc::set_pin(true);
  gc::collect_full();
  total = total_objects();
  EXPECT("a full collect leaves nothing pinned", gc::pinned_objects() == 0);
  EXPECT("pinning runs when idle", gc::sync_pins());
  i64 pinned = gc::pinned_objects();
  EXPECT("pinning pins loaded code", pinned > 0 && gc::pinned_bytes() > 0);
  i64 total_pinned = total_objects();
  EXPECT("pinning keeps every object counted", total_pinned == total);
  gc::sync_pins();
  EXPECT("pinning again pins nothing new", gc::pinned_objects() == pinned);
  EXPECT("a sliced cycle runs with code pinned", gc::collect_sliced());
  WrenHandle* made = nullptr;
  gc::collect_sliced_with(between_hook, &made);
  gc::collect_sliced();
  bool kept = false;
  if (made) {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, made);
    if (wrenGetSlotType(vm, 0) == WREN_TYPE_LIST && wrenGetListCount(vm, 0) == 64) {
      wrenGetListElement(vm, 0, 63, 1);
      kept = slot_text_is(vm, 1, "allocated between mark and sweep");
    }
    wrenReleaseHandle(vm, made);
  }
  EXPECT("objects made between mark and sweep survive the sweep", kept);
  EXPECT("a sliced cycle keeps the pinned code", gc::pinned_objects() == pinned);
  EXPECT("the live size counts the pinned code", gc::bytes_allocated() >= gc::pinned_bytes());
  EXPECT("pinned code still runs after a sliced cycle", runs_call(vm, "after pinning"));

  // Phase 5: code compiled while pinned.
  WrenInterpretResult compiled = wrenInterpret(vm, "vorn: gc.tests.pin_compiled", kPinCompiled);
  EXPECT("code compiled at runtime loads", compiled == WREN_RESULT_SUCCESS);
  i64 before_pin = gc::pinned_objects();
  gc::collect_sliced();
  EXPECT("code compiled at runtime is pinned by the next cycle", gc::pinned_objects() > before_pin);
  gc::collect_sliced();
  gc::collect_sliced();
  bool same = false;
  if (compiled == WREN_RESULT_SUCCESS) {
    WrenHandle* make = wrenMakeCallHandle(vm, "make(_,_)");
    same = compiled_call(vm, make, "pinned", "class", "pinned class");
    wrenReleaseHandle(vm, make);
  }
  EXPECT("a class compiled at runtime still constructs after pinned cycles", same);
  same = false;
  if (compiled == WREN_RESULT_SUCCESS) {
    WrenHandle* named = wrenMakeCallHandle(vm, "pin_compiled_name(_)");
    gc::collect_sliced();
    gc::collect_sliced();
    same = compiled_call(vm, named, "named", nullptr, "named");
    wrenReleaseHandle(vm, named);
  }
  EXPECT("a method name added at runtime still dispatches after pinned cycles", same);
  i64 total_after = total_objects();
  {
    gc::HeapCapture capture;
    gc::capture_heap(&capture, false);
    EXPECT("a capture unpins and sees the whole heap", gc::pinned_objects() == 0 && capture.objects == total_after);
  }

  // Phase 6: parallel mark, over a heap with data to blacken.
  WrenInterpretResult live = wrenInterpret(vm, "vorn: gc.tests.live",
                                           "var Live = []\n"
                                           "for (i in 0...3000) Live.add([i, \"s%(i)\", {i: [i]}])\n");
  EXPECT("the live data for the mark loads", live == WREN_RESULT_SUCCESS);
  bool saved_parallel = gc::parallel_mark();
  gc::watch();
  gc::set_parallel_mark(false);
  gc::collect_sliced();
  gc::collect_sliced();
  const gc::Cycle* serial = newest();
  u64 serial_live = serial ? serial->live_objects : (u64)-1;
  u64 serial_bytes = serial ? serial->bytes_live : 0;
  double serial_mark = serial ? serial->mark : 0.0;
  gc::watch();
  gc::set_parallel_mark(true);
  gc::collect_sliced();
  const gc::Cycle* threaded = newest();
  int threaded_workers = gc::mark_workers_used();
  EXPECT("the parallel mark ran on workers", threaded_workers > 0);
  EXPECT("the parallel mark keeps the same objects as the serial mark", threaded && threaded->live_objects == serial_live);
  EXPECT("the parallel mark counts the same live bytes as the serial mark",
         threaded && threaded->bytes_live == serial_bytes);
  // One worker only: the mark still completes with the same result.
  int saved_workers = gc::mark_workers();
  gc::set_mark_workers(1);
  gc::watch();
  gc::collect_sliced();
  const gc::Cycle* single = newest();
  EXPECT("a one-worker parallel mark completes alike",
         gc::mark_workers_used() == 1 && single && single->live_objects == serial_live && single->bytes_live == serial_bytes);
  spdlog::info("vorn / script / gc / mark serial {:.2f} ms, parallel {:.2f} ms on {} workers, {} live\n",
               serial_mark * 1000.0, threaded ? threaded->mark * 1000.0 : 0.0, threaded_workers, serial_live);
  EXPECT("code still runs after a parallel mark", runs_call(vm, "after a parallel mark"));
  gc::set_mark_workers(saved_workers);
  gc::set_parallel_mark(saved_parallel);

  // Phase 7: pinning off.
  gc::watch();
  gc::collect_sliced();
  gc::collect_sliced();
  const gc::Cycle* with_pins = newest();
  double pinned_mark = with_pins ? with_pins->mark : 0.0, pinned_sweep = with_pins ? with_pins->sweep : 0.0;
  gc::set_pin(false);
  gc::sync_pins();
  EXPECT("turning pinning off unpins", gc::pinned_objects() == 0);
  gc::watch();
  gc::collect_sliced();
  const gc::Cycle* without = newest();
  spdlog::info(
      "vorn / script / gc / sliced cycle mark {:.2f} ms sweep {:.2f} ms with {} pinned, mark {:.2f} ms sweep {:.2f} ms "
      "without\n",
      pinned_mark * 1000.0, pinned_sweep * 1000.0, pinned, without ? without->mark * 1000.0 : 0.0,
      without ? without->sweep * 1000.0 : 0.0);
  gc::set_pin(saved_pin);

  // Phase 8: background sweep.
  bool saved_background = gc::background_sweep();
  gc::set_background_sweep(true);
  // Collection is off while the garbage is made, so that one cycle finds all of it.
  bool collecting = vm->config.gcEnabled != 0;
  wrenSetCollectionEnabled(vm, false);
  WrenInterpretResult made_garbage = wrenInterpret(vm, "vorn: gc.tests.background_free", kBackgroundFree);
  wrenSetCollectionEnabled(vm, collecting);
  gc::watch();
  gc::collect_sliced();
  cycle = newest();
  EXPECT("the background sweep runs on a worker", made_garbage == WREN_RESULT_SUCCESS && cycle && cycle->background > 0.0);
  EXPECT("the background sweep frees the garbage itself",
         cycle && cycle->freed > 60000 && cycle->freed == cycle->unreached && gc::to_free() == 0);
  spdlog::info(
      "vorn / script / gc / background sweep {} swept, {} freed, {:.2f} ms on the worker, {:.2f} ms main thread over {} "
      "calls\n",
      cycle ? cycle->swept : 0, cycle ? cycle->freed : 0, cycle ? cycle->background * 1000.0 : 0.0,
      cycle ? cycle->sweep * 1000.0 : 0.0, cycle ? cycle->sweep_frames : 0);
  kept = false;
  if (made_garbage == WREN_RESULT_SUCCESS) {
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "vorn: gc.tests.background_free", "kept", 0);
    if (wrenGetSlotType(vm, 0) == WREN_TYPE_LIST && wrenGetListCount(vm, 0) == 20) {
      wrenGetListElement(vm, 0, 19, 0);
      if (wrenGetSlotType(vm, 0) == WREN_TYPE_LIST) {
        wrenGetListElement(vm, 0, 0, 1);
        kept = slot_text_is(vm, 1, "free 19000");
      }
    }
  }
  EXPECT("objects still reachable survive the background sweep", kept);
  total = total_objects();
  gc::watch();
  gc::collect_sliced();
  const gc::Cycle* again = newest();
  EXPECT("a background sweep accounts for every object",
         again && (i64)(again->live_objects + again->unreached) + gc::pinned_objects() == total);
  gc::set_background_sweep(saved_background);

  // Phase 9: block wrappers.
  if (wrenHasModule(vm, "vorn: blocks") || wrenHasModuleAvailable(vm, "vorn: blocks")) {
    WrenInterpretResult pool = wrenInterpret(vm, "vorn: gc.tests.block_pool", kBlockPool);
    bool same_wrapper = false, different = false;
    wrenEnsureSlots(vm, 1);
    if (pool == WREN_RESULT_SUCCESS) {
      wrenGetVariable(vm, "vorn: gc.tests.block_pool", "Same", 0);
      same_wrapper = wrenGetSlotType(vm, 0) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 0);
      wrenGetVariable(vm, "vorn: gc.tests.block_pool", "Different", 0);
      different = wrenGetSlotType(vm, 0) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 0);
    }
    EXPECT("Block.instance returns the same wrapper for the same block and instance", same_wrapper);
    EXPECT("Block.instance returns a different wrapper for a different block", different);
  } else {
    VORN_SKIP("script.gc", "Block.instance returns the same wrapper for the same block and instance",
              "the script module vorn: blocks is not built yet");
  }

  // Phase 10: the clock interval.
  EXPECT("the clock is checked every 512 objects by default", gc::clock_every() == 512);
  int saved_every = gc::clock_every();
  gc::set_clock_every(0);
  EXPECT("the clock check stays at least one object", gc::clock_every() == 1);
  gc::set_clock_every(saved_every);
}

// Saves what the frame step changes in the VM and restores it.
struct HookScope {
  WrenVM* vm;
  WrenCollectFn collect;
  i32 growth;
  u64 min_heap;
  u64 initial_heap;
  bool ready;
  explicit HookScope(WrenVM* v)
      : vm(v),
        collect(v->config.collectFn),
        growth(v->config.heapGrowthPercent),
        min_heap(v->config.minHeapSize),
        initial_heap(v->config.initialHeapSize),
        ready(vorn::script::gc::frame_gc_ready()) {}
  ~HookScope() {
    // While code is pinned the VM's own collection cannot be used: collect whole through the collector.
    vm->config.collectFn =
        collect ? collect : (vorn::script::gc::pinned_objects() > 0 ? vorn::script::gc::collect_whole : nullptr);
    vm->config.heapGrowthPercent = growth;
    vm->config.minHeapSize = min_heap;
    vm->config.initialHeapSize = initial_heap;
    vorn::script::gc::set_ready_flag(ready);
  }
};

// One allocation that crosses the threshold.
void cross_threshold(WrenVM* vm) {
  vm->nextGC = vm->bytesAllocated;
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, "crosses the threshold");
}

void frames_case() {
  namespace gc = vorn::script::gc;
  WrenVM* vm = vorn::script::vm();
  if (!vm || gc::state() != gc::kIdle) {
    VORN_SKIP("script.gc", "frame-driven cycles", "no script VM or a cycle is running");
    return;
  }
  HookScope scope(vm);
  gc::tick(vm);
  EXPECT("the frame step installs the sliced collect hook", vm->config.collectFn == gc::start_cycle);

  gc::set_ready_flag(false);
  gc::watch();
  u64 before = gc::cycles_written();
  cross_threshold(vm);
  const gc::Cycle* whole = newest();
  EXPECT("before ready an allocation past the threshold collects whole at once",
         gc::state() == gc::kIdle && gc::cycles_written() == before + 1 && whole && whole->full);

  gc::set_ready_flag(true);
  gc::watch();
  u64 frames_before = gc::frames_written();
  cross_threshold(vm);
  EXPECT("after ready the allocation only starts a cycle", gc::state() == gc::kMarking);
  gc::tick(vm);
  EXPECT("the next frame step marks and does nothing else",
         gc::state() == gc::kSweeping && gc::current_cycle()->sweep_frames == 0 && gc::current_cycle()->mark > 0.0);
  const gc::FrameSample* first = gc::frame_at(frames_before);
  EXPECT("the marking frame's sample shows the cycle begun", first && first->cycle_begun && first->state == gc::kSweeping);
  gc::tick(vm);
  EXPECT("sweeping starts one frame step later", gc::current_cycle()->sweep_frames >= 1);
  int steps = 2;
  vorn::test::wait_until([] { return gc::state() == gc::kIdle; }, [&] {
    // Frames apart, as the worker would see them.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    gc::tick(vm);
    steps++;
  });
  EXPECT("the cycle ends after finitely many frame steps", gc::state() == gc::kIdle);
  const gc::FrameSample* sample = gc::frame_at(gc::frames_written() - 1);
  EXPECT("every tracked frame step writes a sample",
         gc::frames_written() == frames_before + (u64)steps && sample && sample->state == gc::kIdle);

  // Back-pressure: a cycle left unattended while the heap passes twice its threshold is
  // finished inside the allocation.
  cross_threshold(vm);
  EXPECT("a lagging cycle waits for the frame", gc::state() == gc::kMarking);
  vm->nextGC = vm->bytesAllocated / 4;
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, "far past the threshold");
  EXPECT("a heap past twice its threshold finishes the cycle at once", gc::state() == gc::kIdle);
  // Both sides of twice the threshold, by one string of a size measured first.
  cross_threshold(vm);
  wrenEnsureSlots(vm, 1);
  vm->nextGC = ~(u64)0;
  u64 at = vm->bytesAllocated;
  wrenSetSlotString(vm, 0, "one more string");
  const u64 size = vm->bytesAllocated - at;
  struct Side {
    const char* what;
    u64 below;  // the threshold this far below half the heap after the string
    bool finished;
  };
  const Side sides[] = {{"a heap at exactly twice its threshold still waits for the frame", 0, false},
                        {"a heap one step past twice its threshold finishes the cycle", 1, true}};
  for (const Side& side : sides) {
    if (gc::state() == gc::kIdle) cross_threshold(vm);
    bool marking = gc::state() == gc::kMarking;
    vm->nextGC = (vm->bytesAllocated + size) / 2 - side.below;
    wrenSetSlotString(vm, 0, "one more string");
    EXPECT(side.what, size > 0 && marking && (gc::state() == gc::kIdle) == side.finished);
  }

  // Asking for a cycle while one runs leaves that one to the frame, even far past the threshold.
  if (gc::state() == gc::kIdle) cross_threshold(vm);
  const bool running = gc::state() == gc::kMarking;
  const u64 threshold = vm->nextGC;
  vm->nextGC = vm->bytesAllocated / 4;
  gc::collect_start();
  EXPECT("a start asked for during a cycle changes nothing", running && gc::state() == gc::kMarking);
  vm->nextGC = threshold;

  // Frame gc off: the hook collects whole, finishing a running cycle first.
  cross_threshold(vm);
  EXPECT("a cycle runs before frame gc is turned off", gc::state() == gc::kMarking);
  gc::watch();
  before = gc::cycles_written();
  gc::collect_whole(vm);
  const gc::Cycle* finished = gc::cycle_at(before);
  whole = newest();
  EXPECT("a whole collection finishes the running cycle first",
         gc::state() == gc::kIdle && gc::cycles_written() == before + 2 && finished && !finished->full && whole &&
             whole->full);
}

void tunables_case() {
  namespace gc = vorn::script::gc;
  struct Row {
    const char* what;
    bool ok;
  };
  double saved_ms = gc::background_ms();
  int saved_workers = gc::mark_workers();
  int saved_every = gc::clock_every();
  i64 saved_cap = gc::free_max_frames();
  Row rows[] = {
      {"set_background_ms with 0.01 stores 0.1", gc::set_background_ms(0.01) == 0.1 && gc::background_ms() == 0.1},
      {"set_background_ms keeps a value in range", gc::set_background_ms(3.5) == 3.5},
      {"set_mark_workers with -3 stores 0", (gc::set_mark_workers(-3), gc::mark_workers() == 0)},
      {"set_clock_every with 1 stores 1", gc::set_clock_every(1) == 1},
      {"set_clock_every with 64 stores 64", gc::set_clock_every(64) == 64},
      {"set_free_max_frames with -5 stores 1", (gc::set_free_max_frames(-5), gc::free_max_frames() == 1)},
      {"the free frames cap defaults to 2000", saved_cap == 2000},
      {"state names", strcmp(gc::state_name(gc::kIdle), "idle") == 0 &&
                          strcmp(gc::state_name(gc::kFreeing), "freeing") == 0},
      {"kind names", gc::kind_count() == 14 && strcmp(gc::kind_name(0), "class") == 0 &&
                         strcmp(gc::kind_name(13), "upvalue") == 0 && strcmp(gc::kind_name(14), "?") == 0},
      {"the rings", gc::cycle_capacity() == 512 && gc::frame_capacity() == 1200 &&
                        gc::cycle_at(gc::cycles_written()) == nullptr},
  };
  for (const Row& row : rows) EXPECT(row.what, row.ok);
  gc::set_background_ms(saved_ms);
  gc::set_mark_workers(saved_workers);
  gc::set_clock_every(saved_every);
  gc::set_free_max_frames(saved_cap);
}

void describe_case() {
  WrenVM* vm = vorn::script::vm();
  if (!vm) return;
  std::string hundred(100, 'x');
  hundred[3] = '\t';
  wrenEnsureSlots(vm, 1);
  wrenSetSlotString(vm, 0, hundred.c_str());
  std::string text = vorn::script::gc::describe_object(AS_OBJ(wrenGetSlotValue(vm, 0)));
  std::string expected = "\"xxx " + std::string(76, 'x') + "...\" (100 chars)";
  EXPECT("a long string is described by its first 80 characters", text == expected);
  wrenSetSlotNewList(vm, 0);
  text = vorn::script::gc::describe_object(AS_OBJ(wrenGetSlotValue(vm, 0)));
  EXPECT("a list is described by count and capacity", text == "list of 0 (capacity 0)");
}

void unload_case() {
  namespace gc = vorn::script::gc;
  WrenVM* vm = vorn::script::vm();
  if (!vm || gc::state() != gc::kIdle || !gc::pin()) {
    VORN_SKIP("script.gc", "unloaded modules", "no script VM, a cycle runs, or pinning is off");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  WrenInterpretResult loaded =
      wrenInterpret(vm, "vorn: gc.tests.unload", "class Gone {\n  static hi { \"hi\" }\n}\nvar Held = [1, 2, 3]\n");
  EXPECT("the module to unload loads", loaded == WREN_RESULT_SUCCESS);
  gc::sync_pins();
  Value name = wrenNewString(vm, "vorn: gc.tests.unload");
  ObjModule* module = wrenGetModule(vm, name);
  i64 pinned = gc::pinned_objects();
  EXPECT("a loaded module is pinned", module && wrenGcIsMarked(&module->obj));
  wrenUnloadModule(vm, "vorn: gc.tests.unload");
  i64 total = total_objects();
  gc::sync_pins();
  bool listed = false;
  for (Obj* obj = vm->first; obj; obj = obj->next) listed = listed || obj == &module->obj;
  EXPECT("an unloaded module loses its pins and returns to the object list unmarked",
         module && gc::pinned_objects() < pinned && !wrenGcIsMarked(&module->obj) && listed);
  EXPECT("unpinning a module keeps every object counted", total_objects() == total);
  EXPECT("a sliced cycle after the unload runs", gc::collect_sliced());
  listed = false;
  for (Obj* obj = vm->first; obj; obj = obj->next) listed = listed || obj == &module->obj;
  EXPECT("the unloaded module is still held by the unloaded-module map", listed);
}

std::thread::id g_main_thread;
int g_finalized = 0;
int g_finalized_off_main = 0;

void foreign_allocate(WrenVM* vm) { wrenSetSlotNewForeign(vm, 0, 0, sizeof(int)); }
void foreign_finalize(void*) {
  g_finalized++;
  if (std::this_thread::get_id() != g_main_thread) g_finalized_off_main++;
}
WrenForeignClassMethods bind_res(WrenVM*, const char*, const char*) {
  WrenForeignClassMethods methods = {foreign_allocate, foreign_finalize};
  return methods;
}

// Runs one sliced cycle of a VM by its steps.
void drive_cycle(WrenVM* vm) {
  namespace gc = vorn::script::gc;
  gc::start_cycle(vm);
  gc::mark_step(vm);
  vorn::test::wait_until([] { return gc::state() == gc::kIdle; }, [vm] {
    gc::sweep_step(vm);
    gc::free_step(vm);
    if (gc::state() == gc::kSweeping) std::this_thread::yield();
  });
}

bool tail_is_last(WrenVM* vm) {
  Obj* last = nullptr;
  for (Obj* obj = vm->first; obj; obj = obj->next) last = obj;
  return last == vm->last;
}

void sweep_paths_case() {
  namespace gc = vorn::script::gc;
  WrenVM* host = vorn::script::vm();
  if (!host || gc::state() != gc::kIdle) {
    VORN_SKIP("script.gc", "sweep paths", "no script VM or a cycle is running");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  bool saved_pin = gc::pin(), saved_background = gc::background_sweep();
  int saved_every = gc::clock_every();
  i64 saved_cap = gc::free_max_frames();

  // A VM of its own with a foreign class; pins stay off so that no record mixes the VMs.
  gc::set_pin(false);
  gc::sync_pins();
  gc::set_background_sweep(true);
  g_main_thread = std::this_thread::get_id();
  g_finalized = g_finalized_off_main = 0;
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.bindForeignClassFn = bind_res;
  WrenVM* vm = wrenNewVM(&config);
  WrenInterpretResult made = wrenInterpret(vm, "res", "foreign class Res {\n  construct new() {}\n}\n"
                                                    "var Kept = Res.new()\n"
                                                    "for (i in 0...10) Res.new()\n"
                                                    "var last = [Res.new()]\nlast = null\n");
  EXPECT("the foreign fixture runs", made == WREN_RESULT_SUCCESS);
  gc::watch();
  drive_cycle(vm);
  const gc::Cycle* cycle = newest();
  EXPECT("unreached foreign objects are finalized, all on the main thread",
         g_finalized == 11 && g_finalized_off_main == 0 && cycle && cycle->background > 0.0);
  EXPECT("the list tail is right after a background sweep", tail_is_last(vm));
  // The stop object itself unreached: the newest object is garbage at mark end.
  wrenEnsureSlots(vm, 1);
  wrenSetSlotNewList(vm, 0);
  wrenSetSlotNull(vm, 0);
  Obj* stop = vm->last;
  drive_cycle(vm);
  bool stop_gone = true;
  for (Obj* obj = vm->first; obj; obj = obj->next) stop_gone = stop_gone && obj != stop;
  EXPECT("an unreached stop object is freed and the tail corrected", stop_gone && tail_is_last(vm));
  // An empty list at mark end: everything made after the mark survives.
  wrenFreeVM(vm);
  EXPECT("the kept foreign object is finalized with its VM", g_finalized == 12);

  // The host VM with allocation tracking on sweeps on the main thread.
  vorn::script::set_tracking(1);
  wrenInterpret(host, "vorn: gc.tests.tracked", "for (i in 0...200) [i]\n");
  gc::watch();
  gc::collect_sliced();
  vorn::script::set_tracking(0);
  cycle = newest();
  EXPECT("with allocation tracking on the sweep stays on the main thread",
         cycle && cycle->background == 0.0 && cycle->unreached > 0 && cycle->freed == cycle->unreached);

  // A slice budget below any elapsed time (every slice handles one object), and a free frames
  // cap of 1.
  bool had_budget = vorn::settings::initialized() && vorn::settings::get_type(gc::kSliceMsSetting) != 0;
  double saved_budget = had_budget ? vorn::settings::get_number(gc::kSliceMsSetting, 1.0) : 1.0;
  if (vorn::settings::initialized()) {
    vorn::settings::set_number(gc::kSliceMsSetting, -1.0, false);
    gc::set_background_sweep(false);
    gc::set_clock_every(1);
    gc::set_free_max_frames(1);
    wrenInterpret(host, "vorn: gc.tests.sliced", "for (i in 0...50) [i]\n");
    gc::watch();
    gc::start_cycle(host);
    gc::mark_step(host);
    int sweep_steps = 0;
    while (gc::state() == gc::kSweeping && sweep_steps < 1000000) {
      gc::sweep_step(host);
      sweep_steps++;
    }
    const gc::Cycle* current = gc::current_cycle();
    bool sliced = gc::state() == gc::kFreeing && (u64)sweep_steps == current->swept && gc::to_free() > 1;
    gc::free_step(host);
    bool first_step_sliced = gc::to_free() > 0 && !current->free_capped;
    gc::free_step(host);
    EXPECT("a one-object slice budget still completes the sweep, one object a step", sliced);
    EXPECT("past the free frames cap the rest is freed at once",
           first_step_sliced && gc::state() == gc::kIdle && gc::to_free() == 0 && newest() && newest()->free_capped);
    if (had_budget)
      vorn::settings::set_number(gc::kSliceMsSetting, saved_budget, false);
    else
      vorn::settings::remove(gc::kSliceMsSetting);
  }

  gc::set_free_max_frames(saved_cap);
  gc::set_clock_every(saved_every);
  gc::set_background_sweep(saved_background);
  gc::set_pin(saved_pin);
}

// --- slices and their plots ----------------------------------------------------------------

u64 listed_objects(WrenVM* vm) {
  u64 n = 0;
  for (Obj* obj = vm->first; obj; obj = obj->next) n++;
  return n;
}

// A series holds the newest of the samples of `total` taken `chunk` at a time (the last
// sample the rest), at most its history of 60.
bool chunked(vorn::ID32 id, u64 total, u64 chunk) {
  vn::Array<vorn::plot::Sample> samples(vn::default_allocator());
  vorn::plot::history(id, samples);
  const u64 steps = (total + chunk - 1) / chunk;
  const u64 shown = steps < 60 ? steps : 60;
  bool same = samples.count == shown;
  for (u64 i = 0; same && i < shown; i++) {
    const u64 step = steps - shown + i;
    const u64 want = step + 1 < steps ? chunk : total - chunk * (steps - 1);
    same = samples.items[i].value == (double)want;
  }
  return same;
}

u64 sample_count(vorn::ID32 id) {
  vn::Array<vorn::plot::Sample> samples(vn::default_allocator());
  vorn::plot::history(id, samples);
  bool timed = true;
  for (const vorn::plot::Sample& s : samples) timed = timed && s.value >= 0.0;
  return timed ? samples.count : (u64)-1;
}

// The sliced sweep and free by their steps: a budget no slice reaches runs each in one step,
// a budget below nothing ends a slice at every clock check (every `clock_every` objects); the
// collector's plots hold each step.
void slices_case() {
  namespace gc = vorn::script::gc;
  namespace plot = vorn::plot;
  if (gc::state() != gc::kIdle || !vorn::settings::initialized() || !plot::initialized()) {
    VORN_SKIP("script.gc", "slices follow the budget and the clock interval",
              "a cycle is running, or no settings or plots in this process");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  const vorn::ID32 t = vorn::core::id32("time_seconds"), n = vorn::core::id32("count");
  struct Series {
    const char* name;
    vorn::ID32 unit;
  };
  const Series series[] = {{"engine.script.gc.duration", t},    {"engine.script.gc.mark", t},
                           {"engine.script.gc.sweep", t},       {"engine.script.gc.swept", n},
                           {"engine.script.gc.sweep_frames", n}, {"engine.script.gc.frequency", t},
                           {"engine.script.gc.free", t},        {"engine.script.gc.free_frames", n},
                           {"engine.script.gc.freed", n}};
  for (const Series& s : series) {
    u32 kind = 99;
    i32 history = 0;
    vorn::ID32 unit = 0;
    const bool defined = plot::info(vorn::core::id32(s.name), &kind, &history, &unit);
    EXPECT((std::string("the collector's plot ") + s.name + " is defined, 60 samples of its unit").c_str(),
           defined && kind == plot::kNormal && history == 60 && unit == s.unit);
  }
  auto id = [](const char* name) { return vorn::core::id32(name); };

  bool saved_pin = gc::pin(), saved_background = gc::background_sweep();
  int saved_every = gc::clock_every();
  i64 saved_cap = gc::free_max_frames();
  bool had_budget = vorn::settings::get_type(gc::kSliceMsSetting) != 0;
  double saved_budget = vorn::settings::get_number(gc::kSliceMsSetting, 1.0);
  // A VM of its own that never collects by itself; pins stay off so that no record mixes the VMs.
  gc::set_pin(false);
  gc::sync_pins();
  gc::set_background_sweep(false);
  gc::set_free_max_frames((i64)1 << 40);
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.initialHeapSize = (u64)1 << 40;
  WrenVM* vm = wrenNewVM(&config);
  EXPECT("the slices fixture runs", wrenInterpret(vm, "slices", "var Kept = []\n") == WREN_RESULT_SUCCESS);

  struct Row {
    const char* what;
    double budget_ms;
    int every;
    bool whole;  // one step each
  };
  const Row rows[] = {
      {"a budget no slice reaches sweeps and frees in one step each", 1e12, 512, true},
      {"a budget below nothing slices at every object", -1.0, 1, false},
      {"a budget below nothing slices at every 7 objects", -1.0, 7, false},
      {"a budget below nothing slices at every 512 objects", -1.0, 512, false},
  };
  for (const Row& row : rows) {
    wrenInterpret(vm, "slices", "for (i in 0...700) {\n  var g = [i, \"g%(i)\"]\n  if (i % 7 == 0) Kept.add(g)\n}\n");
    vorn::settings::set_number(gc::kSliceMsSetting, row.budget_ms, false);
    gc::set_clock_every(row.every);
    for (const Series& s : series) plot::clear(id(s.name));
    gc::watch();
    gc::start_cycle(vm);
    gc::mark_step(vm);
    const u64 listed = listed_objects(vm);
    i64 sweeps = 0;
    while (gc::state() == gc::kSweeping && sweeps < 10000000) {
      gc::sweep_step(vm);
      sweeps++;
    }
    const u64 dead = listed - listed_objects(vm);
    i64 frees = 0;
    while (gc::state() == gc::kFreeing && frees < 10000000) {
      gc::free_step(vm);
      frees++;
    }
    const u64 sweep_chunk = row.whole ? listed : (u64)row.every;
    const u64 free_chunk = row.whole ? dead : (u64)row.every;
    const i64 want_sweeps = (i64)((listed + sweep_chunk - 1) / sweep_chunk);
    const i64 want_frees = (i64)((dead + free_chunk - 1) / free_chunk);
    const gc::Cycle* c = newest();
    EXPECT((std::string(row.what) + ": the sweep's steps").c_str(),
           gc::state() == gc::kIdle && dead > 0 && sweeps == want_sweeps && c && c->sweep_frames == want_sweeps &&
               c->swept == listed);
    EXPECT((std::string(row.what) + ": the free's steps").c_str(),
           frees == want_frees && c && c->free_frames == want_frees && c->freed == dead && !c->free_capped);
    EXPECT((std::string(row.what) + ": the plots of objects swept and freed a step").c_str(),
           chunked(id("engine.script.gc.swept"), listed, sweep_chunk) &&
               chunked(id("engine.script.gc.freed"), dead, free_chunk) &&
               plot::latest(id("engine.script.gc.sweep_frames")) == (double)want_sweeps &&
               plot::latest(id("engine.script.gc.free_frames")) == (double)want_frees);
    const u64 shown_sweeps = want_sweeps < 60 ? (u64)want_sweeps : 60, shown_frees = want_frees < 60 ? (u64)want_frees : 60;
    EXPECT((std::string(row.what) + ": one time a cycle, a mark and a step").c_str(),
           sample_count(id("engine.script.gc.frequency")) == 1 && sample_count(id("engine.script.gc.mark")) == 1 &&
               sample_count(id("engine.script.gc.duration")) == 1 &&
               sample_count(id("engine.script.gc.sweep_frames")) == 1 &&
               sample_count(id("engine.script.gc.free_frames")) == 1 &&
               sample_count(id("engine.script.gc.sweep")) == shown_sweeps &&
               sample_count(id("engine.script.gc.free")) == shown_frees);
  }
  wrenFreeVM(vm);

  if (had_budget)
    vorn::settings::set_number(gc::kSliceMsSetting, saved_budget, false);
  else
    vorn::settings::remove(gc::kSliceMsSetting);
  gc::set_free_max_frames(saved_cap);
  gc::set_clock_every(saved_every);
  gc::set_background_sweep(saved_background);
  gc::set_pin(saved_pin);
}

// --- what a collection keeps ---------------------------------------------------------------

void append_output(WrenVM* vm, const char* text, int newline) {
  std::string& output = *static_cast<std::string*>(wrenGetUserData(vm));
  output += text;
  if (newline) output += "\n";
}

// The engine's whole cycle (mark, background sweep, free) wherever the VM collects.
void collect_by_engine(WrenVM* vm) { drive_cycle(vm); }

// The VM-suite programs about what a collection keeps (closures reading locals of a dropped
// fiber, inherited methods), on a VM whose collections are the engine's cycles: at Sys.gc()
// only, and before every allocation.
void collection_programs_case() {
  namespace gc = vorn::script::gc;
  WrenVM* host = vorn::script::vm();
  if (!host || gc::state() != gc::kIdle) {
    VORN_SKIP("script.gc", "what a collection keeps", "no script VM or a cycle is running");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  bool saved_pin = gc::pin();
  // Pins stay off so that no record mixes the VMs.
  gc::set_pin(false);
  gc::sync_pins();
  for (bool stress : {false, true}) {
    for (const char* name : vorn::script_test::kCollectionPrograms) {
      std::string source = vorn::script_test::readFile(vorn::script_test::runFolder() + name);
      std::string expected;
      for (const std::string& line : vorn::script_test::expectedOutput(source)) expected += line + "\n";
      std::string output;
      WrenConfiguration config;
      wrenInitConfiguration(&config);
      config.writeFn = append_output;
      config.userData = &output;
      WrenVM* vm = wrenNewVM(&config);
      vm->config.collectFn = collect_by_engine;
      if (stress) {
        vm->config.minHeapSize = 1;
        vm->config.heapGrowthPercent = 0;
        vm->nextGC = 0;
      }
      WrenInterpretResult result = wrenInterpret(vm, "main", source.c_str());
      wrenFreeVM(vm);
      std::string description = std::string(name) + (stress ? ", engine cycle at every allocation" : ", engine cycle") +
                                ": want `" + expected + "`, got `" + output + "`";
      EXPECT(description.c_str(), result == WREN_RESULT_SUCCESS && !expected.empty() && output == expected);
    }
  }
  gc::set_pin(saved_pin);
}

// Heap shapes that stress the work sharing of the parallel mark: a deep chain (one long
// path, nothing to share at first), one wide list, many lists holding the same objects
// (workers race to mark them) and a random graph of instances with cycles, beside garbage.
const char* kMarkShapes =
    "class Node {\n"
    "  construct new(i) { _i = i }\n"
    "  link(a, b) {\n"
    "    _a = a\n"
    "    _b = b\n"
    "  }\n"
    "}\n"
    "var Chain = null\n"
    "for (i in 0...30000) Chain = [Chain, i]\n"
    "var Wide = []\n"
    "for (i in 0...20000) Wide.add([i])\n"
    "var Common = []\n"
    "for (i in 0...64) Common.add(\"c%(i)\")\n"
    "var Shared = []\n"
    "for (i in 0...4000) Shared.add([Common, Common[i % 64], Shared])\n"
    "var Nodes = []\n"
    "for (i in 0...20000) Nodes.add(Node.new(i))\n"
    "var seed = 12345\n"
    "for (n in Nodes) {\n"
    "  seed = (seed * 1103515245 + 12345) % 2147483648\n"
    "  var a = Nodes[seed % 20000]\n"
    "  seed = (seed * 1103515245 + 12345) % 2147483648\n"
    "  n.link(a, Nodes[seed % 20000])\n"
    "}\n"
    "for (i in 0...10000) [i, {i: [i]}]\n";

// Every kind of object, live and dead: instances of a class holding lists, strings, ranges,
// results, options, maps, foreign objects and closures; a suspended fiber with an open
// upvalue; a closed upvalue; and as much garbage of the same kinds.
const char* kEveryKind =
    "foreign class Res {\n  construct new() {}\n}\n"
    "class Shape {\n"
    "  construct new(n) {\n"
    "    _n = n\n"
    "    _items = [n, \"s%(n)\", 1..n, Result.ok([n]), Option.some({\"k\": n}), Res.new(), Fn.new { _n }]\n"
    "  }\n"
    "}\n"
    "var Kept = []\n"
    "for (i in 0...50) Kept.add(Shape.new(i))\n"
    "var Waiting = Fiber.new {\n"
    "  var local = \"held by a closure\"\n"
    "  Kept.add(Fn.new { local })\n"
    "  Fiber.yield()\n"
    "}\n"
    "Waiting.call()\n"
    "var Closed = Fn.new {\n  var inner = [1]\n  return Fn.new { inner }\n}.call()\n"
    "for (i in 0...200) Shape.new(i)\n";

// Live objects of each kind, walking the VM's object list.
std::vector<i64> kinds_in(WrenVM* vm) {
  std::vector<i64> counts(16, 0);
  for (Obj* obj = vm->first; obj; obj = obj->next) counts[obj->type < 16 ? obj->type : 15]++;
  return counts;
}

// The VM's own collector and the engine's cycle keep the same objects and count the same
// live bytes: two VMs run the same program, one collected by each.
// gc::Hold on a VM that would collect at every allocation: nothing starts while held, one
// collection starts as the outermost hold ends, what was built in the slots survives it, and a
// VM whose collection was off stays off.
int g_hold_collects = 0;

void hold_case() {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* vm = wrenNewVM(&config);
  vm->config.minHeapSize = 1;
  vm->config.heapGrowthPercent = 0;
  auto build = [vm](int count) {
    vm->nextGC = 0;
    wrenEnsureSlots(vm, 2);
    wrenSetSlotNewList(vm, 0);
    for (int i = 0; i < count; ++i) {
      std::string text = "held " + std::to_string(i);
      wrenSetSlotString(vm, 1, text.c_str());
      wrenInsertInList(vm, 0, -1, 1);
    }
  };
  vm->config.collectFn = [](WrenVM*) { ++g_hold_collects; };
  g_hold_collects = 0;
  build(10);
  EXPECT("without a hold every allocation starts a collection", g_hold_collects >= 10);
  g_hold_collects = 0;
  {
    gc::Hold outer(vm);
    {
      gc::Hold inner(vm);
      build(1000);
    }
    EXPECT("nothing starts while held, nor when an inner hold ends", g_hold_collects == 0);
    build(10);
  }
  EXPECT("one collection starts as the outer hold ends", g_hold_collects == 1 && wrenCollectionEnabled(vm));
  wrenSetCollectionEnabled(vm, false);
  g_hold_collects = 0;
  {
    gc::Hold hold(vm);
    build(100);
  }
  EXPECT("a VM whose collection was off stays off and collects nothing", g_hold_collects == 0 && !wrenCollectionEnabled(vm));
  wrenSetCollectionEnabled(vm, true);

  // The VM's own collector: the list made under the hold is whole after the collection.
  vm->config.collectFn = nullptr;
  {
    gc::Hold hold(vm);
    build(2000);
  }
  wrenEnsureSlots(vm, 2);
  wrenGetListElement(vm, 0, 1999, 1);
  EXPECT("the result built under the hold survives the collection at its end",
         wrenGetListCount(vm, 0) == 2000 && strcmp(wrenGetSlotString(vm, 1), "held 1999") == 0 && vm->nextGC > 0);
  wrenFreeVM(vm);
}

void collectors_agree_case() {
  namespace gc = vorn::script::gc;
  if (gc::state() != gc::kIdle) {
    VORN_SKIP("script.gc", "both collectors keep the same objects", "a cycle is running");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  bool saved_pin = gc::pin(), saved_background = gc::background_sweep();
  gc::set_pin(false);
  gc::sync_pins();
  gc::set_background_sweep(false);
  g_main_thread = std::this_thread::get_id();
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.bindForeignClassFn = bind_res;
  config.initialHeapSize = (u64)1 << 40;
  WrenVM* own = wrenNewVM(&config);
  WrenVM* engine = wrenNewVM(&config);
  EXPECT("the fixture runs on both VMs", wrenInterpret(own, "kinds", kEveryKind) == WREN_RESULT_SUCCESS &&
                                             wrenInterpret(engine, "kinds", kEveryKind) == WREN_RESULT_SUCCESS);
  std::vector<i64> before = kinds_in(own);
  wrenCollectGarbage(own);
  gc::watch();
  drive_cycle(engine);
  std::vector<i64> kept = kinds_in(own);
  bool every_kind = true;
  for (int kind = 0; kind < gc::kind_count(); kind++) every_kind = every_kind && kept[kind] > 0;
  EXPECT("every kind of object stays live, and garbage went", every_kind && kept[6] < before[6]);
  EXPECT("the engine's cycle keeps as many objects of each kind", kinds_in(engine) == kept);
  EXPECT("and counts the same live bytes", engine->bytesAllocated == own->bytesAllocated && own->bytesAllocated > 0);
  EXPECT("both heaps still run the program's objects",
         wrenInterpret(own, "kinds", "if (Kept.count != 51 || Closed.call()[0] != 1) Fiber.abort(\"lost\")\n") ==
                 WREN_RESULT_SUCCESS &&
             wrenInterpret(engine, "kinds", "if (Kept[50].call() != \"held by a closure\") Fiber.abort(\"lost\")\n") ==
                 WREN_RESULT_SUCCESS);
  // A second cycle marks afresh: what the first kept and is now dropped goes, and what was
  // made since, held only by an object the first kept, stays.
  const char* second =
      "Kept.add(List.filled(3, \"made after the first cycle\"))\nKept.add(Kept[50])\nKept = [Kept[-2]]\n";
  EXPECT("the second program runs", wrenInterpret(engine, "kinds", second) == WREN_RESULT_SUCCESS);
  drive_cycle(engine);
  std::vector<i64> engine_kept = kinds_in(engine);
  EXPECT("the second cycle drops what the first kept", engine_kept[6] < kept[6] && engine_kept[4] == 0);
  wrenCollectGarbage(engine);
  EXPECT("and keeps nothing the VM's own collector would free", kinds_in(engine) == engine_kept);
  const char* whole = "if (Kept[0].count != 3 || Kept[0][2] != \"made after the first cycle\") Fiber.abort(\"lost\")\n";
  EXPECT("the list made after the first cycle is still whole",
         wrenInterpret(engine, "kinds", whole) == WREN_RESULT_SUCCESS);
  wrenFreeVM(own);
  wrenFreeVM(engine);
  gc::set_background_sweep(saved_background);
  gc::set_pin(saved_pin);
}

void parallel_shapes_case() {
  namespace gc = vorn::script::gc;
  if (gc::state() != gc::kIdle || !vorn::tasks::initialized()) {
    VORN_SKIP("script.gc", "parallel mark shapes", "a cycle runs or the task workers are not up");
    return;
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  bool saved_pin = gc::pin(), saved_parallel = gc::parallel_mark(), saved_background = gc::background_sweep();
  int saved_workers = gc::mark_workers();
  gc::set_pin(false);
  gc::sync_pins();
  gc::set_background_sweep(true);
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.initialHeapSize = (u64)1 << 40;
  WrenVM* vm = wrenNewVM(&config);
  EXPECT("the mark shapes fixture runs", wrenInterpret(vm, "shapes", kMarkShapes) == WREN_RESULT_SUCCESS);

  // Garbage goes in the first cycle; the reference cycle then keeps what is live.
  gc::set_parallel_mark(false);
  gc::watch();
  drive_cycle(vm);
  gc::watch();
  drive_cycle(vm);
  const gc::Cycle* serial = newest();
  u64 live = serial ? serial->live_objects : 0;
  u64 bytes = serial ? serial->bytes_live : 0;
  EXPECT("the serial mark of the shapes keeps the fixture and frees nothing more",
         serial && live > 74000 && serial->unreached == 0);

  struct Run {
    const char* name;
    int workers;
  };
  const Run runs[] = {{"1 worker", 1}, {"2 workers", 2}, {"4 workers", 4}, {"every worker", 0}};
  gc::set_parallel_mark(true);
  for (const Run& run : runs) {
    bool same = true;
    for (int repeat = 0; repeat < 3 && same; repeat++) {
      gc::set_mark_workers(run.workers);
      gc::watch();
      drive_cycle(vm);
      const gc::Cycle* c = newest();
      same = c && c->live_objects == live && c->bytes_live == bytes && c->unreached == 0;
      if (!same) {
        spdlog::info("vorn / script / gc / {} mark: {} live, {} bytes, {} unreached; serial {} live, {} bytes\n",
                     run.name, c ? c->live_objects : 0, c ? c->bytes_live : 0, c ? c->unreached : 0, live, bytes);
      }
    }
    EXPECT((std::string("a parallel mark on ") + run.name + " keeps the live set and bytes of the serial mark").c_str(),
           same);
  }
  EXPECT("the shapes are intact after the parallel marks",
         wrenInterpret(vm, "shapes", "if (Wide.count != 20000 || Shared[3999][2] != Shared) Fiber.abort(\"lost\")\n"
                                     "var n = 0\nvar c = Chain\nwhile (c != null) {\n  n = n + 1\n  c = c[0]\n}\n"
                                     "if (n != 30000) Fiber.abort(\"chain\")\n") == WREN_RESULT_SUCCESS);
  wrenFreeVM(vm);
  gc::set_mark_workers(saved_workers);
  gc::set_parallel_mark(saved_parallel);
  gc::set_background_sweep(saved_background);
  gc::set_pin(saved_pin);
}


// The heap settings a game sets, through the frame step into a VM of its own and through the
// configuration a new VM is made with, then the threshold a whole collection leaves.
void heap_settings_case() {
  namespace gc = vorn::script::gc;
  namespace script = vorn::script;
  namespace settings = vorn::settings;
  if (gc::state() != gc::kIdle) {
    VORN_SKIP("script.gc", "heap settings' special values", "a collection is running");
    return;
  }
  constexpr double kUnset = -0.5;  // the row leaves the setting out
  struct Row {
    const char* what;
    double growth, min, initial;
    const char* text;  // a string put in the growth setting, or null
    i32 want_growth;
    u64 want_min, want_initial;
  };
  const u64 floor = (u64)script::kHeapFloor;
  const Row rows[] = {
      {"unset: the defaults", kUnset, kUnset, kUnset, nullptr, 50, 1048576, 16777216},
      {"growth 0 and sizes 0", 0, 0, 0, nullptr, 1, floor, floor},
      {"negative growth and sizes", -50, -1, -1, nullptr, 1, floor, floor},
      {"the lowest int32", -2147483648.0, -2147483648.0, -2147483648.0, nullptr, 1, floor, floor},
      {"one under the floor", 1, floor - 1.0, floor - 1.0, nullptr, 1, floor, floor},
      {"at the floor and the growth's top", 10000, (double)floor, (double)floor, nullptr, 10000, floor, floor},
      {"past the growth's top", 10001, 3 << 20, 5 << 20, nullptr, 10000, 3u << 20, 5u << 20},
      {"ordinary values", 25, 2 << 20, 7 << 20, nullptr, 25, 2u << 20, 7u << 20},
      {"a growth that is not a number", kUnset, kUnset, kUnset, "abc", 50, 1048576, 16777216},
  };
  const vorn::ID32 growth_key = gc::kHeapGrowthSetting, min_key = gc::kMinHeapSetting,
                   initial_key = gc::kInitialHeapSetting;
  for (const Row& row : rows) {
    std::initializer_list<std::pair<u32, double>> none = {};
    vorn::test::NumberSettings scope(none);
    const std::pair<vorn::ID32, double> values[] = {{growth_key, row.growth}, {min_key, row.min}, {initial_key, row.initial}};
    for (const auto& [key, value] : values) {
      if (value == kUnset) continue;
      settings::set_number(key, value, false);
      scope.keys.push_back(key);
    }
    if (row.text) {
      settings::set_string(growth_key, row.text, strlen(row.text), false);
      scope.keys.push_back(growth_key);
    }

    WrenConfiguration config;
    wrenInitConfiguration(&config);
    config.initialHeapSize = (u64)1 << 40;
    WrenVM* vm = wrenNewVM(&config);
    // About 800 KB live, past the floor, so that the growth shows in the threshold.
    EXPECT((std::string("the heap fixture runs, ") + row.what).c_str(),
           wrenInterpret(vm, "heap", "var Kept = List.filled(100000, 1)\n") == WREN_RESULT_SUCCESS);
    gc::tick(vm);
    const bool stored = vm->config.heapGrowthPercent == row.want_growth && vm->config.minHeapSize == row.want_min &&
                        vm->config.initialHeapSize == row.want_initial;
    // The threshold a collection leaves: the live bytes grown by the percentage, at least the minimum.
    wrenCollectGarbage(vm);
    const u64 live = vm->bytesAllocated;
    const u64 grown = live + live * (u64)row.want_growth / 100;
    const u64 want_next = grown > row.want_min ? grown : row.want_min;
    if (!stored || vm->nextGC != want_next)
      spdlog::info("vorn / script / gc / {}: growth {}, min {}, initial {}, next {} (want {}, {}, {}, {})\n", row.what,
                   vm->config.heapGrowthPercent, vm->config.minHeapSize, vm->config.initialHeapSize, vm->nextGC,
                   row.want_growth, row.want_min, row.want_initial, want_next);
    EXPECT((std::string("the frame step stores the heap settings, ") + row.what).c_str(), stored);
    EXPECT((std::string("a collection then sets the next threshold from them, ") + row.what).c_str(),
           vm->nextGC == want_next);
    wrenFreeVM(vm);

    // A VM made from the host's configuration starts at the first threshold (its own default growth).
    WrenConfiguration host;
    script::configure(host);
    const i32 host_growth = row.want_growth == 50 ? script::kDefaultHeapGrowth : row.want_growth;
    EXPECT((std::string("the host's configuration takes them too, ") + row.what).c_str(),
           host.heapGrowthPercent == host_growth && host.minHeapSize == row.want_min &&
               host.initialHeapSize == row.want_initial);
    host.collectFn = nullptr;
    WrenVM* fresh = wrenNewVM(&host);
    // The core module alone passes a small first threshold, and the collection it makes leaves
    // the next one from the live bytes.
    const u64 now = fresh->bytesAllocated, grown_now = now + now * (u64)host_growth / 100;
    EXPECT((std::string("and a VM made from it first collects at the first threshold, ") + row.what).c_str(),
           fresh->nextGC == row.want_initial || fresh->nextGC <= std::max(grown_now, row.want_min));
    wrenFreeVM(fresh);
  }
}
}  // namespace

// A project config of the collector's switches, changed while the engine runs, reaches it.
void config_change_case() {
  namespace gc = vorn::script::gc;
  namespace blocks = vorn::blocks;
  if (!vorn::config::initialized() || !blocks::initialized() || !vorn::wire::running()) {
    VORN_SKIP("script.gc", "a project config change reaches the collector", "configurations do not run in this process");
    return;
  }
  if (!vorn::config::has_config("vorn.script")) {
    // The switches at the collector's own defaults.
    static const char* kDef =
        "block = { fields = [\n"
        "  { name = \"gc_pin\" type = \"boolean\" default = true }\n"
        "  { name = \"gc_parallel_mark\" type = \"boolean\" default = true }\n"
        "  { name = \"gc_mark_workers\" type = \"number\" default = 0 }\n"
        "  { name = \"gc_background_sweep\" type = \"boolean\" default = true }\n"
        "  { name = \"gc_background_ms\" type = \"number\" default = 8 }\n"
        "] }\n";
    const vorn::ID32 type = vorn::strings::add("vorn: config/script_gc_test.config");
    if (!blocks::has_block(type)) blocks::define(type, kDef, strlen(kDef));
    blocks::BlockStruct block = blocks::create(type);
    vorn::config::register_config("vorn.script", block, blocks::add(block));
  }
  if (!gc::frame_gc_ready()) gc::set_ready();
  gc::set_ready();
  const bool parallel = gc::parallel_mark(), background = gc::background_sweep();
  const int workers = gc::mark_workers();
  const double ms = gc::background_ms();
  vorn::config::set_bool("vorn.script.gc_parallel_mark", !parallel);
  vorn::config::set_bool("vorn.script.gc_background_sweep", !background);
  vorn::config::set_number("vorn.script.gc_mark_workers", 3);
  vorn::config::set_number("vorn.script.gc_background_ms", 2.5);
  vorn::frame::flush_tick_queue();
  vorn::wire::dispatch();
  EXPECT("each switch changed in the config reaches the collector",
         gc::parallel_mark() == !parallel && gc::background_sweep() == !background && gc::mark_workers() == 3 &&
             gc::background_ms() == 2.5);
  vorn::config::set_bool("vorn.script.gc_parallel_mark", parallel);
  vorn::config::set_bool("vorn.script.gc_background_sweep", background);
  vorn::config::set_number("vorn.script.gc_mark_workers", workers);
  vorn::config::set_number("vorn.script.gc_background_ms", ms);
  vorn::frame::flush_tick_queue();
  vorn::wire::dispatch();
  vorn::config::release_events();
  EXPECT("and back", gc::parallel_mark() == parallel && gc::background_sweep() == background &&
                         gc::mark_workers() == workers && gc::background_ms() == ms);
}

static void register_script_gc() {
  vorn::test::register_test("script.gc", "gc", gc_case);
  vorn::test::register_test("script.gc", "frames", frames_case);
  vorn::test::register_test("script.gc", "tunables", tunables_case);
  vorn::test::register_test("script.gc", "describe", describe_case);
  vorn::test::register_test("script.gc", "unload", unload_case);
  vorn::test::register_test("script.gc", "sweep paths", sweep_paths_case);
  vorn::test::register_test("script.gc", "slices follow the budget and the clock interval", slices_case);
  vorn::test::register_test("script.gc", "parallel mark shapes", parallel_shapes_case);
  vorn::test::register_test("script.gc", "both collectors keep the same objects", collectors_agree_case);
  vorn::test::register_test("script.gc", "what a collection keeps", collection_programs_case);
  vorn::test::register_test("script.gc", "a hold defers collections to its end", hold_case);
  vorn::test::register_test("script.gc", "a project config change reaches the collector", config_change_case);
  vorn::test::register_test("script.gc", "heap settings' special values", heap_settings_case);
}
VORN_TEST_REGISTRAR(register_script_gc);

}}  // namespace VORN_UNIT
