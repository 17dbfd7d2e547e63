// The engine-driven collector of the script VM: collector state, pinning of long-lived
// objects, the mark (serial or on task workers), the sweep (sliced, or on a background worker
// within its budget), configuration, the per-frame driver, history, tunables and heap
// statistics. The VM side (object walk, roots) is wren_gc.c. See docs/script.md, "Collector".

#include "core/runtime/script/vorn.script.gc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.plot.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/script/vorn.script.h"
#include "core/runtime/blocks/vorn.blocks.h"
#include "core/runtime/vorn.config.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/wire/vorn.wire.h"

extern "C" {
#include "core/runtime/lib/wren/wren_compiler.h"
#include "core/runtime/lib/wren/wren_gc.h"
#include "core/runtime/lib/wren/wren_value.h"
#include "core/runtime/lib/wren/wren_vm.h"
}

namespace vorn::script::gc {

namespace {

// --- collector state ----------------------------------------------------------------------------

struct ClassPin {
  ObjClass* cls;
  i32 closures_pinned;
  bool meta_pinned;
  bool super_pinned;
};

struct PinRecord {
  ObjModule* module = nullptr;
  std::vector<Value> values;
  std::vector<u8> pinned_flags;
  i32 functions_pinned = 0;
  std::vector<Obj*> pinned;
  std::vector<ClassPin> class_pins;
  std::vector<ObjClosure*> closures_with_upvalues;
  std::vector<ObjFn*> fns_with_constants;
  u64 bytes = 0;
};

struct BackgroundSweep {
  WrenVM* vm = nullptr;
  Obj* stop = nullptr;
  bool resumed = false;
  bool reached = false;
  i64 clock_every = 512;
  double budget = 8.0;
  std::vector<Obj*> foreign;
  u64 visited = 0;
  u64 unreached = 0;
  u64 live = 0;
  u64 live_kinds[kKindCount] = {};
  u64 dead_kinds[kKindCount] = {};
  double worker_seconds = 0.0;
  std::atomic<i32> in_flight{0};
  // The slice in flight, when it went to the task system.
  tasks::Task* task = nullptr;
};

struct Globals {
  State state = kIdle;
  bool ready = false;
  vn::Array<Obj*>* to_free = nullptr;
  i64 sweep_counter = 0;
  i64 free_counter = 0;
  double last_sliced_start = 0.0;
  double previous_record_start = -1.0;
  u64 heap_at_last_step = 0;
  u64 allocation_since_record = 0;
  bool cycle_begun = false;
  double whole_time_frame = 0.0;
  bool tracked = false;
  bool watching = false;
  u64 watch_frame = 0;
  u64 cycle_counter = 0;
  Cycle current = {};
  Cycle cycles[kCycleCapacity] = {};
  u64 cycles_written = 0;
  FrameSample frames[kFrameCapacity] = {};
  u64 frames_written = 0;

  double slice_ms = 2.0;
  int clock_every = 512;
  i64 free_max_frames = 2000;
  bool pin_code = true;
  bool parallel_mark = true;
  int mark_workers = 0;
  bool background_sweep = true;
  double background_ms = 8.0;
  int mark_workers_used = 0;

  // Sweep position.
  Obj* stop = nullptr;
  Obj* cursor = nullptr;
  Obj* previous_live = nullptr;
  bool background = false;

  // Pins.
  std::unordered_map<ObjModule*, PinRecord*> pins;
  i64 pinned_objects = 0;
  u64 pinned_bytes = 0;

