// Tick sections, the one-shot frame queues and scheduled ticks.

#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.core.h"
#include "core/runtime/core/vorn.tasks.h"
#include "core/runtime/core/vn/parray.h"
#include "core/runtime/strings/vorn.strings.intern.h"
#include "core/runtime/profiler/vorn.profiler.h"
#include "core/runtime/vorn.runtime.h"
#include "core/runtime/core/vorn.marks.h"

namespace vorn::frame {
namespace {

struct TickRecord {
  u32 handle = 0;
  ID32 section = 0;
  u8 kind = 0;
  float order = 0.0f;
  void* user = nullptr;
  TickFn callback;
  RemoveFn on_remove;
  u64 last_run = 0;  // id of the list run that last called it
  u32 running = 0;   // calls in progress
  bool removed = false;
};

struct Section {
  ID32 id;
  vn::Array<u32>* lists[3];  // on, before, after
};

struct ScheduleRecord {
  u32 handle = 0;
  double interval = 0.0;
  double due = 0.0;
  i32 count = 0;
  i32 runs = 0;
  void* user = nullptr;
  QueuedFn callback;
  RemoveFn on_remove;
};

// Callbacks are held by value: queuing one costs no allocation of its own (the blocks queue
// one per change).
using QueueArray = std::vector<QueuedFn>;

struct Ticks {
  vn::Array<Section>* sections = nullptr;
  parray<TickRecord*>* ticks = nullptr;
  QueueArray* queues[3] = {};
  QueueArray* batch = nullptr;  // the callbacks being drained, its capacity kept
  parray<ScheduleRecord*>* schedules = nullptr;
  bool draining = false;
  u64 run_counter = 0;
};

Ticks g;

constexpr const char* kSectionNames[kSectionCount] = {"shutdown", "internal", "begin", "init",
                                                      "sim",      "visual",   "debug", "end"};
constexpr const char* kQueueTags[3] = {"tick_queue", "tick_next", "tick_end"};
constexpr const char* kListZones[3] = {"on", "before", "after"};

Section* find_section(ID32 id) {
  if (!g.sections) return nullptr;
  for (Section& s : *g.sections)
    if (s.id == id) return &s;
  return nullptr;
}

// Inserts after every entry whose order is not lower: highest first, equal orders in
// the order they were added, at any length.
void insert_sorted(vn::Array<u32>& list, u32 handle, float order) {
  u64 lo = 0, hi = list.count;
  while (lo < hi) {
    u64 mid = (lo + hi) / 2;
    if ((*g.ticks)[list.items[mid]]->order >= order)
      lo = mid + 1;
    else
      hi = mid;
  }
  vn::array::push(list, handle);
  if (lo + 1 < list.count) {
    memmove(list.items + lo + 1, list.items + lo, (list.count - 1 - lo) * sizeof(u32));
    list.items[lo] = handle;
  }
}

void enqueue(Queue which, QueuedFn&& callback) {
  QueueArray* q = g.queues[(u8)which];
  if (!q) return;  // no queue yet or any more: dropped
  q->push_back(std::move(callback));
}

void free_queue(QueueArray*& q) {
  if (!q) return;
  VN_DELETE(core::alloc(), q);
  q = nullptr;
}

// Task messages for a section's lists become once-callbacks there.
void hook_queue(tasks::TickCallback&& callback) { tick_queue(std::move(callback)); }
void hook_section(ID32 section, u32 list, tasks::TickCallback&& callback) {
  TickFn fn = [cb = std::move(callback)](double) { cb(); };
  u32 h = tick_add(section, (u8)list, std::move(fn), RemoveFn(), nullptr, 0.0f);
  make_once(h);
}
const tasks::FrameHooks kFrameHooks = {hook_queue, hook_section};

}  // namespace

void init_ticks() {
  if (g.sections) return;
  vn::Allocator* a = core::alloc();
  g.sections = VN_NEW_TAG(a, "init_ticks", vn::Array<Section>, a);
  g.ticks = VN_NEW_TAG(a, "init_ticks", parray<TickRecord*>, a);
  g.queues[(u8)Queue::tick] = VN_NEW_TAG(a, kQueueTags[0], QueueArray);
  g.schedules = VN_NEW_TAG(a, "init_ticks", parray<ScheduleRecord*>, a);
  g.queues[(u8)Queue::next] = VN_NEW_TAG(a, kQueueTags[1], QueueArray);
  g.queues[(u8)Queue::end] = VN_NEW_TAG(a, kQueueTags[2], QueueArray);
  g.batch = VN_NEW_TAG(a, "init_ticks", QueueArray);
  g.draining = false;
  for (const char* name : kSectionNames) {
    Section s;
    s.id = strings::initialized() ? strings::add(name) : core::id32(name);
    for (auto& l : s.lists) l = VN_NEW_TAG(a, "init_ticks", vn::Array<u32>, a);
    vn::array::push(*g.sections, s);
  }
  tasks::set_frame_hooks(&kFrameHooks);
}

void shutdown_ticks() {
  if (!g.sections) return;
  vn::Allocator* a = core::alloc();
  tasks::set_frame_hooks(nullptr);
  for (Section& s : *g.sections)
    for (auto& l : s.lists) VN_DELETE(a, l);
  VN_DELETE(a, g.sections);
  g.sections = nullptr;
  for (TickRecord* r : *g.ticks) VN_DELETE(a, r);
  VN_DELETE(a, g.ticks);
  g.ticks = nullptr;
  for (ScheduleRecord* r : *g.schedules) VN_DELETE(a, r);
  VN_DELETE(a, g.schedules);
  g.schedules = nullptr;
  for (auto& q : g.queues) free_queue(q);
  free_queue(g.batch);
  g.draining = false;
}

bool ticks_initialized() { return g.sections != nullptr; }

u32 tick_add(ID32 section, u8 kind, TickFn callback, RemoveFn on_remove, void* user, float order) {
  Section* s = find_section(section);
  if (!s || kind > kTickAfter) return 0;
  vn::Allocator* a = core::alloc();
  TickRecord* r = vn::create<TickRecord>(a, __FILE__, "tick_add", __LINE__);
  r->section = section;
  r->kind = kind;
  r->order = order;
  r->user = user;
  r->callback = std::move(callback);
  r->on_remove = std::move(on_remove);
  u32 handle = parray<TickRecord*>::add(*g.ticks, r);
  if (handle == 0) {
    VN_DELETE(a, r);
    return 0;
  }
  r->handle = handle;
  insert_sorted(*s->lists[kind], handle, order);
  return handle;
}

u32 tick_on(ID32 section, TickFn callback, float order) {
  return tick_add(section, kTickOn, std::move(callback), RemoveFn(), nullptr, order);
}
u32 tick_before(ID32 section, TickFn callback, float order) {
  return tick_add(section, kTickBefore, std::move(callback), RemoveFn(), nullptr, order);
}
u32 tick_after(ID32 section, TickFn callback, float order) {
  return tick_add(section, kTickAfter, std::move(callback), RemoveFn(), nullptr, order);
}
u32 tick_on_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  return tick_add(section, kTickOn, std::move(callback), std::move(on_remove), user, order);
}
u32 tick_before_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  return tick_add(section, kTickBefore, std::move(callback), std::move(on_remove), user, order);
}
u32 tick_after_with(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  return tick_add(section, kTickAfter, std::move(callback), std::move(on_remove), user, order);
}
u32 tick_once_on(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  u32 h = tick_add(section, kTickOn, std::move(callback), std::move(on_remove), user, order);
  make_once(h);
  return h;
}
u32 tick_once_before(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  u32 h = tick_add(section, kTickBefore, std::move(callback), std::move(on_remove), user, order);
  make_once(h);
  return h;
}
u32 tick_once_after(ID32 section, TickFn callback, RemoveFn on_remove, void* user, float order) {
  u32 h = tick_add(section, kTickAfter, std::move(callback), std::move(on_remove), user, order);
  make_once(h);
  return h;
}

