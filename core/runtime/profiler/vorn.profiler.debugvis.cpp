// Profiler capture: lanes of spans per thread, frames, names, and the ".vnprof" dumps.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/mman.h>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/hash.h"
#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.memory.capture.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vorn.thread.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"

namespace vorn::profiler {
namespace {

// The capture allocates from several threads under different locks (names on recording
// threads, lanes, frames and loads on the main thread): one mutex in front of the scoped
// allocator serialises them.
class LockedAllocator final : public vn::Allocator {
 public:
  vn::Allocator* parent = nullptr;
  void* allocate(u64 size, u32 align, const char* file, const char* function, i32 line) override {
    std::lock_guard<std::mutex> l(lock_);
    return parent->allocate(size, align, file, function, line);
  }
  void deallocate(void* p) override {
    std::lock_guard<std::mutex> l(lock_);
    parent->deallocate(p);
  }
  u64 allocated_size(void* p) override {
    std::lock_guard<std::mutex> l(lock_);
    return parent->allocated_size(p);
  }
  u64 allocated_size_exact(void* p) override {
    std::lock_guard<std::mutex> l(lock_);
    return parent->allocated_size_exact(p);
  }
  u64 total_allocated() override {
    std::lock_guard<std::mutex> l(lock_);
    return parent->total_allocated();
  }