  bool config_connected = false;
};

Globals& G() {
  static Globals* g = new Globals();
  return *g;
}

BackgroundSweep g_job;

const ID32 kPlotDuration = core::id32("engine.script.gc.duration");
const ID32 kPlotMark = core::id32("engine.script.gc.mark");
const ID32 kPlotSweep = core::id32("engine.script.gc.sweep");
const ID32 kPlotSwept = core::id32("engine.script.gc.swept");
const ID32 kPlotSweepFrames = core::id32("engine.script.gc.sweep_frames");
const ID32 kPlotFrequency = core::id32("engine.script.gc.frequency");
const ID32 kPlotFree = core::id32("engine.script.gc.free");
const ID32 kPlotFreeFrames = core::id32("engine.script.gc.free_frames");
const ID32 kPlotFreed = core::id32("engine.script.gc.freed");

double clock() { return runtime::now(); }
u64 frame_index() { return frame::index(); }

void record_plot(ID32 id, double value) {
  if (plot::initialized()) plot::record(id, value);
}

struct Zone {
  explicit Zone(const char* name) { profiler::push(name); }
  ~Zone() { profiler::pop(); }
};

bool setting_bool(ID32 key, bool def) { return settings::initialized() ? settings::get_bool(key, def) : def; }
double setting_number(ID32 key, double def) {
  return settings::initialized() ? settings::get_number(key, def) : def;
}

u32 kind_of(const Obj* obj) { return obj->type; }

// --- history ---------------------------------------------------------------------------------

void begin_record(WrenVM* vm, bool full) {
  Globals& g = G();
  double now = clock();
  g.current = Cycle{};
  g.current.cycle = ++g.cycle_counter;
  g.current.full = full;
  g.current.frame = frame_index();
  g.current.start = now;
  g.current.since_last = g.previous_record_start < 0.0 ? 0.0 : now - g.previous_record_start;
  g.current.bytes_before = vm->bytesAllocated;
  g.current.allocated = g.allocation_since_record;
  g.allocation_since_record = 0;
  g.previous_record_start = now;
  g.cycle_begun = true;
  g.tracked = tracking();
}

void commit_record() {
  Globals& g = G();
  if (!g.tracked) return;
  g.cycles[g.cycles_written % kCycleCapacity] = g.current;
  g.cycles_written++;
}

// --- pinning ---------------------------------------------------------------------------------

bool pin_object(PinRecord& r, Obj* obj) {
  if (obj == nullptr || wrenGcIsMarked(obj)) return false;
  wrenGcSetMarked(obj, true);
  r.pinned.push_back(obj);
  u64 size = (u64)wrenGcObjectSize(obj);
  r.bytes += size;
  G().pinned_bytes += size;
  G().pinned_objects++;
  return true;
}

void pin_fn(PinRecord& r, ObjFn* fn) {
  if (!pin_object(r, &fn->obj)) return;
  bool other = false;
  for (int i = 0; i < fn->constants.count; i++) {
    Value v = fn->constants.data[i];
    if (!IS_OBJ(v)) continue;
    Obj* o = AS_OBJ(v);
    if (o->type == OBJ_FN)
      pin_fn(r, (ObjFn*)o);
    else if (o->type == OBJ_STRING)
      pin_object(r, o);
    else
      other = true;
  }
  if (other) r.fns_with_constants.push_back(fn);
}

void pin_closure(PinRecord& r, ObjClosure* closure) {
  if (!pin_object(r, &closure->obj)) return;
  pin_fn(r, closure->fn);
  if (closure->fn->numUpvalues > 0) r.closures_with_upvalues.push_back(closure);
}

void pin_class(PinRecord& r, ObjClass* cls) {
  if (!pin_object(r, &cls->obj)) return;
  pin_object(r, (Obj*)cls->name);
  for (int i = 0; i < cls->methodClosures.count; i++) {
    Obj* o = cls->methodClosures.data[i];
    if (o != nullptr && o->type == OBJ_CLOSURE) pin_closure(r, (ObjClosure*)o);
  }
  r.class_pins.push_back(ClassPin{cls, cls->methodClosures.count, false, false});
  ObjClass* meta = cls->obj.classObj;
  if (meta != nullptr && meta->module == nullptr) pin_class(r, meta);
}

void pin_module_object(PinRecord& r, ObjModule* module) {
  if (wrenGcIsMarked(&module->obj)) return;
  wrenGcSetMarked(&module->obj, true);
  r.pinned.push_back(&module->obj);
  u64 bytes = 160 + module->sourceLength + 1 + wrenSymbolTableBytes(&module->variableNames) +
            wrenSymbolTableBytes(&module->classNames);
  for (int i = 0; i < module->classFieldIndices.count; i++) bytes += 4 * (u64)module->classFieldIndices.data[i].capacity;
  r.bytes += bytes;
  G().pinned_bytes += bytes;
  G().pinned_objects++;
}

void pin_module(PinRecord& r, ObjModule* module) {
  r.module = module;
  pin_module_object(r, module);
  pin_object(r, (Obj*)module->name);
  for (int i = 0; i < module->functions.count; i++) {
    Obj* o = module->functions.data[i];
    if (o != nullptr && o->type == OBJ_FN) pin_fn(r, (ObjFn*)o);
  }
  for (int i = 0; i < module->variables.count; i++) {
    Value v = module->variables.data[i];
    if (IS_CLASS(v) && AS_CLASS(v)->module == module) pin_class(r, AS_CLASS(v));
  }
}

// Takes every marked (pinned) object out of the object list.
void unlink_pinned(WrenVM* vm) {
  Obj* kept_last = nullptr;
  Obj* obj = wrenGcFirst(vm);
  while (obj != nullptr) {
    Obj* next = obj->next;
    if (wrenGcIsMarked(obj)) {
      if (kept_last != nullptr)
        kept_last->next = next;
      else
        wrenGcSetFirst(vm, next);
      obj->next = nullptr;
      if (vm->objectCount > 0) vm->objectCount--;
    } else {
      kept_last = obj;
    }
    obj = next;
  }
  vm->last = kept_last;
}

void snapshot_record(PinRecord& r) {
  ObjModule* m = r.module;
  if (m == nullptr) return;
  r.values.assign(m->variables.data, m->variables.data + m->variables.count);
  r.pinned_flags.resize(r.values.size());
  for (size_t i = 0; i < r.values.size(); i++)
    r.pinned_flags[i] = IS_OBJ(r.values[i]) && wrenGcIsMarked(AS_OBJ(r.values[i])) ? 1 : 0;
  r.functions_pinned = m->functions.count;
}

void refresh_class_pins(PinRecord& r) {
  for (ClassPin& p : r.class_pins) {
    ObjClass* meta = p.cls->obj.classObj;
    ObjClass* super = p.cls->superclass;
    p.meta_pinned = meta == nullptr || wrenGcIsMarked(&meta->obj);
    p.super_pinned = super == nullptr || wrenGcIsMarked(&super->obj);
  }
}

void drop_record(WrenVM* vm, PinRecord* r) {
  Globals& g = G();
  for (Obj* obj : r->pinned) {
    wrenGcSetMarked(obj, false);
    obj->next = wrenGcFirst(vm);
    wrenGcSetFirst(vm, obj);
    if (vm->last == nullptr) vm->last = obj;
    vm->objectCount++;
  }
  g.pinned_bytes -= std::min(g.pinned_bytes, r->bytes);
  g.pinned_objects -= (i64)r->pinned.size();
  delete r;
}

// --- marking ---------------------------------------------------------------------------------

// Objects per shared packet: big enough that taking one pays for the lock, small enough
// that an idle worker finds work soon.
constexpr i32 kPacket = 128;
// Roots are blackened on the calling thread until the frontier holds this many objects per
// worker (or after kSeedSteps objects), then split evenly between the workers.
constexpr i32 kSeedPerWorker = 64;
constexpr i32 kSeedSteps = 1024;

struct MarkPacket {
  i32 count = 0;
  Obj* items[kPacket];
};

// A worker's own gray objects: pushed and popped at the top by its owner only; packets
// for the others are cut from the bottom (the oldest, widest part of the frontier).
struct MarkStack {
  std::vector<Obj*> items;
  size_t base = 0;

