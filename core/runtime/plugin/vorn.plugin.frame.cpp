// The plugin tables "frame" and "geometry": queued callbacks, section ticks, timed callbacks and
// the frame clock, and the outlines of shape2D assets. Each callback a plugin hands in is its
// registration while the engine holds it: the wrapper's guard forgets it when the engine drops
// the callback, and the plugin's unload removes what is left (ticks and timed callbacks through
// the engine, queued callbacks by silencing them). A null function is accepted with one warning
// and never called.

#include <memory>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vorn.id.h"
#include "core/runtime/plugin/vorn.plugin.h"
#include "core/runtime/plugin/vorn.plugin.tables.h"
#include "core/runtime/geometry/vorn.geometry.h"
#include "core/runtime/vorn.runtime.clock.h"
#include "core/runtime/vorn.runtime.ticks.h"

namespace vorn::plugin {

namespace {

namespace fr = vorn::frame;

static_assert(core::id32("frame") == VN_FRAME_ID && core::id32("geometry") == VN_GEOMETRY_ID);

void remove_tick(u32, u32 handle) { fr::tick_off(handle); }
void remove_schedule(u32, u32 handle) { fr::tick_unschedule(handle); }

// Queued callbacks have no engine handle: each gets a number of its own, and removal silences it.
struct QueuedGuard;
std::unordered_map<u32, QueuedGuard*>& queued() {
  static auto* map = new std::unordered_map<u32, QueuedGuard*>();
  return *map;
}
void remove_queued(u32, u32 id);

// Lives as long as the engine holds the wrapper; its end forgets the registration.
struct Guard {
  RemoveFn remove;
  u32 handle = 0;
  bool alive = true;
  explicit Guard(RemoveFn r) : remove(r) {}
  Guard(const Guard&) = delete;
  ~Guard() {
    if (handle) untrack(remove, 0, handle);
  }
};
struct QueuedGuard : Guard {
  QueuedGuard() : Guard(remove_queued) {}
  ~QueuedGuard() { queued().erase(handle); }
};
void remove_queued(u32, u32 id) {
  auto it = queued().find(id);
  if (it != queued().end()) it->second->alive = false;
}

void warn_null(const char* entry) {
  spdlog::warn("vorn / plugin / {}: no function, it is registered and never called\n", entry);
}

fr::QueuedFn queue_fn(vnFrameFn fn, void* user, const std::shared_ptr<Guard>& guard) {
  return [fn, user, guard] {
    if (fn && guard->alive) fn(user);
  };
}

fr::TickFn tick_fn(vnFrameTickFn fn, void* user, const std::shared_ptr<Guard>& guard) {
  if (!fn) return {};
  return [fn, user, guard](double dt) {
    if (guard->alive) fn(dt, user);
  };
}

// The on-remove callback holds the guard too: a tick without a function is still tracked for it.
fr::RemoveFn remove_fn(vnFrameRemoveFn fn, void* remove_user, const std::shared_ptr<Guard>& guard) {
  if (!fn) return {};
  return [fn, remove_user, guard](void* data) { fn(data, remove_user); };
}

// Records a registration the engine now holds; `fn` finds its plugin.
void hold(const std::shared_ptr<Guard>& guard, const void* fn, u32 handle) {
  if (!handle || guard.use_count() < 2) return;
  guard->handle = handle;
  track(fn, guard->remove, 0, handle);
}

void queue(void (*to)(fr::QueuedFn), vnFrameFn fn, void* user, const char* entry) {
  if (!fn) warn_null(entry);
  static u32 next = 0;
  auto guard = std::make_shared<QueuedGuard>();
  to(queue_fn(fn, user, guard));
  if (guard.use_count() < 2 || !fn) return;
  if (++next == 0) ++next;
  queued()[next] = guard.get();
  hold(guard, (const void*)fn, next);
}

using AddFn = u32 (*)(ID32, fr::TickFn, float);
using AddWithFn = u32 (*)(ID32, fr::TickFn, fr::RemoveFn, void*, float);

u32 add(AddFn to, vnID32 section, vnFrameTickFn fn, void* user, float order, const char* entry) {
  if (!fn) warn_null(entry);
  auto guard = std::make_shared<Guard>(remove_tick);
  u32 handle = to(section, tick_fn(fn, user, guard), order);
  hold(guard, (const void*)fn, handle);
  return handle;
}

u32 add_with(AddWithFn to, vnID32 section, vnFrameTickFn fn, void* user, vnFrameRemoveFn on_remove, void* remove_user,
             void* data, float order, const char* entry) {
  if (!fn) warn_null(entry);
  auto guard = std::make_shared<Guard>(remove_tick);
  u32 handle = to(section, tick_fn(fn, user, guard), remove_fn(on_remove, remove_user, guard), data, order);
  hold(guard, fn ? (const void*)fn : (const void*)on_remove, handle);
  return handle;
}

#define VN_TICK(engine, entry)                                          \
  [](vnID32 section, vnFrameTickFn fn, void* user, float order) -> u32 { \
    return add(engine, section, fn, user, order, entry);                \
  }
#define VN_TICK_WITH(engine, entry)                                                                          \
  [](vnID32 section, vnFrameTickFn fn, void* user, vnFrameRemoveFn on_remove, void* remove_user, void* data, \
     float order) -> u32 { return add_with(engine, section, fn, user, on_remove, remove_user, data, order, entry); }

u32 schedule(double interval, int count, vnFrameFn fn, void* user, vnFrameRemoveFn on_remove, void* remove_user,
             void* data) {
  if (!fn) warn_null("frame_tick_schedule");
  auto guard = std::make_shared<Guard>(remove_schedule);
  u32 handle = fr::tick_schedule(interval, count, queue_fn(fn, user, guard), remove_fn(on_remove, remove_user, guard), data);
  hold(guard, fn ? (const void*)fn : (const void*)on_remove, handle);
  return handle;
}

int shape2d_paths(vnID32 shape, vnRange* points, vnRange* ends) {
  if (!points || !ends || points->element_size != sizeof(vnFloat2) || ends->element_size != sizeof(u32)) {
    spdlog::error("vorn / plugin / geometry_shape2d_paths: points need element_size 8 and ends 4, nothing written\n");
    return 0;
  }
  vn::Array<glm::vec2> pts = temp_array<glm::vec2>();
  vn::Array<u32> starts = temp_array<u32>();
  i32 n = geometry::shape2D_paths(shape, pts, starts);
  if (n <= 0) return 0;
  append_out(points, pts, "geometry_shape2d_paths");
  append_out(ends, starts, "geometry_shape2d_paths");
  return n;
}

}  // namespace

const vnFrameTable* frame_table(u32 version) {
  static const vnFrameTable table = {
      [](vnFrameFn fn, void* user) { queue(fr::tick_queue, fn, user, "frame_tick_queue"); },
      [](vnFrameFn fn, void* user) { queue(fr::tick_next, fn, user, "frame_tick_next"); },
      [](vnFrameFn fn, void* user) { queue(fr::tick_end, fn, user, "frame_tick_end"); },
      [] { fr::flush_tick_queue(); },
      [](vnHandle32 tick) { return fr::tick_valid(tick) && fr::tick_off(tick); },
      VN_TICK(fr::tick_on, "frame_tick_on"),
      VN_TICK(fr::tick_before, "frame_tick_before"),
      VN_TICK(fr::tick_after, "frame_tick_after"),
      VN_TICK_WITH(fr::tick_on_with, "frame_tick_on_with"),
      VN_TICK_WITH(fr::tick_before_with, "frame_tick_before_with"),
      VN_TICK_WITH(fr::tick_after_with, "frame_tick_after_with"),
      schedule,
      [](vnHandle32 scheduled) { return fr::tick_unschedule(scheduled); },
      VN_TICK_WITH(fr::tick_once_before, "frame_tick_once_before"),
      VN_TICK_WITH(fr::tick_once_on, "frame_tick_once_on"),
      VN_TICK_WITH(fr::tick_once_after, "frame_tick_once_after"),
      [] { runtime::reset_clock(); },
      []() -> double { return runtime::now(); },
      []() -> double { return fr::delta(); },
      []() -> double { return fr::delta_average(); },
      []() -> double { return fr::start_time(); },
      []() -> uint64_t { return fr::index(); },
  };
  return version == 0 ? &table : nullptr;
}

#undef VN_TICK
#undef VN_TICK_WITH

const vnGeometryTable* geometry_table(u32 version) {
  static const vnGeometryTable table = {shape2d_paths};
  return version == 0 ? &table : nullptr;
}

}  // namespace vorn::plugin