 private:
  std::mutex lock_;
};

struct Capture {
  vn::Allocator* scoped = nullptr;
  LockedAllocator locked;
  vn::Allocator* allocator = nullptr;  // &locked while initialised
  std::atomic<bool> initialised{false};
  std::atomic<u32> instance{0};     // bumped by every start: cached lanes of an older one are stale
  std::atomic<u64> generation{0};   // bumped by clear, load and the test data
  std::atomic<f32> budget_ms{(f32)kDefaultBudgetMs};
  std::atomic<bool> paused{true};
  std::atomic<bool> exclude_overlay{true};
  std::mutex capture_lock;
  std::mutex name_lock;
  std::mutex chunk_lock;  // span chunk allocation from many threads
  i64 current = -1;
  vn::Array<ProfileFrame>* frames = nullptr;
  vn::Array<Lane*>* lanes = nullptr;
  vn::Array<const char*>* names = nullptr;
  vn::Hash<u32>* name_map = nullptr;
  vn::Array<char*>* loaded_names = nullptr;
  std::atomic<u32> name_epoch{1};
  i64 autosave_frame = -1;
  bool autosave_done = false;
  char* dump_name = nullptr;
  std::atomic<u64> events{0}, begins{0}, ends{0}, dropped{0}, orphans{0}, frames_open{0}, early_begins{0};
  u64 dropped_reported = 0, orphans_reported = 0;
  std::atomic<u32> loads{0};
  std::atomic<bool> warned_unregistered{false};
  std::atomic<bool> prefault_running{false};  // the helper is detached: a process may end without shutdown
  std::atomic<u32> prefault_wake{0};
  std::atomic<bool> prefault_stop{false};
};

Capture g;

// `text` is the kept copy the index names (null: look the name up every time).
struct NameCacheEntry {
  const char* pointer;
  const char* text;
  u32 index;
  u32 epoch;
};
constexpr u32 kNameCacheSize = 64;

thread_local Lane* t_lane = nullptr;
thread_local u32 t_lane_instance = 0;
thread_local i32 t_suppress = 0;
thread_local NameCacheEntry t_names[kNameCacheSize];

// Recording threads' busy flags live here, not in their lanes: a thread holds its slot while it
// records, then checks that the capture still runs, so a shutdown that has waited for every
// slot frees lanes no thread is writing. A slot returns to the table when its thread ends.
constexpr u32 kThreadSlots = 512;
struct alignas(64) ThreadSlot {
  std::atomic<u32> busy{0};
  std::atomic<u32> taken{0};
};
ThreadSlot g_slots[kThreadSlots];

struct SlotOwner {
  ThreadSlot* slot = nullptr;
  ~SlotOwner() {
    if (slot) slot->taken.store(0, std::memory_order_release);
  }
};
thread_local SlotOwner t_slot;

// The calling thread's slot, null when every slot is taken.
ThreadSlot* thread_slot() {
  if (ThreadSlot* s = t_slot.slot) return s;
  for (ThreadSlot& s : g_slots) {
    u32 expected = 0;
    if (s.taken.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      t_slot.slot = &s;
      return &s;
    }
  }
  return nullptr;
}

void slot_acquire(std::atomic<u32>* busy) {
  while (busy->exchange(1, std::memory_order_seq_cst) != 0) {
    while (busy->load(std::memory_order_relaxed) != 0) thread::yield();
  }
}
void slot_release(std::atomic<u32>* busy) { busy->store(0, std::memory_order_release); }

// The calling thread's cached lane when it belongs to the running capture.
Lane* cached_lane() {
  if (t_lane && t_lane_instance != g.instance.load(std::memory_order_relaxed)) t_lane = nullptr;
  return t_lane;
}
void cache_lane(Lane* lane) {
  t_lane = lane;
  t_lane_instance = g.instance.load(std::memory_order_relaxed);
}

constexpr const char kMagic[8] = {'V', 'N', 'P', 'R', 'O', 'F', 0, 0};

void lane_acquire(Lane* lane) { slot_acquire(lane->busy); }
void lane_release(Lane* lane) { slot_release(lane->busy); }

// One writer per lane: a plain read and store, no locked instruction.
inline void bump(std::atomic<u64>& c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
// Counted on the lane while the caller holds it, else on the capture.
inline void count(Lane* held, std::atomic<u64> Lane::*lane_counter, std::atomic<u64>& global) {
  if (held)
    bump(held->*lane_counter);
  else
    global.fetch_add(1, std::memory_order_relaxed);
}

// Zone names are copied: callers' strings may go away (a script VM frees its method names with
// it, its collector those of unloaded code) or be reused for another text. One copy per text,
// kept for the process: a thread's name cache compares against it, also across a load or a
// stop of the capture. The caller holds the name lock.
const char* kept_text(const char* name) {
  static auto* texts = new std::unordered_set<std::string>();
  return texts->emplace(name).first->c_str();
}

// Name index of a text, found by the caller's pointer while that still holds the text the index
// names, else by the kept copy; the caller holds the name lock. `kept` gets the copy, or null
// for the fallback index 0.
u32 intern_locked(const char* name, const char** kept = nullptr) {
  if (kept) *kept = nullptr;
  if (!g.name_map) return 0;
  const u64 key = (u64)(uintptr_t)name;
  if (const u32* found = vn::hash::get_ptr(*g.name_map, key);
      found && *found < g.names->count && strcmp(g.names->items[*found], name) == 0) {
    if (kept) *kept = g.names->items[*found];
    return *found;
  }
  const char* text = kept_text(name);
  u32 index;
  if (const u32* same = vn::hash::get_ptr(*g.name_map, (u64)(uintptr_t)text)) {
    index = *same;
  } else {
    if (g.names->count >= kMaxSpans) return 0;
    index = (u32)g.names->count;
    vn::array::push(*g.names, text);
    vn::hash::set(*g.name_map, (u64)(uintptr_t)text, index);
  }
  vn::hash::set(*g.name_map, key, index);
  if (kept) *kept = text;
  return index;
}

// Cached per thread by pointer, checked against the kept text; a load renumbers names and bumps
// the epoch.
u32 name_index(const char* name) {
  if (!name) name = "?";
  u32 epoch = g.name_epoch.load(std::memory_order_acquire);
  NameCacheEntry& e = t_names[((uintptr_t)name >> 3) % kNameCacheSize];
  if (e.pointer == name && e.epoch == epoch && e.text && strcmp(e.text, name) == 0) return e.index;
  u32 index;
  const char* text = nullptr;
  {
    std::lock_guard<std::mutex> l(g.name_lock);
    index = intern_locked(name, &text);
    epoch = g.name_epoch.load(std::memory_order_relaxed);
  }
  e = NameCacheEntry{name, text, index, epoch};
  return index;
}

// Chunks come in slabs of kSlabChunks (6 MiB): one allocation, and huge pages for the
// spans written into it. When a lane enters a slab, a helper thread makes and first touches
// the next kSlabsAhead slabs, so recording threads rarely meet fresh memory (first touches
// dominate a zone's cost otherwise).
constexpr u32 kSlabChunks = 64;
constexpr u32 kSlabSpans = kChunkSpans * kSlabChunks;
static_assert(kMaxChunks % kSlabChunks == 0);
constexpr u64 kSlabBytes = sizeof(Span) * (u64)kSlabSpans;
constexpr u32 kSlabsAhead = 2;

// Slabs are mapped directly (thread-safe, zero-filled) on a huge-page boundary; the span
// store does not go through the profiler allocator, which only the capture's locks guard.
Span* allocate_slab() {
  constexpr u64 kHuge = 2u << 20;
  u64 bytes = kSlabBytes + kHuge;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = (uintptr_t)p, at = (start + kHuge - 1) & ~(uintptr_t)(kHuge - 1);
  if (at > start) munmap(p, at - start);
  if (start + bytes > at + kSlabBytes) munmap((void*)(at + kSlabBytes), start + bytes - (at + kSlabBytes));
  madvise((void*)at, kSlabBytes, MADV_HUGEPAGE);
  return (Span*)at;
}

void free_slab(Span* slab) { munmap(slab, kSlabBytes); }

// The caller holds the chunk lock and has checked that the slab is missing.
void publish_slab_locked(Lane* lane, u32 base, Span* slab) {
  for (u32 k = 0; k < kSlabChunks; ++k)
    lane->chunks[base + k].store(slab + (u64)k * kChunkSpans, std::memory_order_release);
}

Span* span_slot(Lane* lane, u32 index, bool allocate) {
  u32 c = index / kChunkSpans;
  if (c >= kMaxChunks) return nullptr;
  Span* chunk = lane->chunks[c].load(std::memory_order_acquire);
  if (!chunk && allocate) {
    std::lock_guard<std::mutex> l(g.chunk_lock);
    chunk = lane->chunks[c].load(std::memory_order_acquire);
    if (!chunk) {
      Span* slab = allocate_slab();
      if (!slab) return nullptr;
      publish_slab_locked(lane, c - c % kSlabChunks, slab);
      chunk = lane->chunks[c].load(std::memory_order_relaxed);
    }
  }
  return chunk ? chunk + index % kChunkSpans : nullptr;
}

void prefault_slab(Lane* lane, u32 next) {
  if (next >= kMaxChunks || lane->chunks[next].load(std::memory_order_acquire)) return;
  Span* slab = allocate_slab();
  if (!slab) return;
  volatile u8* bytes = (volatile u8*)slab;
  for (u64 at = 0; at < kSlabBytes; at += 4096) bytes[at] = 0;
  std::lock_guard<std::mutex> l(g.chunk_lock);
  if (lane->chunks[next].load(std::memory_order_acquire))
    free_slab(slab);
  else
    publish_slab_locked(lane, next, slab);
}

void prefault_loop() {
  u32 seen = 0;
  for (;;) {
    g.prefault_wake.wait(seen, std::memory_order_acquire);
    seen = g.prefault_wake.load(std::memory_order_acquire);
    if (g.prefault_stop.load(std::memory_order_acquire)) {
      g.prefault_running.store(false, std::memory_order_release);
      return;
    }
    // Lanes are freed only at shutdown, which stops this thread first.
    std::vector<Lane*> lanes;
    {
      std::lock_guard<std::mutex> l(g.capture_lock);
      if (g.lanes) lanes.assign(g.lanes->items, g.lanes->items + g.lanes->count);
    }
    for (Lane* lane : lanes) {
      u32 current = lane->span_count.load(std::memory_order_acquire) / kSlabSpans * kSlabChunks;
      for (u32 ahead = 1; ahead <= kSlabsAhead; ++ahead) prefault_slab(lane, current + ahead * kSlabChunks);
    }
  }
}

void request_prefault() {
  g.prefault_wake.fetch_add(1, std::memory_order_release);
  g.prefault_wake.notify_one();
}

// Appends a span on a lane the caller holds; false when the store is full.
bool append_span(Lane* lane, const Span& span) {
  u32 n = lane->span_count.load(std::memory_order_relaxed);
  Span* slot = n < kMaxSpans ? span_slot(lane, n, true) : nullptr;
  if (!slot) return false;
  *slot = span;
  lane->span_count.store(n + 1, std::memory_order_release);
  return true;
}

void free_lane(Lane* lane) {
  for (u32 c = 0; c < kMaxChunks; c += kSlabChunks)
    if (Span* slab = lane->chunks[c].load(std::memory_order_relaxed)) free_slab(slab);
  g.allocator->deallocate(lane->chunks);
  free(lane->name);
  VN_DELETE(g.allocator, lane);
}

Lane* find_lane_locked(u32 thread_id) {
  if (!g.lanes) return nullptr;
  for (Lane* lane : *g.lanes)
    if (lane->thread == thread_id && thread_id != 0) return lane;
  return nullptr;
}

void worker_started(tasks::ThreadInfo* info) {
  char name[32];
  snprintf(name, sizeof(name), "worker %u", info->thread_number);
  register_lane(name, info->os_thread_id);
}

// The calling thread records into `lane` from now on; the caller holds the capture lock, so
// nothing holds the lane's flag while it moves to the thread's slot.
void adopt_lane_locked(Lane* lane) {
  ThreadSlot* slot = thread_slot();
  if (!slot) return;  // no slot: the thread's zones are dropped
  lane->busy = &slot->busy;
  cache_lane(lane);
}

void clear_names_locked() {
  vn::array::clear(*g.names);
  vn::hash::clear(*g.name_map);
  for (char* n : *g.loaded_names) free(n);
  vn::array::clear(*g.loaded_names);
  g.name_epoch.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

// --- start-up ------------------------------------------------------------------------------

void init_capture() {
  if (g.initialised.load()) return;
  {
    // Threads of an earlier start may still be on their way into these locks.
    std::lock_guard<std::mutex> cl(g.capture_lock);
    std::lock_guard<std::mutex> nl(g.name_lock);
    g.scoped = vn::create_scoped("profiler", __FILE__, __LINE__);
    g.locked.parent = g.scoped;
    g.allocator = &g.locked;
    vn::Allocator* a = g.allocator;
    g.frames = VN_NEW(a, vn::Array<ProfileFrame>, a);
    vn::array::set_capacity(*g.frames, 256);
    g.lanes = VN_NEW(a, vn::Array<Lane*>, a);
    g.names = VN_NEW(a, vn::Array<const char*>, a);
    g.name_map = VN_NEW(a, vn::Hash<u32>, a);
    g.loaded_names = VN_NEW(a, vn::Array<char*>, a);
    intern_locked("unknown");
    // The calling thread's lane is made first, before the capture is published: a thread that
    // registers while the capture starts must not take lane 0, the one frames are cut on.
    g.instance.fetch_add(1, std::memory_order_seq_cst);
    Lane* own = create_lane(strings::dup("main"), thread::id());
    vn::array::push(*g.lanes, own);
    adopt_lane_locked(own);
  }
  g.current = -1;
  bool from_start = settings::initialized() && settings::get_bool(kCaptureFromStartSetting, false);
  g.paused.store(!from_start);
  g.autosave_frame = settings::initialized() ? settings::get_int32(kAutoSaveFrameSetting, -1) : -1;
  g.autosave_done = false;
  const char* dump = settings::initialized() ? settings::get_string(kDumpNameSetting, kDefaultDumpName)
                                             : kDefaultDumpName;
  g.dump_name = strings::dup(dump);
  i32 budget = settings::initialized() ? settings::get_int32(kBudgetSetting, kDefaultBudgetMs) : kDefaultBudgetMs;
  g.budget_ms.store((f32)(budget > 0 ? budget : kDefaultBudgetMs));
  g.initialised.store(true, std::memory_order_seq_cst);
  if (tasks::initialized()) tasks::on_thread_start(worker_started);
  g.prefault_stop.store(false);
  g.prefault_running.store(true);
  std::thread(prefault_loop).detach();
}

void shutdown_capture() {
  if (!g.initialised.load()) return;
  g.paused.store(true);
  g.initialised.store(false, std::memory_order_seq_cst);
  g.instance.fetch_add(1, std::memory_order_seq_cst);
  // Threads that took their slot before the stop finish their zone; later ones see it.
  for (ThreadSlot& slot : g_slots) {
    slot_acquire(&slot.busy);
    slot_release(&slot.busy);
  }
  if (g.prefault_running.load(std::memory_order_acquire)) {
    g.prefault_stop.store(true, std::memory_order_release);
    request_prefault();
    while (g.prefault_running.load(std::memory_order_acquire)) thread::yield();
  }
  vn::Allocator* a = g.allocator;
  {
    std::lock_guard<std::mutex> l(g.capture_lock);
    for (Lane* lane : *g.lanes) free_lane(lane);
    VN_DELETE(a, g.lanes);
    g.lanes = nullptr;
    VN_DELETE(a, g.frames);
    g.frames = nullptr;
  }
  {
    std::lock_guard<std::mutex> l(g.name_lock);
    clear_names_locked();
    VN_DELETE(a, g.names);
    VN_DELETE(a, g.name_map);
    VN_DELETE(a, g.loaded_names);
    g.names = nullptr;
    g.name_map = nullptr;
    g.loaded_names = nullptr;
  }
  free(g.dump_name);
  g.dump_name = nullptr;
  t_lane = nullptr;
  g.allocator = nullptr;
  g.locked.parent = nullptr;
  vn::destroy_scoped(g.scoped);
  g.scoped = nullptr;
}

bool initialized() { return g.initialised.load(std::memory_order_acquire); }
vn::Allocator* alloc() { return g.allocator; }
bool paused() { return g.paused.load(std::memory_order_acquire); }
void set_paused(bool p) { g.paused.store(p); }
void set_exclude_overlay(bool on) { g.exclude_overlay.store(on); }

u32 intern_name(const char* name) {
  if (!name || !initialized()) return 0;
  std::lock_guard<std::mutex> l(g.name_lock);
  return intern_locked(name);
}

Lane* create_lane(char* owned_name, u32 thread_id) {
  Lane* lane = vn::create<Lane>(g.allocator, __FILE__, "create_lane", __LINE__);
  lane->name = owned_name;
  lane->thread = thread_id;
  lane->chunks = (std::atomic<Span*>*)g.allocator->allocate(sizeof(std::atomic<Span*>) * kMaxChunks,
                                                             alignof(std::atomic<Span*>), __FILE__,
                                                             "create_lane", __LINE__);
  for (u32 c = 0; c < kMaxChunks; ++c) new (&lane->chunks[c]) std::atomic<Span*>(nullptr);
  lane->open_list = vn::Array<u32>(g.allocator);
  lane->frames = vn::Array<LaneFrame>(g.allocator);
  return lane;
}

void register_lane(const char* name, u32 thread_id) {
  if (!initialized()) return;
  bool own = thread_id == thread::id();
  std::lock_guard<std::mutex> l(g.capture_lock);
  if (!g.lanes) return;
  if (Lane* lane = find_lane_locked(thread_id)) {
    if (own) adopt_lane_locked(lane);
    return;
  }
  Lane* lane = create_lane(strings::dup(name ? name : "unnamed"), thread_id);
  vn::array::push(*g.lanes, lane);
  if (own) adopt_lane_locked(lane);
  spdlog::debug("vorn / profiler / registered lane '{}' (tid={})\n", lane->name, thread_id);
}

void register_thread(const char* name) {
  if (!initialized() || cached_lane()) return;
  register_lane(name, thread::id());
}

// --- zones ---------------------------------------------------------------------------------

namespace {
thread_local u32 t_suspended = 0;
}

void suspend_thread() { t_suspended += 1; }
void resume_thread() {
  if (t_suspended) t_suspended -= 1;
}

namespace {

// The calling thread's lane, looked up (and adopted) on its first zone; null without one.
Lane* own_lane() {
  if (Lane* lane = cached_lane()) return lane;
  u32 tid = thread::id();
  std::lock_guard<std::mutex> l(g.capture_lock);
  Lane* lane = find_lane_locked(tid);
  if (lane) adopt_lane_locked(lane);
  return lane;
}

// Holds the thread's slot for its cached lane when that belongs to the running capture, or
// returns false (holding nothing). The lane is not touched before the check: it may be freed.
bool hold_lane(Lane* lane) {
  ThreadSlot* slot = t_slot.slot;
  if (!slot || !lane || lane != t_lane) return false;
  slot_acquire(&slot->busy);
  // Checked again under the slot: a load pauses first, a shutdown stops first, then each waits
  // for the slot.
  if (!g.initialised.load(std::memory_order_seq_cst) || g.paused.load(std::memory_order_acquire) ||
      t_lane_instance != g.instance.load(std::memory_order_acquire)) {
    slot_release(&slot->busy);
    return false;
  }
  return true;
}

void begin_zone(const char* name, u8 kind, bool event) {
  if (g.paused.load(std::memory_order_relaxed) || t_suppress > 0) {
    if (event) g.events.fetch_add(1, std::memory_order_relaxed);
    g.begins.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!initialized()) {
    if (event) g.events.fetch_add(1, std::memory_order_relaxed);
    g.begins.fetch_add(1, std::memory_order_relaxed);
    g.early_begins.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  Lane* lane = own_lane();
  if (!lane) {
    if (event) g.events.fetch_add(1, std::memory_order_relaxed);
    g.begins.fetch_add(1, std::memory_order_relaxed);
    if (!g.warned_unregistered.exchange(true))
      spdlog::warn(
          "vorn / profiler / event from unregistered thread at {} (tid={}); dropping. register via "
          "tasks::on_thread_start or profiler::register_thread.\n",
          "push_span", thread::id());
    g.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // The name is looked up before the lane is held: a load holds the name lock while it
  // waits for each lane.
  u32 epoch = g.name_epoch.load(std::memory_order_acquire);
  u32 name_at = name_index(name);
  if (!hold_lane(lane)) {
    if (event) g.events.fetch_add(1, std::memory_order_relaxed);
    g.begins.fetch_add(1, std::memory_order_relaxed);
    if (initialized() && !g.paused.load(std::memory_order_relaxed)) g.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (event) count(lane, &Lane::events, g.events);
  count(lane, &Lane::begins, g.begins);
  // A load renumbered the names meanwhile: the index may be stale, so the begin is dropped.
  if (lane->depth < kMaxDepth && g.name_epoch.load(std::memory_order_acquire) == epoch) {
    Span span{name_at, lane->depth, kind, 0, runtime::now_fast(), -1.0};
    u32 index = lane->span_count.load(std::memory_order_relaxed);
    if (append_span(lane, span)) {
      if ((index & (kSlabSpans - 1)) == 0) request_prefault();
      lane->open_stack[lane->depth++] = index;
      lane_release(lane);
      return;
    }
  }
  g.dropped.fetch_add(1, std::memory_order_relaxed);
  lane->skipped += 1;
  lane_release(lane);
}

void end_zone(bool event) {
  Lane* lane = nullptr;
  if (!g.paused.load(std::memory_order_relaxed) && t_suppress <= 0 && initialized()) lane = cached_lane();
  if (!lane || !hold_lane(lane)) {
    if (event) g.events.fetch_add(1, std::memory_order_relaxed);
    g.ends.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (event) count(lane, &Lane::events, g.events);
  count(lane, &Lane::ends, g.ends);
  if (lane->skipped > 0) {
    lane->skipped -= 1;
  } else if (lane->depth > 0) {
    u32 index = lane->open_stack[--lane->depth];
    if (index < lane->span_count.load(std::memory_order_relaxed)) {
      Span* span = span_slot(lane, index, false);
      // A re-scale of the fast clock between begin and end must not give a negative span.
      double end = runtime::now_fast();
      set_span_end(*span, end > span->start ? end : span->start);
    }
  } else {
    g.orphans.fetch_add(1, std::memory_order_relaxed);
  }
  lane_release(lane);
}

}  // namespace

void push(const char* name) {
  if (t_suspended || g.paused.load(std::memory_order_relaxed)) return;
  begin_zone(name, 0, true);
}

void pop() {
  if (t_suspended || g.paused.load(std::memory_order_relaxed)) return;
  end_zone(true);
}

void push_span(const char* name, u8 kind) { begin_zone(name, kind, false); }
void pop_span() { end_zone(false); }

void suppress_begin() {
  if (g.exclude_overlay.load(std::memory_order_relaxed)) ++t_suppress;
}
void suppress_end() {
  if (t_suppress > 0) --t_suppress;
}

void script_hook(void* user, i32 type, const char* name, u64 size, void* address) {
  (void)user;
  if (type == 2) memory::on_script_allocation(true, name, (f64)size, (u64)(uintptr_t)address);
  if (type == 3) memory::on_script_allocation(false, name, (f64)size, (u64)(uintptr_t)address);
  if (g.paused.load(std::memory_order_relaxed)) return;
  if (type == 0)
    begin_zone(name, 1, true);
  else if (type == 1 || type == 6)
    end_zone(true);
  else if (type == 5)
    begin_zone(name ? name : "GC", 2, true);
  else
    g.events.fetch_add(1, std::memory_order_relaxed);
}

// --- frames --------------------------------------------------------------------------------

namespace {

// A frame record keeps the main lane's entry.
void take_main_lane(ProfileFrame& frame, const LaneFrame& f) {
  frame.first = f.first;
  frame.end_span = f.end;
  frame.open_offset = f.open_offset;
  frame.open_count = f.open_count;
}

}  // namespace

void frame_begin() {
  if (g.paused.load() || !initialized()) return;
  double t = runtime::now_fast();
  ProfileFrame frame{};
  frame.number = (i64)frame::index();
  frame.start = t;
  frame.end = -1.0;
  bool autosave = false;
  {
    std::lock_guard<std::mutex> l(g.capture_lock);
    bool have_current = g.current >= 0 && g.current < (i64)g.frames->count;
    if (have_current && g.frames->items[g.current].end == -1.0) {
      g.frames->items[g.current].end = t;
      g.frames->items[g.current].end_span = g.lanes->count ? g.lanes->items[0]->span_count.load() : 0;
    }
    u64 target = (u64)(g.current + 1);
    for (u64 li = 0; li < g.lanes->count; ++li) {
      Lane* lane = g.lanes->items[li];
      lane_acquire(lane);
      u32 spans = lane->span_count.load(std::memory_order_acquire);
      while (lane->frames.count < target) {
        u64 k = lane->frames.count;
        LaneFrame f{};
        f.first = k == 0 ? 0 : lane->frames.items[k - 1].end;
        f.end = k + 1 == target ? spans : f.first;
        f.open_offset = (u32)lane->open_list.count;
        vn::array::push(lane->frames, f);
      }
      if (have_current) {
        LaneFrame& cur = lane->frames.items[g.current];
        if (cur.end < spans) cur.end = spans;
      }
      LaneFrame f{spans, spans, (u32)lane->open_list.count, lane->depth, 0};
      vn::array::append(lane->open_list, lane->open_stack, lane->depth);
      vn::array::push(lane->frames, f);
      if (li == 0) take_main_lane(frame, f);
      lane_release(lane);
    }
    vn::array::push(*g.frames, frame);
    g.current = (i64)g.frames->count - 1;
    if (g.autosave_frame >= 0 && !g.autosave_done && frame.number >= g.autosave_frame) {
      g.autosave_done = true;
      autosave = true;
    }
  }
  if (autosave) save(g.dump_name);
}

void frame_end() {
  if (g.paused.load() || !initialized()) return;
  {
    std::lock_guard<std::mutex> l(g.capture_lock);
    if (g.current < 0 || g.current >= (i64)g.frames->count) return;
    ProfileFrame& frame = g.frames->items[g.current];
    frame.end = runtime::now_fast();
    bool open = false;
    for (u64 li = 0; li < g.lanes->count; ++li) {
      Lane* lane = g.lanes->items[li];
      lane_acquire(lane);
      if ((i64)lane->frames.count > g.current) {
        u32 spans = lane->span_count.load(std::memory_order_acquire);
        lane->frames.items[g.current].end = spans;
        if (li == 0) frame.end_span = spans;
        if (lane->depth > 0) open = true;
      }
      lane_release(lane);
    }
    if (open) g.frames_open.fetch_add(1, std::memory_order_relaxed);
  }
  u64 dropped = g.dropped.load(std::memory_order_relaxed);
  if (dropped > g.dropped_reported + 64) {
    spdlog::warn("vorn / profiler / dropped {} events (buffer full / depth exceeded)\n", dropped - g.dropped_reported);
    g.dropped_reported = dropped;
  }
  u64 orphans = g.orphans.load(std::memory_order_relaxed);
  if (orphans > g.orphans_reported) {
    spdlog::warn("vorn / profiler / {} orphan pops (pop with nothing open)\n", orphans - g.orphans_reported);
    g.orphans_reported = orphans;
  }
}

// --- readers -------------------------------------------------------------------------------

Counters counters() {
  Counters c{g.events.load(),  g.begins.load(),      g.ends.load(),         g.dropped.load(),
             g.orphans.load(), g.frames_open.load(), g.early_begins.load(), g.loads.load()};
  if (!g.lanes) return c;
  std::lock_guard<std::mutex> l(g.capture_lock);
  for (Lane* lane : *g.lanes) {
    c.events += lane->events.load(std::memory_order_relaxed);
    c.begins += lane->begins.load(std::memory_order_relaxed);
    c.ends += lane->ends.load(std::memory_order_relaxed);
  }
  return c;
}

bool is_recording() { return !g.paused.load(); }
void set_recording(bool on) { set_paused(!on); }

namespace {

// Empties every lane and the frames; the caller holds the capture lock. Zones still open on a
// recording thread end as skipped ones, so their ends are neither orphans nor close a span.
void reset_lanes_locked() {
  const bool recording = !g.paused.load();
  for (Lane* lane : *g.lanes) {
    lane_acquire(lane);
    lane->span_count.store(0, std::memory_order_release);
    vn::array::clear(lane->frames);
    vn::array::clear(lane->open_list);
    lane->skipped = recording ? lane->skipped + lane->depth : 0;
    lane->depth = 0;
    lane_release(lane);
  }
  vn::array::clear(*g.frames);
  g.current = -1;
}

}  // namespace

void clear() {
  if (!initialized() || !g.frames || !g.lanes) return;
  std::lock_guard<std::mutex> l(g.capture_lock);
  g.generation.fetch_add(1, std::memory_order_acq_rel);
  reset_lanes_locked();
}

void snapshot_lanes(vn::Array<Lane*>& out) {
  vn::array::clear(out);
  std::lock_guard<std::mutex> l(g.capture_lock);
  if (g.lanes) vn::array::append(out, *g.lanes);
}

bool exclude_overlay() { return g.exclude_overlay.load(std::memory_order_relaxed); }
const char* dump_name() { return g.dump_name ? g.dump_name : kDefaultDumpName; }

void reset_open_stacks() {
  std::lock_guard<std::mutex> l(g.capture_lock);
  if (!g.lanes) return;
  for (Lane* lane : *g.lanes) {
    lane_acquire(lane);
    lane->depth = 0;
    lane->skipped = 0;
    lane_release(lane);
  }
}

Usage usage() {
  Usage u;
  std::lock_guard<std::mutex> l(g.capture_lock);
  if (!g.lanes || !g.frames) return u;
  // A lane's header is its chunk table; its spans take whole chunks.
  constexpr u64 kHeader = sizeof(std::atomic<Span*>) * kMaxChunks + 16;
  for (Lane* lane : *g.lanes) {
    lane_acquire(lane);
    const u32 spans = lane->span_count.load(std::memory_order_relaxed);
    u64 chunks = 0;
    for (u32 c = 0; c < kMaxChunks && lane->chunks[c].load(std::memory_order_acquire); ++c) ++chunks;
    u.span_bytes += chunks * kChunkSpans * sizeof(Span) + kHeader;
    u.spans += spans;
    u.open_depth += lane->depth;
    u.skipped += lane->skipped > 0 ? (u32)lane->skipped : 0;
    lane_release(lane);
  }
  u.frames = g.frames->count;
  u.frame_bytes = vn::array::capacity(*g.frames) * sizeof(ProfileFrame);
  std::lock_guard<std::mutex> n(g.name_lock);
  u.names = (u32)g.names->count;
  u.name_bytes = (u64)(u.names + kChunkSpans - 1) / kChunkSpans * kChunkSpans * sizeof(const char*) + kHeader;
  return u;
}

u64 generation() { return g.generation.load(std::memory_order_acquire); }
f32 budget_ms() { return g.budget_ms.load(std::memory_order_relaxed); }
void set_budget_ms(f32 ms) { g.budget_ms.store(ms > 0 ? ms : (f32)kDefaultBudgetMs, std::memory_order_relaxed); }

namespace {

// Walks span i's direct children; `f` gets each.
template <typename F>
void each_child(Lane* lane, u32 i, u32 range_end, F&& f) {
  const Span* p = lane_span(lane, i);
  if (!p) return;
  const u32 count = lane->span_count.load(std::memory_order_acquire);
  const u32 end = range_end < count ? range_end : count;
  for (u32 j = i + 1; j < end; ++j) {
    const Span* c = span_slot(lane, j, false);
    if (!c || c->depth <= p->depth) break;
    if (c->depth == p->depth + 1) f(*p, *c);
  }
}

}  // namespace

double children_time(Lane* lane, u32 i, u32 range_end, double open_end) {
  double total = 0.0;
  each_child(lane, i, range_end, [&](const Span& p, const Span& c) {
    double parent_end = span_end(p);
    if (parent_end < 0.0) parent_end = open_end;
    double end = span_end(c);
    if (end < 0.0) end = parent_end;
    if (end > c.start) total += end - c.start;
  });
  return total;
}

u32 child_count(Lane* lane, u32 i, u32 range_end) {
  u32 n = 0;
  each_child(lane, i, range_end, [&](const Span&, const Span&) { ++n; });
  return n;
}

// --- test data -----------------------------------------------------------------------------

namespace {

constexpr const char* kSynthNames[15] = {"synth/tick",    "synth/update", "synth/lod_decide", "synth/cull",
                                         "synth/render",  "synth/post",   "synth/anim",       "synth/physics",
                                         "synth/io",      "synth/audio",  "synth/gc",         "synth/script",
                                         "synth/sort",    "synth/decode", "synth/upload"};
constexpr const char* kTestLanes[3] = {"test worker 1", "test worker 2", "test worker 3"};

struct Synth {
  SynthRandom random;
  u32 names[15];
  bool full = false;
};

// Siblings at `depth` between a and b, each with a chance of children; the draws come in a
// fixed order so one seed gives one capture.
void emit_synthetic_spans(Synth& sy, Lane* lane, u16 depth, double a, double b, u16 max_depth, u8 kind) {
  if (depth >= max_depth || sy.full) return;
  const double f = sy.random.unit();
  const u32 count = (u32)(4.0 * f);
  for (u32 i = 0; i <= count && b > a; ++i) {
    const double l = sy.random.unit();
    const double r = sy.random.unit();
    const u32 name = sy.names[(u32)(15.0 * r) % 15];
    double g_end = a + (b - a) * (0.2 + 0.7 * l);
    if (g_end > b) g_end = b;
    if (!append_span(lane, Span{name, depth, kind, 0, a, g_end})) {
      sy.full = true;
      return;
    }
    if (sy.random.unit() < 0.6) emit_synthetic_spans(sy, lane, (u16)(depth + 1), a, g_end, max_depth, kind);
    if (sy.full) return;
    const double h = sy.random.unit();
    a = g_end + (b - a) * 0.02 * h;
  }
}

}  // namespace

void inject_test_data() {
  if (!initialized()) return;
  g.paused.store(true);
  Synth sy;
  for (u32 i = 0; i < 15; ++i) sy.names[i] = intern_name(kSynthNames[i]);
  // 1.5 s ago, but never at or below 0: an end of 0 or less reads as "still open", so a
  // process younger than 1.5 s gets frames that end a little later instead.
  const double base = std::max(runtime::now() - 1.5, 0.001);
  u32 lanes = 0;
  {
    std::lock_guard<std::mutex> l(g.capture_lock);
    g.generation.fetch_add(1, std::memory_order_acq_rel);
    reset_lanes_locked();
    for (const char* name : kTestLanes) {
      bool found = false;
      for (Lane* lane : *g.lanes) found = found || strcmp(lane->name, name) == 0;
      if (!found) vn::array::push(*g.lanes, create_lane(strings::dup(name), 0));
    }
    for (u32 y = 0; y < 90; ++y) {
      ProfileFrame frame{};
      frame.number = y;
      frame.start = base + y / 60.0;
      frame.end = frame.start + (0.6 + 0.4 * sy.random.unit()) / 60.0;
      for (u64 j = 0; j < g.lanes->count; ++j) {
        Lane* lane = g.lanes->items[j];
        // Each lane is held while it is written: its thread may still be finishing a zone.
        lane_acquire(lane);
        LaneFrame entry{lane->span_count.load(std::memory_order_relaxed), 0, (u32)lane->open_list.count, 0, 0};
        u16 max_depth = 5;
        u8 kind = 0;
        double start_inset = 0.0, end_inset = 0.0;
        if (j > 0) {
          max_depth = (u16)(2.0 + 2.5 * sy.random.unit());
          kind = sy.random.unit() < 0.15 ? 2 : 0;
          start_inset = (frame.end - frame.start) * sy.random.unit() * 0.5;
          end_inset = (frame.end - frame.start) * sy.random.unit() * 0.2;
        }
        if (frame.end - end_inset > frame.start + start_inset)
          emit_synthetic_spans(sy, lane, 0, frame.start + start_inset, frame.end - end_inset, max_depth, kind);
        sy.full = false;
        entry.end = lane->span_count.load(std::memory_order_relaxed);
        vn::array::push(lane->frames, entry);
        if (j == 0) take_main_lane(frame, entry);
        lane_release(lane);
      }
      vn::array::push(*g.frames, frame);
    }
    g.current = (i64)g.frames->count - 1;
    lanes = (u32)g.lanes->count;
  }
  spdlog::info("vorn / profiler / injected test data: {} frames across {} lanes\n", 90, lanes);
}

void lock_capture() { g.capture_lock.lock(); }
void unlock_capture() { g.capture_lock.unlock(); }
u32 lane_count() { return g.lanes ? (u32)g.lanes->count : 0; }
Lane* lane_at(u32 i) { return g.lanes && i < g.lanes->count ? g.lanes->items[i] : nullptr; }
u32 frame_count() { return g.frames ? (u32)g.frames->count : 0; }
const ProfileFrame* frame_at(u32 i) { return g.frames && i < g.frames->count ? &g.frames->items[i] : nullptr; }
i64 current_frame() { return g.current; }
u32 name_count() {
  if (!g.names) return 0;
  std::lock_guard<std::mutex> l(g.name_lock);
  return (u32)g.names->count;
}
const char* name_at(u32 i) {
  if (!g.names) return nullptr;
  std::lock_guard<std::mutex> l(g.name_lock);
  return i < g.names->count ? g.names->items[i] : nullptr;
}
const Span* lane_span(Lane* lane, u32 i) {
  if (!lane || i >= lane->span_count.load(std::memory_order_acquire)) return nullptr;
  return span_slot(lane, i, false);
}

// --- dumps ---------------------------------------------------------------------------------

namespace {

void put(vn::Array<u8>& out, const void* data, u64 n) { vn::array::append(out, (const u8*)data, n); }
void put_u32(vn::Array<u8>& out, u32 v) { put(out, &v, 4); }
void put_u16(vn::Array<u8>& out, u16 v) { put(out, &v, 2); }
void put_string(vn::Array<u8>& out, const char* text) {
  u32 n = text ? (u32)strlen(text) : 0;
  put_u32(out, n);
  if (n) put(out, text, n);
  vn::array::push(out, (u8)0);
}

struct Reader {
  const u8* data;
  u64 size;
  u64 offset = 0;
  bool truncated = false;

  bool take(void* out, u64 n) {
    if (truncated || n > size - offset) {
      truncated = true;
      return false;
    }
    memcpy(out, data + offset, n);
    offset += n;
    return true;
  }
  bool u32v(u32& v) { return take(&v, 4); }
  // A malloc copy, or null when the bytes run out.
  char* string() {
    u32 n = 0;
    if (!u32v(n) || (u64)n + 1 > size - offset) {
      truncated = true;
      return nullptr;
    }
    char* s = (char*)malloc((u64)n + 1);
    memcpy(s, data + offset, n);
    s[n] = 0;
    offset += (u64)n + 1;
    return s;
  }
  // Count records of size bytes; reads what fits and marks a shortfall.
  template <typename T>
  void records(vn::Array<T>& out, u32 count) {
    u64 fit = (size - offset) / sizeof(T);
    u64 n = count <= fit ? count : fit;
    vn::array::append(out, (const T*)(data + offset), n);  // unaligned source: append copies bytes
    offset += n * sizeof(T);
    if (n < count) truncated = true;
  }
};

struct ParsedLane {
  char* name = nullptr;
  vn::Array<Span> spans;
  vn::Array<u32> open;
  vn::Array<LaneFrame> frames;
  bool complete = false;
};

bool ranges_ok(const ParsedLane& lane, u32 names) {
  for (const Span& s : lane.spans)
    if (s.name >= names) return false;
  for (u32 i : lane.open)
    if (i >= lane.spans.count) return false;
  for (const LaneFrame& f : lane.frames)
    if (f.first > f.end || f.end > lane.spans.count || (u64)f.open_offset + f.open_count > lane.open.count)
      return false;
  return true;
}

}  // namespace

bool save(const char* path) {
  if (!initialized()) return false;
  vn::Array<u8> out(g.allocator);
  vn::array::set_capacity(out, 1u << 20);
  put(out, kMagic, 8);
  put_u32(out, kDumpVersion);
  put_u16(out, sizeof(Span));
  put_u16(out, sizeof(ProfileFrame));
  put_u16(out, sizeof(LaneFrame));
  u32 frames = 0, lanes = 0;
  {
    std::lock_guard<std::mutex> cl(g.capture_lock);
    {
      std::lock_guard<std::mutex> nl(g.name_lock);
      put_u32(out, (u32)g.names->count);
      for (const char* n : *g.names) put_string(out, n);
    }
    frames = (u32)g.frames->count;
    put_u32(out, frames);
    put(out, g.frames->items, frames * sizeof(ProfileFrame));
    lanes = (u32)g.lanes->count;
    put_u32(out, lanes);
    for (Lane* lane : *g.lanes) {
      lane_acquire(lane);
      put_string(out, lane->name);
      u32 spans = lane->span_count.load(std::memory_order_acquire);
      put_u32(out, spans);
      for (u32 at = 0; at < spans; at += kChunkSpans) {
        u32 n = spans - at < kChunkSpans ? spans - at : kChunkSpans;
        put(out, span_slot(lane, at, false), (u64)n * sizeof(Span));
      }
      put_u32(out, (u32)lane->open_list.count);
      put(out, lane->open_list.items, lane->open_list.count * 4);
      put_u32(out, (u32)lane->frames.count);
      put(out, lane->frames.items, lane->frames.count * sizeof(LaneFrame));
      lane_release(lane);
    }
  }
  bool ok = io::write_file(path, out.items, out.count);
  if (ok)
    spdlog::info("vorn / profiler / saved {} ({:.1f} MiB, {} frames, {} lanes)\n", path,
                 (double)out.count / 1048576.0, frames, lanes);
  else
    spdlog::warn("vorn / profiler / failed to write profile to {}\n", path);
  return ok;
}

bool load(const char* path) {
  if (!initialized()) return false;
  u64 size = 0;
  u8* data = io::read_file(path, &size);
  if (!data || size == 0) {
    free(data);
    spdlog::warn("vorn / profiler / could not read profile {}\n", path);
    return false;
  }
  u32 version = 0;
  u16 sizes[3] = {};
  if (size >= kDumpHeaderSize) {
    memcpy(&version, data + 8, 4);
    memcpy(sizes, data + 12, 6);
  }
  if (size < kDumpHeaderSize || memcmp(data, kMagic, 8) != 0 || version != kDumpVersion || sizes[0] != sizeof(Span) ||
      sizes[1] != sizeof(ProfileFrame) || sizes[2] != sizeof(LaneFrame)) {
    free(data);
    spdlog::warn("vorn / profiler / {} is not a compatible profile dump\n", path);
    return false;
  }

  // Read everything aside first: the capture changes only once the content checks out.
  vn::Allocator* a = g.allocator;
  Reader r{data, size, kDumpHeaderSize};
  vn::Array<char*> names(a);
  vn::Array<ProfileFrame> frames(a);
  vn::Array<ParsedLane*> lanes(a);
  u32 lane_total = 0;
  u32 count = 0;
  if (r.u32v(count)) {
    for (u32 i = 0; i < count; ++i) {
      char* s = r.string();
      if (!s) break;
      vn::array::push(names, s);
    }
  }
  if (!r.truncated && r.u32v(count)) r.records(frames, count);
  if (!r.truncated && r.u32v(lane_total)) {
    for (u32 i = 0; i < lane_total && !r.truncated; ++i) {
      char* name = r.string();
      if (!name) break;
      ParsedLane* lane = VN_NEW(a, ParsedLane);
      lane->name = name;
      lane->spans = vn::Array<Span>(a);
      lane->open = vn::Array<u32>(a);
      lane->frames = vn::Array<LaneFrame>(a);
      vn::array::push(lanes, lane);
      if (r.u32v(count)) r.records(lane->spans, count);
      if (!r.truncated && r.u32v(count)) r.records(lane->open, count);
      if (!r.truncated && r.u32v(count)) r.records(lane->frames, count);
      lane->complete = !r.truncated;
    }
  }
  if (r.truncated && lanes.count == 0) lane_total = 0;
  free(data);

  u32 name_total = names.count ? (u32)names.count : 1;
  bool ok = true;
  for (ParsedLane* lane : lanes) ok = ok && ranges_ok(*lane, name_total);
  // Frames point into the main lane; when that lane was cut short they are clamped to it.
  ParsedLane* main = lanes.count ? lanes.items[0] : nullptr;
  u32 main_spans = main ? (u32)main->spans.count : 0;
  u32 main_open = main ? (u32)main->open.count : 0;
  for (ProfileFrame& f : frames) {
    bool bad = f.first > f.end_span || f.end_span > main_spans || (u64)f.open_offset + f.open_count > main_open;
    if (!bad) continue;
    if (main && main->complete) {
      ok = false;
      break;
    }
    if (f.end_span > main_spans) f.end_span = main_spans;
    if (f.first > f.end_span) f.first = f.end_span;
    if (f.open_offset > main_open) f.open_offset = main_open;
    if ((u64)f.open_offset + f.open_count > main_open) f.open_count = (u16)(main_open - f.open_offset);
  }

  auto release = [&] {
    for (char* n : names) free(n);
    for (ParsedLane* lane : lanes) {
      free(lane->name);
      VN_DELETE(a, lane);
    }
  };
  if (!ok) {
    spdlog::warn("vorn / profiler / {} holds name indices or span ranges outside its tables; not loaded\n", path);
    release();
    return false;
  }
  // Lanes land on the capture's lanes of the same name, and frames describe the first one:
  // that lane must land on the capture's first lane, whose spans frames are read against.
  if (main) {
    std::string first;
    {
      std::lock_guard<std::mutex> cl(g.capture_lock);
      if (g.lanes->count) first = g.lanes->items[0]->name;
    }
    if (first != main->name) {
      spdlog::warn("vorn / profiler / {} does not start with the `{}` lane its frames belong to; not loaded\n", path, first);
      release();
      return false;
    }
  }

  g.paused.store(true);
  g.loads.fetch_add(1, std::memory_order_relaxed);
  g.generation.fetch_add(1, std::memory_order_acq_rel);
  bool full = false;
  {
    std::lock_guard<std::mutex> cl(g.capture_lock);
    std::lock_guard<std::mutex> nl(g.name_lock);
    for (Lane* lane : *g.lanes) {
      lane_acquire(lane);
      lane->span_count.store(0, std::memory_order_release);
      vn::array::clear(lane->open_list);
      vn::array::clear(lane->frames);
      lane->depth = 0;
      lane->skipped = 0;
      lane_release(lane);
    }
    clear_names_locked();
    for (char* n : names) {
      vn::array::push(*g.names, (const char*)n);
      vn::array::push(*g.loaded_names, n);
    }
    vn::array::clear(names);
    if (g.names->count == 0) intern_locked("unknown");
    vn::array::clear(*g.frames);
    vn::array::append(*g.frames, frames);

    u64 existing = g.lanes->count;
    vn::Array<u8> matched(a);
    vn::array::resize(matched, existing);
    if (existing) memset(matched.items, 0, existing);
    for (ParsedLane* parsed : lanes) {
      Lane* lane = nullptr;
      for (u64 i = 0; i < existing && !lane; ++i) {
        if (!matched.items[i] && strcmp(g.lanes->items[i]->name, parsed->name) == 0) {
          matched.items[i] = 1;
          lane = g.lanes->items[i];
        }
      }
      if (!lane) {
        lane = create_lane(strings::dup(parsed->name), 0);
        vn::array::push(*g.lanes, lane);
      }
      lane_acquire(lane);
      for (const Span& s : parsed->spans) {
        if (!append_span(lane, s)) {
          full = true;
          break;
        }
      }
      vn::array::append(lane->open_list, parsed->open);
      vn::array::append(lane->frames, parsed->frames);
      lane_release(lane);
      if (full) break;
    }
    g.current = (i64)g.frames->count - 1;
  }
  release();
  if (r.truncated || full) spdlog::warn("vorn / profiler / profile {} was truncated\n", path);
  spdlog::info("vorn / profiler / loaded {} ({} frames, {} lanes)\n", path, frame_count(), lane_total);
  return true;
}

}  // namespace vorn::profiler