  size_t size() const { return items.size() - base; }
  bool empty() const { return items.size() == base; }
  void clear() {
    items.clear();
    base = 0;
  }
  void push(Obj* obj) {
    if (items.size() == items.capacity() && base > 0) {
      items.erase(items.begin(), items.begin() + (std::ptrdiff_t)base);
      base = 0;
    }
    items.push_back(obj);
  }
  Obj* pop() {
    Obj* obj = items.back();
    items.pop_back();
    if (items.size() == base) clear();
    return obj;
  }
};

// Per-worker state on its own cache lines.
struct alignas(64) MarkWorker {
  MarkStack stack;
  MarkPacket* spare = nullptr;
  i64 bytes = 0;
};

// Guards the shared packets and the busy count; held for a few pointer moves, so it spins
// and gives the processor away only when the holder was descheduled.
struct alignas(64) MarkLock {
  std::atomic<bool> held{false};
  void lock() {
    int spins = 0;
    while (held.exchange(true, std::memory_order_acquire)) {
      while (held.load(std::memory_order_relaxed)) {
        if (++spins > 64) {
          std::this_thread::yield();
          spins = 0;
        }
      }
    }
  }
  void unlock() { held.store(false, std::memory_order_release); }
};

struct MarkContext {
  MarkLock lock;
  std::vector<MarkPacket*> full;   // shared work, guarded by lock
  std::vector<MarkPacket*> empty;  // recycled packets, guarded by lock
  i32 busy = 0;                    // workers holding work, guarded by lock
  // Read unlocked by the workers: how many packets are shared, and whether anyone holds work.
  alignas(64) std::atomic<i32> available{0};
  std::atomic<i32> busy_hint{0};
  i32 share_below = 1;
  std::vector<MarkWorker> workers;
  ~MarkContext() {
    for (MarkPacket* p : full) delete p;
    for (MarkPacket* p : empty) delete p;
    for (MarkWorker& w : workers) delete w.spare;
  }
};

MarkContext* g_mark = nullptr;

}  // namespace

// --- pinning: public --------------------------------------------------------------------------

i64 pinned_objects() { return G().pinned_objects; }
u64 pinned_bytes() { return G().pinned_bytes; }

void unpin_all(WrenVM* vm) {
  Globals& g = G();
  for (auto& entry : g.pins) drop_record(vm, entry.second);
  g.pins.clear();
  g.pinned_bytes = 0;
  g.pinned_objects = 0;
}

void pin_modules(WrenVM* vm) {
  Globals& g = G();
  if (!g.pin_code) {
    if (!g.pins.empty()) unpin_all(vm);
    return;
  }
  if (vm->compiler != nullptr) return;

  bool pinned_new = false;
  bool dropped = false;

  std::vector<ObjModule*> live;
  ObjMap* map = vm->modules;
  for (u32 i = 0; i < map->capacity; i++) {
    MapEntry& e = map->entries[i];
    if (IS_UNDEFINED(e.key) || !IS_MODULE(e.value)) continue;
    live.push_back(AS_MODULE(e.value));
  }
  for (auto it = g.pins.begin(); it != g.pins.end();) {
    if (std::find(live.begin(), live.end(), it->first) == live.end()) {
      drop_record(vm, it->second);
      it = g.pins.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  for (ObjModule* m : live) {
    PinRecord*& r = g.pins[m];
    if (!r) r = new PinRecord();
    size_t before = r->pinned.size();
    pin_module(*r, m);
    if (r->pinned.size() > before) pinned_new = true;
  }
  if (pinned_new) unlink_pinned(vm);
  // Pinned code is marked and out of the list: the VM's own collection would not look
  // through it. Until a frame step installs the sliced hook, collect whole through here
  // (which unpins first).
  if (g.pinned_objects > 0 && vm->config.collectFn == nullptr) vm->config.collectFn = collect_whole;
  if (pinned_new || dropped) {
    for (auto& entry : g.pins) {
      snapshot_record(*entry.second);
      refresh_class_pins(*entry.second);
    }
  }
}

bool sync_pins() {
  WrenVM* vm = script::vm();
  if (!vm || G().state != kIdle) return false;
  pin_modules(vm);
  return true;
}

namespace {

void mark_pinned_roots(WrenVM* vm) {
  Globals& g = G();
  for (auto& entry : g.pins) {
    PinRecord& r = *entry.second;
    for (ClassPin& p : r.class_pins) {
      ObjClass* c = p.cls;
      if (!p.meta_pinned) wrenGrayObj(vm, (Obj*)c->obj.classObj);
      if (!p.super_pinned) wrenGrayObj(vm, (Obj*)c->superclass);
      wrenGrayValue(vm, c->attributes);
      for (int i = p.closures_pinned; i < c->methodClosures.count; i++) wrenGrayObj(vm, c->methodClosures.data[i]);
    }
    for (ObjClosure* closure : r.closures_with_upvalues) {
      for (int i = 0; i < closure->fn->numUpvalues; i++) wrenGrayObj(vm, (Obj*)closure->upvalues[i]);
    }
    for (ObjFn* fn : r.fns_with_constants) {
      for (int i = 0; i < fn->constants.count; i++) wrenGrayValue(vm, fn->constants.data[i]);
    }
    ObjModule* m = r.module;
    if (m == nullptr) continue;
    for (int i = 0; i < m->variables.count; i++) {
      Value v = m->variables.data[i];
      bool covered = (size_t)i < r.values.size() && r.pinned_flags[(size_t)i] && r.values[(size_t)i] == v;
      if (!covered) wrenGrayValue(vm, v);
    }
    for (int i = r.functions_pinned; i < m->functions.count; i++) wrenGrayObj(vm, m->functions.data[i]);
  }
}

// Marks ref once: the plain load skips objects already marked without writing their line;
// the exchange decides which worker pushes it.
void mark_ref(void* context, Obj* ref) {
  if (!wrenGcTryMark(ref)) return;
  static_cast<MarkWorker*>(context)->stack.push(ref);
}

// Moves the bottom kPacket objects of w's stack into a shared packet.
void share_work(MarkContext& ctx, MarkWorker& w) {
  MarkPacket* p = w.spare;
  w.spare = nullptr;
  if (p == nullptr) {
    ctx.lock.lock();
    if (!ctx.empty.empty()) {
      p = ctx.empty.back();
      ctx.empty.pop_back();
    }
    ctx.lock.unlock();
    if (p == nullptr) p = new MarkPacket();
  }
  MarkStack& s = w.stack;
  std::memcpy(p->items, s.items.data() + s.base, sizeof(Obj*) * (size_t)kPacket);
  p->count = kPacket;
  s.base += (size_t)kPacket;
  ctx.lock.lock();
  ctx.full.push_back(p);
  ctx.available.store((i32)ctx.full.size(), std::memory_order_relaxed);
  ctx.lock.unlock();
}

// Takes a shared packet onto w's empty stack. A worker holding work (holding) that finds
// none stops counting as busy.
bool take_work(MarkContext& ctx, MarkWorker& w, bool holding) {
  ctx.lock.lock();
  if (ctx.full.empty()) {
    if (holding) ctx.busy_hint.store(--ctx.busy, std::memory_order_relaxed);
    ctx.lock.unlock();
    return false;
  }
  MarkPacket* p = ctx.full.back();
  ctx.full.pop_back();
  ctx.available.store((i32)ctx.full.size(), std::memory_order_relaxed);
  if (!holding) ctx.busy_hint.store(++ctx.busy, std::memory_order_relaxed);
  for (i32 i = 0; i < p->count; i++) w.stack.push(p->items[i]);
  if (w.spare == nullptr) {
    w.spare = p;
  } else {
    ctx.empty.push_back(p);
  }
  ctx.lock.unlock();
  return true;
}

void mark_worker_body(MarkContext& ctx, MarkWorker& w) {
  bool holding = false;
  for (;;) {
    if (w.stack.empty()) {
      if (take_work(ctx, w, holding)) {
        holding = true;
      } else {
        holding = false;
        u32 idle = 0;
        for (;;) {
          if (ctx.available.load(std::memory_order_relaxed) > 0 && take_work(ctx, w, false)) {
            holding = true;
            break;
          }
          // Nobody holds work and nothing is shared: only a holder can share more.
          if (ctx.busy_hint.load(std::memory_order_relaxed) == 0 &&
              ctx.available.load(std::memory_order_relaxed) == 0) {
            return;
          }
          if (++idle < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          } else {
            std::this_thread::yield();
          }
        }
      }
    }
    Obj* obj = w.stack.pop();
    w.bytes += (i64)wrenGcBlacken(obj, mark_ref, &w);
    if (w.stack.size() >= (size_t)(2 * kPacket) &&
        ctx.available.load(std::memory_order_relaxed) < ctx.share_below) {
      share_work(ctx, w);
    }
  }
}

void mark_worker(u32 start, u32 end, u32 thread, void* user) {
  MarkContext& ctx = *static_cast<MarkContext*>(user);
  MarkWorker& w = ctx.workers[thread < ctx.workers.size() ? thread : 0];
  for (u32 i = start; i < end; i++) mark_worker_body(ctx, w);
}

void blacken_parallel(WrenVM* vm) {
  Globals& g = G();
  if (!g_mark) g_mark = new MarkContext();
  MarkContext& ctx = *g_mark;
  u32 threads = tasks::initialized() ? tasks::thread_count() : 1;
  if (threads < 1) threads = 1;
  u32 used = g.mark_workers >= 1 && (u32)g.mark_workers <= threads ? (u32)g.mark_workers : threads;
  g.mark_workers_used = (int)used;
  ctx.workers.resize(threads);
  for (MarkWorker& w : ctx.workers) {
    w.stack.clear();
    w.bytes = 0;
  }

  // Seed: blacken on this thread until the frontier is wide enough to split.
  MarkWorker& seed = ctx.workers[0];
  for (int i = 0; i < vm->grayCount; i++) seed.stack.push(vm->gray[i]);
  vm->grayCount = 0;
  const size_t wide = (size_t)kSeedPerWorker * used;
  for (int steps = 0; !seed.stack.empty() && seed.stack.size() < wide && steps < kSeedSteps; steps++) {
    seed.bytes += (i64)wrenGcBlacken(seed.stack.pop(), mark_ref, &seed);
  }

  // Split the frontier evenly into packets, at least one per worker when there is enough.
  size_t n = seed.stack.size();
  size_t per = (n + used - 1) / used;
  if (per > (size_t)kPacket) per = (size_t)kPacket;
  if (per < 1) per = 1;
  ctx.empty.insert(ctx.empty.end(), ctx.full.begin(), ctx.full.end());
  ctx.full.clear();
  for (size_t i = 0; i < n; i += per) {
    MarkPacket* p = nullptr;
    if (!ctx.empty.empty()) {
      p = ctx.empty.back();
      ctx.empty.pop_back();
    } else {
      p = new MarkPacket();
    }
    size_t count = std::min(per, n - i);
    std::memcpy(p->items, seed.stack.items.data() + seed.stack.base + i, sizeof(Obj*) * count);
    p->count = (i32)count;
    ctx.full.push_back(p);
  }
  seed.stack.clear();
  ctx.available.store((i32)ctx.full.size(), std::memory_order_relaxed);
  ctx.busy = 0;
  ctx.busy_hint.store(0, std::memory_order_relaxed);
  ctx.share_below = (i32)used;
  if (ctx.full.empty()) {
    // The seeding reached everything: no worker ran.
    g.mark_workers_used = 0;
  } else if (tasks::initialized()) {
    tasks::run_wait(mark_worker, used, &ctx);
  } else {
    mark_worker(0, 1, 0, &ctx);
  }
  for (MarkWorker& w : ctx.workers) vm->bytesAllocated += (u64)w.bytes;
}

void blacken(WrenVM* vm) {
  Globals& g = G();
  if (g.parallel_mark && vm->compiler == nullptr && vm->grayCount > 0) {
    blacken_parallel(vm);
  } else {
    g.mark_workers_used = 0;
    wrenBlackenObjects(vm);
  }
}

// --- sweeping --------------------------------------------------------------------------------

void free_object(WrenVM* vm, Obj* obj) { wrenFreeObj(vm, obj); }

void background_job(u32, u32, u32, void* user) {
  BackgroundSweep& job = *static_cast<BackgroundSweep*>(user);
  Globals& g = G();
  WrenVM* vm = job.vm;
  double start = clock();
  Obj* prev = g.previous_live;
  Obj* o = job.resumed ? g.cursor : wrenGcFirst(vm);
  job.resumed = true;
  u64 n = 0;
  if (o != job.stop) {
    for (;;) {
      n++;
      Obj* next = o->next;
      u32 kind = kind_of(o);
      if (wrenGcIsMarked(o)) {
        wrenGcSetMarked(o, false);
        job.live++;
        if (kind < (u32)kKindCount) job.live_kinds[kind]++;
        prev = o;
      } else {
        if (prev != nullptr)
          prev->next = next;
        else
          wrenGcSetFirst(vm, next);
        job.unreached++;
        if (kind < (u32)kKindCount) job.dead_kinds[kind]++;
        if (kind == OBJ_FOREIGN)
          job.foreign.push_back(o);
        else
          wrenGcReleaseOnWorker(vm, o);
      }
      o = next;
      if (o == job.stop) break;
      if (n % (u64)job.clock_every == 0 && (clock() - start) * 1000.0 > job.budget) break;
    }
  }
  job.visited += n;
  g.previous_live = prev;
  g.cursor = o;
  job.reached = o == job.stop;
  job.worker_seconds += clock() - start;
  job.in_flight.store(0, std::memory_order_release);
}

void finish_background(WrenVM* vm) {
  Globals& g = G();
  BackgroundSweep& job = g_job;
  Obj* stop = job.stop;
  if (stop != nullptr) {
    job.visited++;
    u32 kind = kind_of(stop);
    if (wrenGcIsMarked(stop)) {
      wrenGcSetMarked(stop, false);
      job.live++;
      if (kind < (u32)kKindCount) job.live_kinds[kind]++;
    } else {
      Obj* prev = g.previous_live;
      if (prev != nullptr)
        prev->next = stop->next;
      else
        wrenGcSetFirst(vm, stop->next);
      if (vm->last == stop) vm->last = prev;
      job.unreached++;
      if (kind < (u32)kKindCount) job.dead_kinds[kind]++;
      free_object(vm, stop);
    }
  }
  if (g.tracked) {
    Cycle& c = g.current;
    c.live_objects += job.live;
    for (int k = 0; k < kKindCount; k++) {
      c.live_kinds[k] += job.live_kinds[k];
      c.dead_kinds[k] += job.dead_kinds[k];
    }
    c.swept += job.visited;
    c.unreached += job.unreached;
    c.freed += job.unreached;
    c.background = job.worker_seconds;
  }
}

void start_background(WrenVM* vm) {
  Globals& g = G();
  BackgroundSweep& job = g_job;
  job.vm = vm;
  job.stop = g.stop;
  job.resumed = false;
  job.reached = false;
  job.foreign.clear();
  job.visited = job.unreached = job.live = 0;
  std::memset(job.live_kinds, 0, sizeof(job.live_kinds));
  std::memset(job.dead_kinds, 0, sizeof(job.dead_kinds));
  job.worker_seconds = 0.0;
  g.cursor = nullptr;
  g.previous_live = nullptr;
}

// Waits for the slice in flight. The wait helps the task system, so the caller runs the slice
// itself when no worker took it (on a machine of one core there is none).
void wait_slice(BackgroundSweep& job) {
  if (job.task) {
    tasks::wait(job.task);
    tasks::destroy(job.task);
    job.task = nullptr;
  }
  while (job.in_flight.load(std::memory_order_acquire) > 0) std::this_thread::yield();
}

bool poll_background(WrenVM* vm) {
  Globals& g = G();
  BackgroundSweep& job = g_job;
  if (job.in_flight.load(std::memory_order_acquire) > 0) return false;
  wait_slice(job);
  for (Obj* obj : job.foreign) free_object(vm, obj);
  job.foreign.clear();
  if (job.stop == nullptr || job.reached) {
    finish_background(vm);
    return true;
  }
  job.clock_every = g.clock_every < 1 ? 1 : g.clock_every;
  job.budget = g.background_ms;
  job.in_flight.store(1, std::memory_order_release);
  // Without a worker nothing would run the slice beside the caller: it runs here.
  if (tasks::initialized() && tasks::thread_count() > 1) job.task = tasks::start(background_job, 1, &job);
  if (!job.task)
    background_job(0, 1, 0, &job);
  return false;
}

void prepare_sweep(WrenVM* vm) {
  Globals& g = G();
  g.stop = vm->last;
  if (!g.background_sweep)
    g.background = false;
  else
    g.background = vm->config.traceFn == nullptr || vm->config.trackAllocations == 0;
  if (g.background) start_background(vm);
}

void finish_synchronously(WrenVM* vm) {
  Globals& g = G();
  while (g.state != kIdle) {
    mark_step(vm);
    sweep_step(vm);
    free_step(vm);
    if (g.state == kSweeping && g.background) wait_slice(g_job);
  }
}

// --- configuration ----------------------------------------------------------------------------

void read_config() {
  Globals& g = G();
  bool have = config::initialized();
  g.pin_code = have ? config::get_bool("vorn.script.gc_pin", true) : true;
  g.parallel_mark = have ? config::get_bool("vorn.script.gc_parallel_mark", true) : true;
  set_mark_workers(have ? (int)config::get_number("vorn.script.gc_mark_workers", 0.0) : 0);
  g.background_sweep = have ? config::get_bool("vorn.script.gc_background_sweep", true) : true;
  set_background_ms(have ? config::get_number("vorn.script.gc_background_ms", 8.0) : 8.0);
}

}  // namespace

// --- driver ------------------------------------------------------------------------------------

void init(vn::Allocator* allocator) {
  Globals& g = G();
  if (!g.to_free && allocator) g.to_free = VN_NEW_TAG(allocator, "init", vn::Array<Obj*>, allocator, 8);
  if (plot::initialized()) {
    const ID32 seconds = core::id32("time_seconds");
    const ID32 count = core::id32("count");
    plot::define(kPlotDuration, plot::kNormal, 60, seconds);
    plot::define(kPlotMark, plot::kNormal, 60, seconds);
    plot::define(kPlotSweep, plot::kNormal, 60, seconds);
    plot::define(kPlotSwept, plot::kNormal, 60, count);
    plot::define(kPlotSweepFrames, plot::kNormal, 60, count);
    plot::define(kPlotFrequency, plot::kNormal, 60, seconds);
    plot::define(kPlotFree, plot::kNormal, 60, seconds);
    plot::define(kPlotFreeFrames, plot::kNormal, 60, count);
    plot::define(kPlotFreed, plot::kNormal, 60, count);
  }
}

void set_ready() {
  Globals& g = G();
  g.ready = true;
  read_config();
  if (!g.config_connected && wire::running()) {
    g.config_connected = true;
    wire::connect(wire::make_id("vorn.config.change"), [](u64, u32 block, u32 instance) {
      if (!vorn::blocks::valid_block(block)) return;
      i32 f = vorn::blocks::get_field_index(block, core::id32("config_id"));
      if (f < 0) return;
      if (vorn::blocks::field_value(block, instance, f).as.id_32 != core::id32("vorn.script")) return;
      read_config();
    });
  }
}

void set_ready_flag(bool ready) { G().ready = ready; }

void tick(WrenVM* vm) {
  if (!vm) return;
  Globals& g = G();
  vm->config.collectFn = setting_bool(kFrameGcSetting, true) ? start_cycle : collect_whole;
  const script::HeapSettings heap = script::heap_settings(50);
  vm->config.heapGrowthPercent = heap.growth_percent;
  vm->config.minHeapSize = heap.min_bytes;
  vm->config.initialHeapSize = heap.initial_bytes;

  bool track = tracking();
  u64 allocated = 0;
  if (track) {
    allocated = vm->bytesAllocated > g.heap_at_last_step ? vm->bytesAllocated - g.heap_at_last_step : 0;
    g.allocation_since_record += allocated;
  }
  State before = g.state;
  bool begun = g.cycle_begun;
  g.cycle_begun = false;
  double start = clock();

  mark_step(vm);
  if (before != kMarking) {
    sweep_step(vm);
    free_step(vm);
  }

  if (track) {
    double elapsed = clock() - start;
    if (before != kIdle && g.tracked) {
      if (elapsed > g.current.worst_frame) g.current.worst_frame = elapsed;
      if (g.state == kIdle && g.cycles_written > 0) {
        Cycle& newest = g.cycles[(g.cycles_written - 1) % kCycleCapacity];
        if (newest.cycle == g.current.cycle) newest.worst_frame = g.current.worst_frame;
      }
    }
    FrameSample& s = g.frames[g.frames_written % kFrameCapacity];
    s.frame = frame_index();
    s.gc_seconds = elapsed + g.whole_time_frame;
    s.state = g.state;
    s.heap = vm->bytesAllocated;
    s.next_gc = vm->nextGC;
    s.to_free = g.to_free ? vn::array::size(*g.to_free) : 0;
    s.cycle_begun = begun;
    s.allocated = allocated;
    g.frames_written++;
  }
  g.whole_time_frame = 0.0;
  g.heap_at_last_step = vm->bytesAllocated;
}

void shutdown(WrenVM* vm) {
  if (!vm) return;
  finish_synchronously(vm);
  unpin_all(vm);
  if (vm->config.collectFn == start_cycle || vm->config.collectFn == collect_whole) vm->config.collectFn = nullptr;
}

void start_cycle(WrenVM* vm) {
  Globals& g = G();
  if (!g.ready || runtime::quitting()) {
    collect_whole(vm);
    return;
  }
  if (g.state != kIdle) {
    // Back-pressure: a cycle that lags far behind the allocations is finished here.
    if (vm->bytesAllocated / 2 > vm->nextGC) finish_synchronously(vm);
    return;
  }
  g.slice_ms = setting_number(kSliceMsSetting, 1.0);
  pin_modules(vm);
  begin_record(vm, false);
  g.current.slice_ms = g.slice_ms;
  g.state = kMarking;
  Zone zone("vorn.script.gc");
  double now = clock();
  record_plot(kPlotFrequency, now - g.last_sliced_start);
  g.last_sliced_start = now;
}

void collect_whole(WrenVM* vm) {
  Globals& g = G();
  finish_synchronously(vm);
  unpin_all(vm);
  begin_record(vm, true);
  double start = clock();
  wrenCollectGarbage(vm);
  double took = clock() - start;
  g.current.duration = took;
  g.current.mark = took;
  g.current.worst_frame = took;
  g.current.bytes_live = vm->bytesAllocated;
  g.current.next_gc = vm->nextGC;
  g.current.end_frame = frame_index();
  g.whole_time_frame += took;
  commit_record();
}

void mark_step(WrenVM* vm) {
  Globals& g = G();
  if (g.state != kMarking) return;
  double mark_start = clock();
  g.current.bytes_before = vm->bytesAllocated;
  vm->bytesAllocated = 0;
  bool tracked = g.tracked;
  Cycle& c = g.current;
  double t = clock();
  auto phase_end = [&](int index) {
    double now = clock();
    if (tracked) c.mark_steps[index] = now - t;
    t = now;
  };
  // The VM's root groups, each timed as one mark step.
  static const char* const kRootZones[WREN_ROOT_GROUPS] = {"gc.modules", "gc.temp_roots", "gc.fiber",
                                                           "gc.handles", "gc.compiler",   "gc.symbols"};
  c.temp_roots = (u64)vm->numTempRoots;
  for (int group = 0; group < WREN_ROOT_GROUPS; group++) {
    {
      Zone zone(kRootZones[group]);
      vm->bytesAllocated += wrenGcMarkRootGroup(vm, (WrenRootGroup)group, wrenGcGray, vm);
      if (group == WREN_ROOTS_HANDLES && tracked) {
        for (WrenHandle* h = vm->handles; h != nullptr; h = h->next) {
          c.handles++;
          u32 kind = IS_OBJ(h->value) ? AS_OBJ(h->value)->type : (u32)kKindCount;
          c.handle_kinds[kind < (u32)kKindCount ? kind : (u32)kKindCount]++;
        }
      }
    }
    phase_end(group);
  }
  {
    Zone zone("gc.pinned");
    mark_pinned_roots(vm);
  }
  phase_end(6);
  {
    Zone zone("gc.blacken");
    blacken(vm);
  }
  phase_end(7);

  vm->bytesAllocated += g.pinned_bytes;
  u64 live = vm->bytesAllocated;
  u64 threshold = live + live * (u64)(i64)vm->config.heapGrowthPercent / 100;
  if (threshold < vm->config.minHeapSize) threshold = vm->config.minHeapSize;
  vm->nextGC = threshold;

  double seconds = clock() - mark_start;
  record_plot(kPlotMark, seconds);
  c.mark = seconds;
  c.bytes_live = live;
  c.next_gc = threshold;
  prepare_sweep(vm);
  g.state = kSweeping;
}

void sweep_step(WrenVM* vm) {
  Globals& g = G();
  if (g.state != kSweeping) return;
  double start = clock();
  Zone zone("gc.sweep");
  g.sweep_counter++;
  Cycle& c = g.current;
  bool complete = false;

  if (g.background) {
    complete = poll_background(vm);
    double elapsed = clock() - start;
    if (g.tracked) {
      c.sweep_frames++;
      c.sweep += elapsed;
      c.sweep_max = std::max(c.sweep_max, elapsed);
    }
  } else {
    u64 visited = 0, unreached = 0;
    if (g.stop == nullptr) {
      complete = true;
    } else {
      const u64 every = (u64)(g.clock_every < 1 ? 1 : g.clock_every);
      Obj* o = g.cursor ? g.cursor : wrenGcFirst(vm);
      while (o != nullptr) {
        Obj* next = o->next;
        u32 kind = kind_of(o);
        if (wrenGcIsMarked(o)) {
          wrenGcSetMarked(o, false);
          if (g.tracked) {
            c.live_objects++;
            if (kind < (u32)kKindCount) c.live_kinds[kind]++;
          }
          g.previous_live = o;
        } else {
          if (g.previous_live)
            g.previous_live->next = next;
          else
            wrenGcSetFirst(vm, next);
          if (vm->last == o) vm->last = g.previous_live;
          if (g.tracked && kind < (u32)kKindCount) c.dead_kinds[kind]++;
          if (g.to_free) vn::array::push(*g.to_free, o);
          unreached++;
        }
        visited++;
        if (o == g.stop) {
          g.cursor = nullptr;
          complete = true;
          break;
        }
        g.cursor = next;
        if (visited % every == 0 && (clock() - start) * 1000.0 > g.slice_ms) break;
        o = next;
      }
      if (o == nullptr) complete = true;
      if (!g.to_free) {
        // Without a to-free array (init never ran) the unreached are lost to the list:
        // never expected, since init runs before any VM exists.
      }
    }
    double elapsed = clock() - start;
    record_plot(kPlotSweep, elapsed);
    record_plot(kPlotSwept, (double)visited);
    if (g.tracked) {
      c.sweep_frames++;
      c.sweep += elapsed;
      c.sweep_max = std::max(c.sweep_max, elapsed);
      c.swept += visited;
      c.unreached += unreached;
    }
  }

  if (complete) {
    record_plot(kPlotSweepFrames, (double)g.sweep_counter);
    g.previous_live = nullptr;
    g.cursor = nullptr;
    g.stop = nullptr;
    g.sweep_counter = 0;
    g.state = kFreeing;
  }
}

void free_step(WrenVM* vm) {
  Globals& g = G();
  if (g.state != kFreeing) return;
  g.free_counter++;
  double start = clock();
  u64 freed = 0;
  const u64 every = (u64)(g.clock_every < 1 ? 1 : g.clock_every);
  bool capped = g.free_counter > g.free_max_frames;
  if (g.to_free) {
    while (vn::array::size(*g.to_free) > 0) {
      Obj* obj = vn::array::pop(*g.to_free);
      free_object(vm, obj);
      freed++;
      if (capped) {
        g.current.free_capped = true;
        continue;
      }
      if (freed % every == 0 && (clock() - start) * 1000.0 > g.slice_ms) break;
    }
  }
  double elapsed = clock() - start;
  record_plot(kPlotFree, elapsed);
  record_plot(kPlotFreed, (double)freed);
  Cycle& c = g.current;
  if (g.tracked) {
    c.free_frames++;
    c.free += elapsed;
    c.free_max = std::max(c.free_max, elapsed);
    c.freed += freed;
  }
  if (!g.to_free || vn::array::size(*g.to_free) == 0) {
    g.state = kIdle;
    double now = clock();
    record_plot(kPlotFreeFrames, (double)g.free_counter);
    record_plot(kPlotDuration, now - c.start);
    g.free_counter = 0;
    c.duration = now - c.start;
    c.end_frame = frame_index();
    commit_record();
  }
}

State state() { return G().state; }

const char* state_name(State s) {
  switch (s) {
    case kIdle: return "idle";
    case kMarking: return "marking";
    case kSweeping: return "sweeping";
    case kFreeing: return "freeing";
  }
  return "?";
}

u64 bytes_allocated() {
  WrenVM* vm = script::vm();
  return vm ? vm->bytesAllocated : 0;
}

u64 next_gc() {
  WrenVM* vm = script::vm();
  return vm ? vm->nextGC : 0;
}

i64 to_free() { return G().to_free ? (i64)vn::array::size(*G().to_free) : 0; }
bool frame_gc_ready() { return G().ready; }

void collect_start() {
  WrenVM* vm = script::vm();
  if (vm && G().state == kIdle) start_cycle(vm);
}

// Both collections finish a cycle already under way first (one started by an allocation
// advances only with frame ticks), then run and record a whole cycle of their own.
double collect_full() {
  WrenVM* vm = script::vm();
  if (!vm) return -1.0;
  collect_whole(vm);
  return G().current.duration;
}

bool collect_sliced_with(void (*between)(void* user), void* user) {
  WrenVM* vm = script::vm();
  Globals& g = G();
  if (!vm || !g.ready) return false;
  finish_synchronously(vm);
  start_cycle(vm);
  mark_step(vm);
  if (between) between(user);
  while (g.state != kIdle) {
    sweep_step(vm);
    free_step(vm);
    if (g.state == kSweeping && g.background) wait_slice(g_job);
  }
  return true;
}

bool collect_sliced() { return collect_sliced_with(nullptr, nullptr); }

void wait_for_sweep(WrenVM* vm) {
  if (!vm || g_job.vm != vm) return;
  wait_slice(g_job);
}

// --- history -----------------------------------------------------------------------------------

void watch() {
  G().watching = true;
  G().watch_frame = frame_index();
}

bool tracking() { return G().watching && frame_index() <= G().watch_frame + 2; }
u64 cycle_count() { return G().cycle_counter; }
u64 cycles_written() { return G().cycles_written; }
u64 cycle_capacity() { return kCycleCapacity; }

const Cycle* cycle_at(u64 index) {
  Globals& g = G();
  if (index >= g.cycles_written || g.cycles_written - index > kCycleCapacity) return nullptr;
  return &g.cycles[index % kCycleCapacity];
}

const Cycle* current_cycle() { return &G().current; }
u64 frames_written() { return G().frames_written; }
u64 frame_capacity() { return kFrameCapacity; }

const FrameSample* frame_at(u64 index) {
  Globals& g = G();
  if (index >= g.frames_written || g.frames_written - index > kFrameCapacity) return nullptr;
  return &g.frames[index % kFrameCapacity];
}

void clear_history() {
  G().cycles_written = 0;
  G().frames_written = 0;
}

// --- tunables ----------------------------------------------------------------------------------

int clock_every() { return G().clock_every; }
int set_clock_every(int every) { return G().clock_every = every < 2 ? 1 : every; }
i64 free_max_frames() { return G().free_max_frames; }
void set_free_max_frames(i64 frames) { G().free_max_frames = frames < 2 ? 1 : frames; }
bool pin_code() { return G().pin_code; }
void set_pin_code(bool on) { G().pin_code = on; }
bool parallel_mark() { return G().parallel_mark; }
void set_parallel_mark(bool on) { G().parallel_mark = on; }
int mark_workers() { return G().mark_workers; }
void set_mark_workers(int workers) { G().mark_workers = workers < 0 ? 0 : workers; }
bool background_sweep() { return G().background_sweep; }
void set_background_sweep(bool on) { G().background_sweep = on; }
double background_ms() { return G().background_ms; }
double set_background_ms(double ms) { return G().background_ms = ms < 0.1 ? 0.1 : ms; }
int mark_workers_used() { return G().mark_workers_used; }

// --- heap statistics ---------------------------------------------------------------------------

namespace {

const char* const kKindNames[kKindCount] = {"class", "closure", "fiber",  "fn",     "foreign", "instance", "list",
                                            "map",   "module",  "range",  "result", "option",  "string",   "upvalue"};

struct CaptureWalk {
  std::vector<Obj*> stack;
  i64 objects = 0;
  i64 bytes = 0;
  KindPair kinds[kKindCount] = {};
};

// Pushes an object into a walk: once, and never code.
bool walk_push(CaptureWalk& w, Obj* obj) {
  if (obj == nullptr || wrenGcIsMarked(obj)) return false;
  if (obj->type == OBJ_CLASS || obj->type == OBJ_FN || obj->type == OBJ_MODULE) return false;
  wrenGcSetMarked(obj, true);
  w.stack.push_back(obj);
  return true;
}

bool walk_push_value(CaptureWalk& w, Value v) { return IS_OBJ(v) && walk_push(w, AS_OBJ(v)); }

void walk_capture(CaptureWalk& w) {
  while (!w.stack.empty()) {
    Obj* obj = w.stack.back();
    w.stack.pop_back();
    i64 size = wrenGcObjectSize(obj);
    w.objects++;
    w.bytes += size;
    if (obj->type < (u32)kKindCount) {
      w.kinds[obj->type].count++;
      w.kinds[obj->type].bytes += size;
    }
    switch ((ObjType)obj->type) {
      case OBJ_CLOSURE: {
        ObjClosure* c = (ObjClosure*)obj;
        for (int i = 0; i < c->fn->numUpvalues; i++) walk_push(w, (Obj*)c->upvalues[i]);
        break;
      }
      case OBJ_FIBER: {
        ObjFiber* f = (ObjFiber*)obj;
        for (Value* slot = f->stack; slot < f->stackTop; slot++) walk_push_value(w, *slot);
        for (int i = 0; i < f->numFrames; i++) walk_push(w, &f->frames[i].closure->obj);
        walk_push_value(w, f->error);
        walk_push(w, (Obj*)f->caller);
        break;
      }
      case OBJ_INSTANCE: {
        ObjInstance* inst = (ObjInstance*)obj;
        int fields = inst->obj.classObj ? inst->obj.classObj->numFields : 0;
        for (int i = 0; i < fields; i++) walk_push_value(w, inst->fields[i]);
        break;
      }
      case OBJ_LIST: {
        ObjList* l = (ObjList*)obj;
        for (int i = 0; i < l->elements.count; i++) walk_push_value(w, l->elements.data[i]);
        break;
      }
      case OBJ_MAP: {
        ObjMap* m = (ObjMap*)obj;
        for (u32 i = 0; i < m->capacity; i++) {
          if (IS_UNDEFINED(m->entries[i].key)) continue;
          walk_push_value(w, m->entries[i].key);
          walk_push_value(w, m->entries[i].value);
        }
        break;
      }
      case OBJ_RESULT: walk_push_value(w, ((ObjResult*)obj)->value); break;
      case OBJ_OPTION: walk_push_value(w, ((ObjOption*)obj)->value); break;
      case OBJ_UPVALUE: {
        // An open upvalue holds its fiber alive.
        ObjUpvalue* u = (ObjUpvalue*)obj;
        walk_push_value(w, *u->value);
        walk_push(w, (Obj*)u->fiber);
        break;
      }
      default: break;
    }
  }
}

HeapRoot make_root(const std::string& owner, const std::string& name, i32 kind, const CaptureWalk& w) {
  HeapRoot r;
  r.owner = owner;
  r.name = name;
  r.root_kind = kind;
  r.objects = w.objects;
  r.bytes = w.bytes;
  std::memcpy(r.kinds, w.kinds, sizeof(r.kinds));
  return r;
}

// Pushes the upvalues of the closures in a class's method table.
bool push_statics(CaptureWalk& w, ObjClass* cls) {
  bool pushed = false;
  if (!cls) return false;
  for (int i = 0; i < cls->methods.count; i++) {
    Method& m = cls->methods.data[i];
    if (m.type != METHOD_BLOCK || m.as.closure == nullptr) continue;
    ObjClosure* c = m.as.closure;
    for (int u = 0; u < c->fn->numUpvalues; u++)
      if (walk_push(w, (Obj*)c->upvalues[u])) pushed = true;
  }
  return pushed;
}

}  // namespace

i32 kind_count() { return kKindCount; }
const char* kind_name(u32 kind) { return kind < (u32)kKindCount ? kKindNames[kind] : "?"; }

std::string describe_object(const void* object) {
  if (!object) return "?";
  char text[256];
  wrenGcDescribe((const Obj*)object, text, sizeof(text));
  return text;
}

void count_objects(i64* counters, int n) {
  if (n > 0) std::memset(counters, 0, sizeof(i64) * (size_t)n);
  WrenVM* vm = script::vm();
  Globals& g = G();
  if (!vm || g.state != kIdle) return;
  for (Obj* obj = wrenGcFirst(vm); obj != nullptr; obj = obj->next)
    if (obj->type < (u32)n) counters[obj->type]++;
  for (auto& entry : g.pins)
    for (Obj* obj : entry.second->pinned)
      if (obj->type < (u32)n) counters[obj->type]++;
}

bool capture_heap(HeapCapture* capture, bool collect_first) {
  if (!capture) return false;
  *capture = HeapCapture{};
  WrenVM* vm = script::vm();
  Globals& g = G();
  if (!vm || g.state != kIdle) return false;
  unpin_all(vm);
  if (collect_first) {
    i64 before = 0;
    for (Obj* obj = wrenGcFirst(vm); obj != nullptr; obj = obj->next) before++;
    double t = clock();
    collect_whole(vm);
    capture->collect_took = clock() - t;
    capture->collected_objects = before;
  }

  double start = clock();
  HeapCapture& c = *capture;
  std::vector<HeapObject> biggest;
  i64 threshold = 0;
  std::unordered_map<std::string, size_t> class_rows;
  for (Obj* obj = wrenGcFirst(vm); obj != nullptr; obj = obj->next) {
    i64 size = wrenGcObjectSize(obj);
    c.objects++;
    c.bytes += size;
    if (obj->type < (u32)kKindCount) {
      c.kinds[obj->type].count++;
      c.kinds[obj->type].bytes += size;
    }
    if (obj->type == OBJ_CLASS) {
      ObjClass* cls = (ObjClass*)obj;
      c.method_slots += cls->methods.count;
      for (int i = 0; i < cls->methods.count; i++)
        if (cls->methods.data[i].type != METHOD_NONE) c.method_slots_used++;
      c.method_closures += cls->methodClosures.count;
    } else if (obj->type == OBJ_FOREIGN || obj->type == OBJ_INSTANCE) {
      std::string name = wrenGcClassName(obj->classObj);
      bool foreign = obj->type == OBJ_FOREIGN;
      std::string key = name + (foreign ? "|foreign" : "|instance");
      auto it = class_rows.find(key);
      if (it == class_rows.end()) {
        it = class_rows.emplace(key, c.classes.size()).first;
        HeapClass row;
        row.name = name;
        row.foreign = foreign;
        c.classes.push_back(row);
      }
      c.classes[it->second].count++;
      c.classes[it->second].bytes += size;
    }
    if (biggest.size() < 100 || size > threshold) {
      biggest.push_back(HeapObject{(i32)obj->type, size, describe_object(obj)});
      if (biggest.size() > 200) {
        std::stable_sort(biggest.begin(), biggest.end(),
                         [](const HeapObject& a, const HeapObject& b) { return a.bytes > b.bytes; });
        biggest.resize(100);
        threshold = biggest.back().bytes;
      }
    }
  }
  std::stable_sort(biggest.begin(), biggest.end(),
                   [](const HeapObject& a, const HeapObject& b) { return a.bytes > b.bytes; });
  if (biggest.size() > 100) biggest.resize(100);
  c.biggest = std::move(biggest);
  if (collect_first) c.collected_objects -= c.objects;

  // Module variables and class statics.
  for (Obj* obj = wrenGcFirst(vm); obj != nullptr; obj = obj->next) {
    if (obj->type != OBJ_MODULE) continue;
    ObjModule* m = (ObjModule*)obj;
    std::string owner = m->name ? m->name->value : "core";
    for (int i = 0; i < m->variables.count; i++) {
      std::string name = i < m->variableNames.count ? m->variableNames.data[i]->value : "?";
      Value v = m->variables.data[i];
      CaptureWalk w;
      if (IS_CLASS(v)) {
        ObjClass* cls = AS_CLASS(v);
        bool pushed = push_statics(w, cls);
        pushed = push_statics(w, cls->obj.classObj) || pushed;
        if (pushed) {
          walk_capture(w);
          c.roots.push_back(make_root(owner, name + " statics", 1, w));
        }
      } else if (walk_push_value(w, v)) {
        walk_capture(w);
        c.roots.push_back(make_root(owner, name, 0, w));
      }
    }
  }
  // Native handles, grouped by what they hold.
  std::vector<std::pair<std::string, CaptureWalk>> groups;
  for (WrenHandle* h = vm->handles; h != nullptr; h = h->next) {
    std::string label = "values";
    Obj* obj = IS_OBJ(h->value) ? AS_OBJ(h->value) : nullptr;
    if (obj && obj->type < (u32)kKindCount) {
      label = kind_name(obj->type);
      if (obj->type == OBJ_CLOSURE) {
        ObjFn* fn = ((ObjClosure*)obj)->fn;
        const char* module = fn->module && fn->module->name ? fn->module->name->value : "core";
        const char* name = fn->debug && fn->debug->name ? fn->debug->name : "?";
        label = std::string("closure ") + module + " " + name;
      }
    }
    size_t index = 0;
    while (index < groups.size() && groups[index].first != label) index++;
    if (index == groups.size()) groups.emplace_back(label, CaptureWalk{});
    if (obj) walk_push(groups[index].second, obj);
    walk_capture(groups[index].second);
  }
  for (auto& group : groups) c.roots.push_back(make_root("native handles", group.first, 2, group.second));
  // The running fiber.
  {
    CaptureWalk w;
    walk_push(w, (Obj*)vm->fiber);
    walk_capture(w);
    c.roots.push_back(make_root("fiber", "running", 3, w));
  }

  for (Obj* obj = wrenGcFirst(vm); obj != nullptr; obj = obj->next) wrenGcSetMarked(obj, false);

  std::memcpy(c.rest_kinds, c.kinds, sizeof(c.rest_kinds));
  i64 root_objects = 0, root_bytes = 0;
  for (const HeapRoot& r : c.roots) {
    root_objects += r.objects;
    root_bytes += r.bytes;
    for (int k = 0; k < kKindCount; k++) {
      c.rest_kinds[k].count -= r.kinds[k].count;
      c.rest_kinds[k].bytes -= r.kinds[k].bytes;
    }
  }
  c.unretained_objects = c.objects - root_objects;
  c.unretained_bytes = std::max<i64>(0, c.bytes - root_bytes);
  c.vm_bytes = vm->bytesAllocated;
  double now = clock();
  c.took = now - start;
  c.captured_at = now;
  c.frame = frame_index();
  c.valid = true;
  return true;
}

bool class_script_methods(WrenHandle* value, std::string* class_name, std::vector<std::string>* methods) {
  if (!value || !IS_CLASS(value->value)) return false;
  const ObjClass* cls = AS_CLASS(value->value);
  class_name->assign(cls->name->value, cls->name->length);
  for (int i = 0; i < cls->methods.count; i++) {
    const Method& m = cls->methods.data[i];
    if (m.type != METHOD_BLOCK || !m.as.closure || !m.as.closure->fn->debug || !m.as.closure->fn->debug->name) continue;
    methods->push_back(m.as.closure->fn->debug->name);
  }
  return true;
}

}  // namespace vorn::script::gc