bool tick_valid(u32 handle) { return g.ticks && handle != 0 && parray<TickRecord*>::valid(*g.ticks, handle); }

void make_once(u32 handle) {
  if (!tick_valid(handle)) return;
  TickRecord* r = (*g.ticks)[handle];
  r->callback = [inner = std::move(r->callback), handle](double dt) {
    if (inner) inner(dt);
    tick_off(handle);
  };
}

bool tick_off(u32 handle) {
  if (!tick_valid(handle)) return false;
  TickRecord* r = (*g.ticks)[handle];
  if (Section* s = find_section(r->section)) {
    vn::Array<u32>& list = *s->lists[r->kind];
    i64 at = vn::array::index_of(list, handle);
    if (at >= 0) vn::array::remove_ordered(list, (u64)at);
  }
  if (r->on_remove) r->on_remove(r->user);
  parray<TickRecord*>::remove(*g.ticks, handle, nullptr);
  // A record whose callback is running (a once-callback removing itself) is freed when
  // that call returns.
  if (r->running > 0)
    r->removed = true;
  else
    VN_DELETE(core::alloc(), r);
  return true;
}

void run_tick_list(double dt, vn::Array<u32>& list) {
  spdlog::trace("   - start range with `{}` items\n", list.count);
  u64 run_id = ++g.run_counter;
  u64 total = 0;
  vn::Array<u32> copy(vn::scratch_allocator());
  for (;;) {
    vn::array::clear(copy);
    vn::array::append(copy, list);
    u64 ran = 0;
    for (u32 handle : copy) {
      if (!tick_valid(handle)) continue;
      TickRecord* r = (*g.ticks)[handle];
      if (r->last_run == run_id) continue;
      r->last_run = run_id;
      ++ran;
      if (r->callback) {
        r->running += 1;
        r->callback(dt);
        r->running -= 1;
        if (r->removed && r->running == 0) VN_DELETE(core::alloc(), r);
      }
    }
    spdlog::trace("   - end range with `{}` items\n", ran);
    total += ran;
    if (ran == 0) break;
  }
  spdlog::trace("   - end range after running `{}` items\n", total);
}

