#pragma once

// The script heap's collector, driven by the frame: an allocation past the threshold only
// starts a cycle; the next frame step marks everything reachable (optionally on the task
// workers); later steps sweep and free in time-budgeted slices, the sweep optionally on one
// background worker. Loaded code can be pinned out of mark and sweep. Main thread only,
// except the parallel mark and the background sweep it starts itself.

#include <string>
#include <vector>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/types.h"
#include "core/runtime/core/vorn.id.h"
#include "core/runtime/lib/wren/wren.h"

namespace vorn::script::gc {

enum State : i32 { kIdle = 0, kMarking = 1, kSweeping = 2, kFreeing = 3 };

constexpr i32 kKindCount = 14;
constexpr u64 kCycleCapacity = 512;
constexpr u64 kFrameCapacity = 1200;

// Settings read by role (the settings map; configuration keys are below).
constexpr ID32 kFrameGcSetting = core::id32("engine.script.frame_gc");
constexpr ID32 kSliceMsSetting = core::id32("engine.script.gc_max_ms");
constexpr ID32 kHeapGrowthSetting = core::id32("engine.script.heap_growth_percent");
constexpr ID32 kMinHeapSetting = core::id32("engine.script.min_heap_size");
constexpr ID32 kInitialHeapSetting = core::id32("engine.script.initial_heap_size");
static_assert(kFrameGcSetting == 0x9c98d6eeu);
static_assert(kSliceMsSetting == 0x63eed00eu);

// One collection.
struct Cycle {
  u64 cycle;
  bool full;
  u64 frame;
  u64 end_frame;
  double start;
  double duration;
  double since_last;
  u64 bytes_before;
  u64 bytes_live;
  u64 next_gc;
  double mark;
  double mark_steps[8];  // modules, temp roots, fiber, handles, compiler, symbols, pinned, blacken
  i32 sweep_frames;
  double sweep;
  double sweep_max;
  u64 swept;
  u64 unreached;
  i32 free_frames;
  double free;
  double free_max;
  u64 freed;
  bool free_capped;
  double background;
  double worst_frame;
  double slice_ms;
  u64 allocated;
  u64 handles;
  u64 handle_kinds[kKindCount + 1];
  u64 temp_roots;
  u64 live_objects;
  u64 live_kinds[kKindCount];
  u64 dead_kinds[kKindCount];
};

// One frame step.
struct FrameSample {
  u64 frame;
  double gc_seconds;
  i32 state;
  u64 heap;
  u64 next_gc;
  u64 to_free;
  bool cycle_begun;
  u64 allocated;
};

struct KindPair {
  i64 count;
  i64 bytes;
};

struct HeapClass {
  std::string name;
  bool foreign = false;
  i64 count = 0;
  i64 bytes = 0;
};

struct HeapObject {
  i32 kind = 0;
  i64 bytes = 0;
  std::string description;
};

// root_kind: 0 module variable, 1 class statics, 2 native handles, 3 running fiber.
struct HeapRoot {
  std::string owner;
  std::string name;
  i32 root_kind = 0;
  i64 objects = 0;
  i64 bytes = 0;
  KindPair kinds[kKindCount] = {};
};

struct HeapCapture {
  bool valid = false;
  double took = 0.0;
  double captured_at = 0.0;
  u64 frame = 0;
  i64 objects = 0;
  i64 bytes = 0;
  u64 vm_bytes = 0;
  KindPair kinds[kKindCount] = {};
  std::vector<HeapClass> classes;
  std::vector<HeapObject> biggest;
  std::vector<HeapRoot> roots;
  i64 unretained_objects = 0;
  i64 unretained_bytes = 0;
  KindPair rest_kinds[kKindCount] = {};
  i64 method_slots = 0;
  i64 method_slots_used = 0;
  i64 method_closures = 0;
  i64 collected_objects = 0;
  double collect_took = 0.0;
};

// Keeps collections from starting while a binding builds one large result in its slots:
// everything made meanwhile is reachable from the result, so each collection the growing heap
// asked for would only walk the result again. The collection asked for meanwhile starts once,
// as the hold ends (the result is in a slot by then). Holds nest; a script's own gcEnabled
// setting is kept.
class Hold {
 public:
  explicit Hold(WrenVM* vm) : vm_(vm), was_(vm && wrenCollectionEnabled(vm)) {
    if (vm_) wrenSetCollectionEnabled(vm_, false);
  }
  ~Hold() {
    if (!vm_) return;
    wrenSetCollectionEnabled(vm_, was_);
    if (was_) wrenCollectIfDue(vm_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  WrenVM* vm_;
  bool was_;
};

// --- driver -----------------------------------------------------------------------------------

void init(vn::Allocator* allocator);
void set_ready();
void tick(WrenVM* vm);
void shutdown(WrenVM* vm);
void start_cycle(WrenVM* vm);
void collect_whole(WrenVM* vm);
void mark_step(WrenVM* vm);
void sweep_step(WrenVM* vm);
void free_step(WrenVM* vm);

// Returns once no background sweep of this VM's object list is running; until the main
// thread steps the collector again none starts (the debugger walks the list after it).
void wait_for_sweep(WrenVM* vm);

State state();
const char* state_name(State s);
u64 bytes_allocated();
u64 next_gc();
i64 to_free();
bool frame_gc_ready();
void collect_start();
double collect_full();
bool collect_sliced_with(void (*between)(void* user), void* user);
bool collect_sliced();
bool sync_pins();

void watch();
bool tracking();
u64 cycle_count();
u64 cycles_written();
u64 cycle_capacity();
const Cycle* cycle_at(u64 index);
const Cycle* current_cycle();
u64 frames_written();
u64 frame_capacity();
const FrameSample* frame_at(u64 index);
void clear_history();

int clock_every();
int set_clock_every(int every);
i64 free_max_frames();
void set_free_max_frames(i64 frames);
bool pin_code();
void set_pin_code(bool on);
bool parallel_mark();
void set_parallel_mark(bool on);
int mark_workers();
void set_mark_workers(int workers);
bool background_sweep();
void set_background_sweep(bool on);
double background_ms();
double set_background_ms(double ms);
int mark_workers_used();

// The self-tests' names for the pin setting.
inline bool pin() { return pin_code(); }
inline void set_pin(bool on) { set_pin_code(on); }

// --- pinning ----------------------------------------------------------------------------------

i64 pinned_objects();
u64 pinned_bytes();
void pin_modules(WrenVM* vm);
void unpin_all(WrenVM* vm);

// --- heap statistics --------------------------------------------------------------------------

i32 kind_count();
const char* kind_name(u32 kind);
void count_objects(i64* counters, int n);
bool capture_heap(HeapCapture* capture, bool collect_first);
// Describes a VM object (an Obj*) in one line, at most 255 characters.
std::string describe_object(const void* object);
// The name of the class `value` holds and the names of the script-written methods (compiled
// closures, inherited ones included) of its method table, in table order; false for a value
// that is no class.
bool class_script_methods(WrenHandle* value, std::string* class_name, std::vector<std::string>* methods);

// Test support: sets or clears the ready flag without reading the configuration.
void set_ready_flag(bool ready);

}  // namespace vorn::script::gc