vn::Array<u32>* section_list(ID32 section, u8 kind) {
  Section* s = find_section(section);
  if (!s || kind > kTickAfter) return nullptr;
  return s->lists[kind];
}

void run_section(i32 index, double dt) {
  if (!g.sections || index < 0 || index >= (i32)g.sections->count) return;
  ID32 id = g.sections->items[index].id;
  const char* name = strings::initialized() ? strings::get(id) : kSectionNames[index];
  u64 frame = frame::index();
  profiler::push(name);
  marks::mark(core::id32("frame.section"), id);
  spdlog::trace("- `{}` - tick section `{}`\n", frame, name);
  static constexpr u8 kOrder[3] = {kTickBefore, kTickOn, kTickAfter};
  static constexpr ID32 kListMarks[3] = {core::id32("frame.section.on"), core::id32("frame.section.before"),
                                         core::id32("frame.section.after")};
  for (u8 kind : kOrder) {
    profiler::push(kListZones[kind]);
    marks::mark(kListMarks[kind], id);
    spdlog::trace("- `{}` - tick section `{}` - `{}`\n", frame, name, kListZones[kind]);
    // Looked up afresh: a callback may have grown the section table's lists.
    run_tick_list(dt, *g.sections->items[index].lists[kind]);
    process_tick_queue(core::alloc(), Queue::tick);
    profiler::pop();
  }
  process_tick_queue(core::alloc(), Queue::tick);
  spdlog::trace("- `{}` - done tick section `{}`\n", frame, name);
  profiler::pop();
}

// --- queues --------------------------------------------------------------------------------

void tick_queue(QueuedFn callback) { enqueue(Queue::tick, std::move(callback)); }
void tick_next(QueuedFn callback) { enqueue(Queue::next, std::move(callback)); }
void tick_end(QueuedFn callback) { enqueue(Queue::end, std::move(callback)); }

u64 queued_count(Queue queue) {
  QueueArray* q = g.queues[(u8)queue];
  return q ? (u64)q->size() : 0;
}

void process_tick_queue(vn::Allocator* allocator, Queue which) {
  (void)allocator;
  profiler::push("vorn::frame::process_tick_queue");
  QueueArray* q = g.queues[(u8)which];
  if (g.draining || !q || q->empty() || !g.batch) {
    profiler::pop();
    return;
  }
  g.draining = true;
  // Callbacks queued while a batch runs wait in the queue for the next round.
  QueueArray& batch = *g.batch;
  u64 total = 0;
  while (!q->empty()) {
    batch.clear();
    batch.swap(*q);
    for (QueuedFn& f : batch)
      if (f) f();
    total += batch.size();
    batch.clear();
    if (total > kQueueDrainLimit) {
      spdlog::error("tick queue processed max={} items and bailed...\n", kQueueDrainLimit + 1);
      break;
    }
  }
  g.draining = false;
  profiler::pop();
}

void flush_tick_queue() { process_tick_queue(core::alloc(), Queue::tick); }

// --- scheduled ticks -----------------------------------------------------------------------

u32 tick_schedule(double interval, int count, QueuedFn callback, RemoveFn on_remove, void* user) {
  if (!g.schedules) return 0;
  vn::Allocator* a = core::alloc();
  ScheduleRecord* r = vn::create<ScheduleRecord>(a, __FILE__, "tick_schedule", __LINE__);
  r->interval = interval;
  r->due = runtime::now() + interval;
  r->count = count;
  r->user = user;
  r->callback = std::move(callback);
  r->on_remove = std::move(on_remove);
  u32 handle = parray<ScheduleRecord*>::add(*g.schedules, r);
  if (handle == 0) {
    VN_DELETE(a, r);
    return 0;
  }
  r->handle = handle;
  return handle;
}

bool schedule_valid(u32 handle) {
  return g.schedules && handle != 0 && parray<ScheduleRecord*>::valid(*g.schedules, handle);
}

bool schedule_off(u32 handle) {
  if (!schedule_valid(handle)) return false;
  ScheduleRecord* r = (*g.schedules)[handle];
  if (r->on_remove) r->on_remove(r->user);
  parray<ScheduleRecord*>::remove(*g.schedules, handle, nullptr);
  VN_DELETE(core::alloc(), r);
  return true;
}

bool tick_unschedule(u32 handle) { return schedule_off(handle); }

void process_tick_scheduled() {
  if (!g.schedules) return;
  profiler::push("vorn::frame::process_tick_scheduled");
  // Walks a copy of the handles: callbacks may add or remove schedules.
  vn::Array<u32> handles(vn::scratch_allocator());
  for (u32 d = 1; d < g.schedules->_handles.count; ++d) vn::array::push(handles, g.schedules->handle_at(d));
  vn::Array<u32> finished(vn::scratch_allocator());
  for (u32 handle : handles) {
    if (!schedule_valid(handle)) continue;
    ScheduleRecord* r = (*g.schedules)[handle];
    if (runtime::now() < r->due) continue;
    profiler::push("vorn::frame::process_tick_scheduled");
    if (r->callback) {
      QueuedFn fn = r->callback;
      fn();
    }
    // The callback may have removed its own schedule.
    if (schedule_valid(handle)) {
      r = (*g.schedules)[handle];
      r->due = runtime::now() + r->interval;
      if (r->count != 0) {
        r->runs += 1;
        if (r->runs >= r->count) vn::array::push(finished, handle);
      }
    }
    profiler::pop();
  }
  for (u32 handle : finished) schedule_off(handle);
  profiler::pop();
}

}  // namespace vorn::frame

namespace vorn::runtime {

void tick_callbacks(double dt) {
  profiler::push("vorn::runtime::tick_callbacks");
  frame::process_tick_scheduled();
  frame::process_tick_queue(core::alloc(), frame::Queue::tick);
  for (i32 i = 1; i < frame::kSectionCount; ++i) frame::run_section(i, dt);
  frame::process_tick_queue(core::alloc(), frame::Queue::tick);
  profiler::pop();
}

}  // namespace vorn::runtime
